// The strokes the manual's and the sound tools' renders play, as a MIDI file for korvend-render.

// A format-0 MIDI file, 480 ticks a quarter at 120 bpm: a note per [seconds, note, velocity,
// held seconds (0.2 when left out)].
export function midiFile(notes)
{
    const tick = (s) => Math.round(s * 960);
    const vlq = (n) => { const b = [n & 0x7f]; while ((n >>= 7) > 0) b.unshift((n & 0x7f) | 0x80); return b; };
    const ev = [];
    let now = 0;
    const timed = notes.flatMap(([s, note, vel, held = 0.2]) => [[tick(s), 0x90, note, vel], [tick(s + held), 0x80, note, 0]])
        .sort((a, b) => a[0] - b[0]);
    for (const [t, status, note, vel] of timed) { ev.push(...vlq(t - now), status, note, vel); now = t; }
    ev.push(0, 0xff, 0x2f, 0);
    const len = ev.length;
    return Buffer.from([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xe0,
        0x4d, 0x54, 0x72, 0x6b, (len >>> 24) & 255, (len >>> 16) & 255, (len >>> 8) & 255, len & 255, ...ev]);
}
