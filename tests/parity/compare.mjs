// Compares what the two engines printed for the same sequence. Samples must agree to an absolute
// difference; every other number to a relative one, with two kinds of value measured against a
// scale other than their own size:
//   - "boom" is the boom resonator's instantaneous output, which swings through zero; it is
//     compared relative to its largest size so far in the same engine (its level);
//   - an element of an array (mode energies, frequencies, coefficients) is compared relative to
//     its own size or to a thousandth of the array's largest element, whichever is larger, so a
//     mode 60 dB below the loudest is held to 1e-12 of the loudest rather than of itself.
// Integers (versions, counts, clocks, seeds) must be equal.

const INTEGER_FIELDS = new Set(['version', 'N', 'hits', 'seed', 'clock', 'events', 'roll', 'rollNext', 'rollSide',
    'mute', 'muteDelay', 'nbOn', 'blockCount']);

function value(v)
{
    if (v === 'nan')
        return NaN;
    if (v === 'inf')
        return Infinity;
    if (v === '-inf')
        return -Infinity;
    return v;
}

export function compareSamples(a, b)
{
    if (a.length !== b.length)
        return { ok: false, why: `sample counts differ: ${a.length} and ${b.length}`, maxDiff: Infinity };
    let maxDiff = 0, at = -1;
    for (let i = 0; i < a.length; i++)
    {
        // A sample that is not a number in one engine counts as an infinite difference.
        let d = Math.abs(a[i] - b[i]);
        if (d !== d)
            d = Object.is(a[i], b[i]) ? 0 : Infinity;
        if (d > maxDiff)
        {
            maxDiff = d;
            at = i;
        }
    }
    return { ok: true, maxDiff, at };
}

// Returns { worst, where, failures } over all lines; failures lists what broke the tolerance.
export function compareLines(script, native, tol)
{
    const failures = [];
    let worst = 0, where = '';
    const boomPeak = { v: 0 };

    const num = (x, y, path, scale) =>
    {
        x = value(x);
        y = value(y);
        if (typeof x !== 'number' || typeof y !== 'number')
        {
            failures.push(`${path}: ${JSON.stringify(x)} vs ${JSON.stringify(y)}`);
            return;
        }
        if (Object.is(x, y) || x === y || (Number.isNaN(x) && Number.isNaN(y)))
            return;
        const field = path.split('.').pop().replace(/\[\d+\]$/, '');
        if (INTEGER_FIELDS.has(field))
        {
            failures.push(`${path}: ${x} vs ${y}`);
            return;
        }
        const ref = Math.max(Math.abs(x), Math.abs(y), scale);
        const rel = Math.abs(x - y) / ref;
        if (!(rel <= worst))
        {
            worst = rel;
            where = `${path}: ${x} vs ${y}`;
        }
        if (!(rel <= tol))
            failures.push(`${path}: ${x} vs ${y} (relative ${rel.toExponential(2)})`);
    };

    const walk = (x, y, path) =>
    {
        if (Array.isArray(y))
        {
            if (!Array.isArray(x) || x.length !== y.length)
            {
                failures.push(`${path}: arrays differ in length`);
                return;
            }
            const scale = y.reduce((m, v) => Math.max(m, Math.abs(value(v)) || 0), 0);
            y.forEach((v, i) =>
            {
                if (Array.isArray(v))
                    walk(x[i], v, `${path}[${i}]`);
                else
                    num(x[i], v, `${path}[${i}]`, scale * 1e-3);
            });
            return;
        }
        if (y !== null && typeof y === 'object')
        {
            const kx = Object.keys(x || {}).sort().join(), ky = Object.keys(y).sort().join();
            if (kx !== ky)
                failures.push(`${path}: fields ${kx} vs ${ky}`);
            for (const k of Object.keys(y))
                walk(x?.[k], y[k], `${path}.${k}`);
            return;
        }
        if (typeof y === 'boolean' || (typeof y === 'string' && value(y) === y))
        {
            if (x !== y)
                failures.push(`${path}: ${JSON.stringify(x)} vs ${JSON.stringify(y)}`);
            return;
        }
        num(x, y, path, 0);
    };

    if (script.length !== native.length)
        failures.push(`line counts differ: ${script.length} and ${native.length}`);
    const n = Math.min(script.length, native.length);
    for (let i = 0; i < n; i++)
    {
        const s = script[i], c = native[i];
        if (s.type !== c.type)
        {
            failures.push(`line ${i}: ${s.type} vs ${c.type}`);
            break;
        }
        if (c.type === 'layout')
            boomPeak.v = 0;
        if (c.type === 'frame')
        {
            boomPeak.v = Math.max(boomPeak.v, Math.abs(value(c.boom)) || 0);
            const { boom: sb, ...sRest } = s;
            const { boom: cb, ...cRest } = c;
            num(sb, cb, `${i}:frame.boom`, boomPeak.v);
            walk(sRest, cRest, `${i}:frame`);
            continue;
        }
        walk(s, c, `${i}:${c.type}`);
    }
    return { worst, where, failures };
}
