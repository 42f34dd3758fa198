// What the sound scripts play: the page's factory presets as the page holds them, and the page's
// own parameters under them with the room off and the volume at 0.1, so that no limiter acts and
// the dry drum is heard as it leaves the engine.
import fs from 'node:fs';
import path from 'node:path';

export const DRY_PAGE = { pos: 0.15, tension: 0, bend: 0, damp: 0.15, press: 0, glide: 0.5, heelToe: 45, crack: 0.5,
    snare: 0, rollRate: 14, flamMs: 28, choke: 0, headLevel: 0.9, boomLevel: 0.9, shellLevel: 0.6,
    snareLevel: 0.7, air: 0.3, master: 0.1, room: 0 };

// The page's PRESETS, read from page/index.html under `repo`.
export function factoryPresets(repo)
{
    const html = fs.readFileSync(path.join(repo, 'page', 'index.html'), 'utf8');
    const found = /var PRESETS = (\[[\s\S]*?\n\]);/.exec(html);
    if (!found) throw new Error('no PRESETS in page/index.html');
    return new Function('return ' + found[1])();
}

// One preset by name, as a snapshot's drum and sound (the page's defaults under its own).
export function presetSnapshot(presets, name)
{
    const preset = presets.find((p) => p.name === name);
    if (!preset) throw new Error('no preset ' + name);
    return {
        cfg: Object.assign({ body: 'great', skin: 'cowhide', surface: 'oak', beater: 'stick', size: 36 }, preset.c),
        params: Object.assign({}, DRY_PAGE, preset.s),
    };
}
