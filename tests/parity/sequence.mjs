// The sequence of engine calls that both engines play for the parity test, in the command
// language of tools/parity/korvend_parity. Run directly, it prints the sequence:
//   node tests/parity/sequence.mjs > /tmp/seq.txt
//   build/tools/parity/korvend_parity /tmp/seq.txt /tmp/native.f32

import { fileURLToPath } from 'node:url';

const BODIES = ['great', 'war', 'frame'];
const SKINS = ['cowhide', 'goat', 'calf', 'hair', 'synthetic'];
const BEATERS = ['felt', 'stick', 'hand', 'fist', 'rawhide'];
const KINDS = ['hit', 'centre', 'off', 'edge', 'rim', 'dead', 'flam'];

// What the page sends when it starts: every parameter, air 0.3.
const PAGE_START = 'params pos=0.15 tension=0 bend=0 damp=0.15 press=0 glide=0.5 heelToe=45 crack=0.5 snare=0 ' +
    'rollRate=14 flamMs=28 choke=0 headLevel=0.9 boomLevel=0.9 shellLevel=0.6 snareLevel=0.7 air=0.3 master=1 calib=1';

export function paritySequence()
{
    const s = [];
    const add = (...lines) => s.push(...lines);

    // The page's own start at 48 kHz: every stroke kind, with and without a position.
    add('# page start, 48 kHz', 'engine 48000', 'state', 'coefs', PAGE_START, 'config great cowhide oak stick 36', 'state');
    add('trigger hit 0.8 none', 'render 60', 'trigger hit 0.8 nan', 'render 30');
    add('trigger centre 1 0.7', 'render 30', 'trigger off 0.5 0.1', 'render 30', 'trigger edge 0.9 none',
        'render 20', 'trigger rim 1 none', 'render 60', 'state');
    add('trigger hit 0.6 0.33', 'render 20', 'trigger hit 0.6 0.33', 'render 20');
    add('trigger flam 1 none', 'render 40', 'param flamMs 70', 'trigger flam 0.7 0.4', 'render 60', 'state');

    // A held roll whose speed and position change while it plays, then a configure mid-roll.
    add('# roll', 'trigger roll 0.8 none', 'render 80', 'param rollRate 30', 'param pos 0.6', 'render 80',
        'trigger roll 0.5 none', 'render 40', 'state', 'config war goat oak felt 26', 'render 60',
        'release roll', 'render 40', 'state');

    // A choke held over a ringing drum, released; a dead stroke, then a hit that lifts it.
    add('# choke and dead stroke', 'config great cowhide oak stick 36', 'trigger hit 1 none', 'render 20',
        'trigger choke 0.8 none', 'render 40', 'state', 'release choke', 'render 20', 'state',
        'trigger dead 0.9 none', 'render 60', 'state', 'trigger hit 0.7 none', 'render 30', 'state',
        'trigger dead 1 0.2', 'trigger choke 1 none', 'render 40', 'release choke', 'release hit',
        'trigger slap 1 none', 'release slap', 'render 10', 'state');

    // A long ring: the energy followers and the glide relaxing.
    add('# ring out', 'params glide=0.7 crack=1', 'trigger hit 1 0.05', 'render 400', 'state');

    // Every body, skin and beater at 44.1 kHz.
    add('# materials, 44.1 kHz', 'engine 44100', PAGE_START);
    for (const body of BODIES)
        for (const skin of SKINS)
            for (const beater of BEATERS)
                add(`config ${body} ${skin} oak ${beater} 30`, 'trigger hit 0.9 none', 'render 10',
                    'trigger rim 0.8 none', 'render 8', 'coefs');
    add('state');

    // Sizes 12 and 72 at 96 kHz with the sound parameters moving.
    add('# sizes and parameters, 96 kHz', 'engine 96000', PAGE_START);
    for (const [body, skin, beater, size] of [['great', 'calf', 'stick', 12], ['war', 'hair', 'rawhide', 72],
        ['frame', 'goat', 'hand', 12], ['great', 'synthetic', 'fist', 72]])
    {
        add(`config ${body} ${skin} oak ${beater} ${size}`);
        for (const kind of KINDS)
            add(`trigger ${kind} 0.85 none`, 'render 12');
        add('params tension=12 bend=2 crack=1 snare=1 snareLevel=2', 'trigger hit 1 0.3', 'render 50',
            'params tension=-12 bend=-2 damp=1 press=0.8 headLevel=2 boomLevel=2 shellLevel=2', 'trigger edge 1 none',
            'render 40', 'params tension=5 bend=-5 damp=0.05 press=0 air=0.15 master=2 calib=3', 'trigger hit 1 none',
            'render 40', 'param snare 0', 'params master=1 calib=1 headLevel=0.9 boomLevel=0.9 shellLevel=0.6',
            'param crack 0', 'trigger off 0.4 none', 'render 30', 'state', 'coefs');
    }

    // A low rate: modes pushed above 0.45 sr fall silent, the top hand-noise bands too.
    add('# low rates', 'engine 8000', 'config frame hair oak hand 12', 'params tension=12 bend=2',
        'trigger hit 1 none', 'render 40', 'coefs', 'engine 4000', 'config great cowhide oak stick 12',
        'params tension=12 glide=3', 'trigger hit 1 none', 'render 40', 'state', 'coefs');

    // A high rate: the longest contacts are cut to 2000 samples.
    add('# 192 kHz', 'engine 192000', 'config frame calf oak fist 72', 'trigger hit 0.01 none', 'render 30',
        'trigger dead 0.05 none', 'render 30', 'state');

    // Guards: sizes that are not positive finite numbers, non-finite parameter values, a roll rate
    // below one stroke a second, out-of-range positions and velocities, absurd finite levels.
    add('# guards, 48 kHz', 'engine 48000', 'config great cowhide oak stick 0', 'state',
        'config war goat oak felt -3', 'config frame calf oak hand nan', 'config great hair oak fist inf', 'state',
        'config great cowhide oak stick 36', 'param tension nan', 'param damp inf', 'param pos -inf', 'state',
        'param pos 2', 'trigger hit 3 none', 'render 10', 'param pos -1', 'trigger hit -1 none', 'render 10',
        'trigger hit nan 5', 'render 10', 'trigger flam 1 0.95', 'render 20', 'state',
        'param rollRate 0', 'trigger roll 1 none', 'render 200', 'param rollRate -4', 'render 100',
        'param rollRate 0.5', 'render 100', 'release roll', 'state',
        'param master 1e300', 'trigger hit 1 none', 'render 20', 'state', 'param calib 1e300', 'render 10',
        'trigger hit 1 none', 'render 10', 'state', 'params master=1 calib=1', 'render 20',
        'config great cowhide oak stick 1e-300', 'trigger hit 1 none', 'render 10', 'state',
        'config Great Goat oak heel 40.5', 'trigger hit 1 none', 'render 10', 'state',
        // Heads far beyond any drum: the upper band's seed, round(size x 7), wraps modulo 2^32.
        'config great cowhide oak stick 700000000.3', 'state', 'config war goat oak felt 1e15', 'state',
        'config frame calf oak hand 1.7e308', 'trigger hit 1 none', 'render 5', 'state');

    // Many strokes at once: the event list grows past its first 256 entries.
    add('# a burst', 'config great cowhide oak stick 36');
    for (let i = 0; i < 150; i++)
        add(`trigger hit ${(0.2 + (i % 7) * 0.1).toFixed(1)} none`);
    add('state', 'render 30', 'state');

    // Loudness calibration, as the worker measures it.
    add('# calibration', 'calib great cowhide oak stick 36 48000', 'calib war goat oak felt 26 44100',
        'calib frame hair oak hand 12 96000', 'calib great synthetic oak fist 72 48000',
        'calib war calf oak rawhide 18 44100', 'calib great cowhide oak stick 0 48000',
        // ... with a preset's sound, with every level turned down, and with values out of range.
        'calib war goat oak stick 22 48000 pos=0.3 crack=0.65 air=0.3',
        'calib frame goat oak hand 16 44100 snare=0.45 tension=2 crack=0.5 air=0.3',
        'calib great cowhide oak felt 36 48000 headLevel=0 boomLevel=0 shellLevel=0 snareLevel=0',
        'calib great cowhide oak stick 36 48000 boomLevel=9 damp=-3 flamMs=5000 master=nan calib=7');
    return s.join('\n') + '\n';
}

if (process.argv[1] === fileURLToPath(import.meta.url))
    process.stdout.write(paritySequence());
