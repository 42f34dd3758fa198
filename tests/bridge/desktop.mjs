// The built plug-in on a virtual X display: processes, windows, clicks, screenshots, and reading
// what the plug-in played and saved.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` until it returns something truthy, or fails with `what` after `ms`.
export async function waitFor(what, probe, ms = 30000, every = 200)
{
    const end = Date.now() + ms;
    let last;
    for (;;)
    {
        try
        {
            last = await probe();
            if (last)
                return last;
        }
        catch (e)
        {
            last = e;
        }
        if (Date.now() > end)
            throw new Error("timed out waiting for " + what + (last instanceof Error ? ": " + last.message : ""));
        await sleep(every);
    }
}

// Every process started here runs in a process group of its own, so that ending it also ends
// what it started (the web view helper and its web processes).
export class Processes
{
    constructor(logDir)
    {
        this.logDir = logDir;
        this.list = [];
    }

    start(name, cmd, args, env, extraStdio = [])
    {
        const log = fs.openSync(path.join(this.logDir, name + ".log"), "a");
        const child = spawn(cmd, args, { env, detached: true, stdio: ["ignore", log, log, ...extraStdio] });
        fs.closeSync(log);
        const entry = { name, child, exited: false, code: null };
        child.on("exit", (code, signal) => { entry.exited = true; entry.code = code === null ? signal : code; });
        this.list.push(entry);
        return entry;
    }

    async stop(entry, ms = 5000)
    {
        if (!entry.exited)
        {
            try { process.kill(-entry.child.pid, "SIGTERM"); } catch (e) { /* already gone */ }
            const end = Date.now() + ms;
            while (!entry.exited && Date.now() < end)
                await sleep(50);
        }
        // Whatever the group leader left behind goes too.
        try { process.kill(-entry.child.pid, "SIGKILL"); } catch (e) { /* nothing left */ }
    }

    async stopAll()
    {
        for (const e of this.list.slice().reverse())
            await this.stop(e);
    }

    log(name)
    {
        try { return fs.readFileSync(path.join(this.logDir, name + ".log"), "utf8"); } catch (e) { return ""; }
    }
}

// The LV2 search path for a host under test: the built bundle's folder, then LV2's own
// vocabularies (which lilv needs) and nothing else from /usr/lib/lv2, where an installed copy of
// this plug-in would stand beside the build's (lilv loads the one with the higher version).
// tests/hosts/lv2_path.sh makes the folder of vocabularies under `scratch`.
export function lv2Path(bundleParent, scratch)
{
    const script = new URL("../hosts/lv2_path.sh", import.meta.url).pathname;
    const r = spawnSync("bash", [script, scratch, bundleParent], { encoding: "utf8" });
    if (r.status !== 0) throw new Error("cannot make an LV2_PATH: " + r.stderr);
    return r.stdout.trim();
}

// A virtual display on a free display number.
export async function startXvfb(procs)
{
    const e = procs.start("xvfb", "Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1200x24", "-nolisten", "tcp"],
                          process.env, ["pipe"]);
    let text = "";
    e.child.stdio[3].on("data", (d) => { text += d.toString(); });
    await waitFor("Xvfb", () => /\d+\n/.test(text) || e.exited, 15000, 50);
    if (e.exited)
        throw new Error("Xvfb did not start: " + procs.log("xvfb"));
    return ":" + text.trim();
}

export class Desktop
{
    constructor(display, env = process.env)
    {
        this.display = display;
        this.env = { ...env, DISPLAY: display };
    }

    run(cmd, args, { input } = {})
    {
        const r = spawnSync(cmd, args, { env: this.env, input, encoding: "utf8", timeout: 30000 });
        if (r.status !== 0)
            throw new Error(cmd + " " + args.join(" ") + " failed: " + (r.stderr || r.error));
        return r.stdout;
    }

    xdo(...args)
    {
        return this.run("xdotool", args);
    }

    // Every mapped window of the display: id, name, position on the screen, size, depth in the tree.
    windows()
    {
        const out = this.run("xwininfo", ["-root", "-tree"]);
        const list = [];
        for (const line of out.split("\n"))
        {
            const m = /^(\s*)(0x[0-9a-f]+) (?:"([^"]*)"|\(has no name\)):.*?\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/.exec(line);
            if (m)
                list.push({ depth: m[1].length, id: m[2], name: m[3] || "", w: +m[4], h: +m[5], x: +m[6], y: +m[7] });
        }
        return list;
    }

    // The window holding the page: the web view's own window of the given size.
    webView(w, h)
    {
        return this.windows().find((v) => v.name === "korvend-webview" && (w === undefined || (v.w === w && v.h === h)));
    }

    // The windows that hold `win`, nearest first.
    ancestors(win)
    {
        const all = this.windows();
        let at = all.findIndex((w) => w.id === win.id);
        const chain = [];
        let depth = all[at].depth;
        for (; at >= 0; at--)
        {
            if (all[at].depth < depth)
            {
                chain.push(all[at]);
                depth = all[at].depth;
            }
        }
        return chain;
    }

    click(x, y)
    {
        // Click and move off at once, so that no tooltip opens over what is looked at next.
        this.xdo("mousemove", String(Math.round(x)), String(Math.round(y)), "click", "1", "mousemove", "1919", "1199");
    }

    drag(x0, y0, x1, y1)
    {
        this.xdo("mousemove", String(x0), String(y0), "mousedown", "1", "mousemove", String((x0 + x1) >> 1),
                 String((y0 + y1) >> 1), "sleep", "0.3", "mousemove", String(x1), String(y1), "sleep", "0.3", "mouseup", "1",
                 "mousemove", "1919", "1199");
    }

    shotWindow(id, file)
    {
        this.run("import", ["-window", id, file]);
        return file;
    }

    shotRegion(file, x, y, w, h)
    {
        this.run("import", ["-window", "root", "-crop", `${w}x${h}+${x}+${y}`, "+repage", file]);
        return file;
    }

    // Number of pixels that differ between two images of the same size.
    differing(a, b)
    {
        const r = spawnSync("compare", ["-metric", "AE", a, b, "null:"], { encoding: "utf8" });
        return Number.parseFloat(r.stderr);
    }

    // The colour [r, g, b] of one pixel of an image.
    pixel(file, x, y)
    {
        const out = this.run("convert", [file, "-format", `%[fx:int(255*p{${x},${y}}.r+0.5)],%[fx:int(255*p{${x},${y}}.g+0.5)],%[fx:int(255*p{${x},${y}}.b+0.5)]`, "info:"]);
        return out.trim().split(",").map(Number);
    }
}

export function near(rgb, ref, tol = 14)
{
    return rgb.every((v, i) => Math.abs(v - ref[i]) <= tol);
}

// ---- what the plug-in played ---------------------------------------------------------------

// A WAV file's format and where its samples start. Writers that stream leave the lengths open, so
// the samples are taken to run to the end of the file.
export function wavFormat(file)
{
    const b = Buffer.alloc(4096);
    const fd = fs.openSync(file, "r");
    const n = fs.readSync(fd, b, 0, b.length, 0);
    fs.closeSync(fd);
    return headerOf(b.subarray(0, n));
}

function headerOf(b)
{
    const n = b.length;
    if (n < 12 || b.toString("latin1", 0, 4) !== "RIFF" || b.toString("latin1", 8, 12) !== "WAVE")
        return null;
    let at = 12, fmt = null;
    while (at + 8 <= n)
    {
        const id = b.toString("latin1", at, at + 4);
        const size = b.readUInt32LE(at + 4);
        if (id === "fmt " && at + 24 <= n)
        {
            let tag = b.readUInt16LE(at + 8);
            if (tag === 0xfffe && at + 34 <= n)
                tag = b.readUInt16LE(at + 32);
            fmt = { tag, channels: b.readUInt16LE(at + 10), rate: b.readUInt32LE(at + 12), bits: b.readUInt16LE(at + 22) };
        }
        if (id === "data")
            return fmt ? { ...fmt, dataAt: at + 8, frameBytes: fmt.channels * fmt.bits / 8 } : null;
        at += 8 + size + (size & 1);
    }
    return null;
}

// The first channel of whole frames of sample data.
function decodeFrames(b, fmt)
{
    const frames = Math.floor(b.length / fmt.frameBytes);
    const out = new Float32Array(frames);
    for (let i = 0; i < frames; i++)
    {
        const o = i * fmt.frameBytes;
        if (fmt.tag === 3 && fmt.bits === 32)
            out[i] = b.readFloatLE(o);
        else if (fmt.bits === 32)
            out[i] = b.readInt32LE(o) / 2147483648;
        else if (fmt.bits === 24)
            out[i] = b.readIntLE(o, 3) / 8388608;
        else if (fmt.bits === 16)
            out[i] = b.readInt16LE(o) / 32768;
    }
    return out;
}

// The first channel of a WAV file. Writers that stream leave the lengths open, so the samples are
// taken to run to the end of the file.
export function readChannel(file, fmt = wavFormat(file))
{
    const b = fs.readFileSync(file).subarray(fmt.dataAt);
    return decodeFrames(b, fmt);
}

export function peak(x, from = 0, to = x.length)
{
    let p = 0;
    for (let i = from; i < to; i++)
        p = Math.max(p, Math.abs(x[i]));
    return p;
}

export function onset(x, threshold = 1e-3)
{
    for (let i = 0; i < x.length; i++)
        if (Math.abs(x[i]) > threshold)
            return i;
    return -1;
}

// The strongest partial between 30 and 600 Hz in `seconds` of sound from `from`: a drum's
// lowest modes carry most of its energy, so this names the drum as a listener would.
// The lowest clear partial of a stroke: the lowest spectral peak from 30 to 600 Hz that reaches
// half the amplitude of the strongest. A drum's low partials lie close in strength, and which of
// them is the strongest changes with how hard the output stage works, so the strongest alone does
// not tell one drum from another; the lowest strong one is the drum's own, at any level.
export function lowestPartial(x, rate, from, seconds = 1, share = 0.5)
{
    const n = Math.min(x.length - from, Math.floor(rate * seconds));
    const freqs = [], amps = [];
    for (let f = 30; f <= 600; f += 0.5)
    {
        const w = 2 * Math.PI * f / rate;
        let re = 0, im = 0;
        for (let i = 0; i < n; i++)
        {
            const hann = 0.5 - 0.5 * Math.cos(2 * Math.PI * i / n);
            re += x[from + i] * hann * Math.cos(w * i);
            im -= x[from + i] * hann * Math.sin(w * i);
        }
        freqs.push(f);
        amps.push(Math.hypot(re, im));
    }
    const top = Math.max(...amps);
    for (let k = 0; k < amps.length; k++)
    {
        const peakHere = (k === 0 || amps[k] >= amps[k - 1]) && (k === amps.length - 1 || amps[k] >= amps[k + 1]);
        if (peakHere && amps[k] >= share * top)
            return freqs[k];
    }
    return freqs[amps.indexOf(top)];
}

export function strongestPartial(x, rate, from, seconds = 1)
{
    const n = Math.min(x.length - from, Math.floor(rate * seconds));
    let best = 0, bestF = 0;
    for (let f = 30; f <= 600; f += 0.5)
    {
        const w = 2 * Math.PI * f / rate;
        let re = 0, im = 0;
        for (let i = 0; i < n; i++)
        {
            const hann = 0.5 - 0.5 * Math.cos(2 * Math.PI * i / n);
            re += x[from + i] * hann * Math.cos(w * i);
            im -= x[from + i] * hann * Math.sin(w * i);
        }
        const m = re * re + im * im;
        if (m > best)
        {
            best = m;
            bestF = f;
        }
    }
    return bestF;
}

// ---- what the plug-in saved ----------------------------------------------------------------

// The framework writes binary state as "<size>." followed by six bits per character, least
// significant bits first.
const STATE_ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
export function decodeStateText(text)
{
    const dot = text.indexOf(".");
    const size = Number.parseInt(text.slice(0, dot), 10);
    const out = Buffer.alloc(size);
    let bit = 0;
    for (const c of text.slice(dot + 1))
    {
        const v = STATE_ALPHABET.indexOf(c);
        for (let k = 0; k < 6 && bit < size * 8; k++, bit++)
            if ((v >> k) & 1)
                out[bit >> 3] |= 1 << (bit & 7);
    }
    return out;
}

// "HV1", a zero byte, the snapshot text, a zero byte, the page flag.
export function readBlob(buf)
{
    if (buf.toString("latin1", 0, 4) !== "HV1\0")
        return null;
    const end = buf.indexOf(0, 4);
    return { snapshot: JSON.parse(buf.toString("utf8", 4, end)), pageFlag: buf[end + 1] };
}

// ---- a sound device that keeps time -----------------------------------------------------------

// The Standalone's sound device writes into a named pipe that is read here at the device's own
// rate, so the plug-in plays in real time without a sound card. Each time the device is opened it
// starts again with a WAV header; what follows is kept with the time it was read.
export class PipeRecorder
{
    constructor(fifo)
    {
        this.fifo = fifo;
        spawnSync("mkfifo", [fifo]);
        this.fd = fs.openSync(fifo, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
        this.sessions = [];
        this.current = null;
        this.budget = 0;
        this.last = Date.now();
        this.buf = Buffer.alloc(1 << 16);
        this.timer = setInterval(() => this.pump(), 10);
    }

    pump()
    {
        const now = Date.now();
        const cur = this.current;
        if (cur && cur.fmt)
            this.budget = Math.min(this.budget + (now - this.last) / 1000 * cur.fmt.rate * cur.fmt.frameBytes, 1 << 16);
        else
            this.budget = 1 << 16;
        this.last = now;
        while (this.budget >= 1)
        {
            let n;
            try
            {
                n = fs.readSync(this.fd, this.buf, 0, Math.floor(this.budget), null);
            }
            catch (e)
            {
                if (e.code === "EAGAIN")
                    return; // the device is open but has nothing yet
                throw e;
            }
            if (n === 0)
            {
                this.current = null; // the device was closed: the next bytes start a new session
                return;
            }
            this.budget -= n;
            if (!this.current)
            {
                this.current = { head: Buffer.alloc(0), fmt: null, chunks: [], bytes: 0 };
                this.sessions.push(this.current);
            }
            this.take(this.current, Buffer.from(this.buf.subarray(0, n)), now);
        }
    }

    take(s, data, t)
    {
        if (!s.fmt)
        {
            s.head = Buffer.concat([s.head, data]);
            const f = headerOf(s.head);
            if (!f)
                return;
            s.fmt = f;
            data = s.head.subarray(f.dataAt);
        }
        s.chunks.push({ t, data, at: s.bytes });
        s.bytes += data.length;
    }

    // The first channel of what the open device played, from wall-clock time `since` on.
    channel(since = 0)
    {
        const s = this.current || this.sessions[this.sessions.length - 1];
        if (!s || !s.fmt)
            return null;
        const chunks = s.chunks.filter((c) => c.t >= since);
        if (chunks.length === 0)
            return { rate: s.fmt.rate, samples: new Float32Array(0) };
        // Reads end anywhere: start at the first whole frame.
        const skip = (s.fmt.frameBytes - (chunks[0].at % s.fmt.frameBytes)) % s.fmt.frameBytes;
        const bytes = Buffer.concat(chunks.map((c) => c.data)).subarray(skip);
        return { rate: s.fmt.rate, samples: decodeFrames(bytes, s.fmt) };
    }

    format()
    {
        const s = this.current;
        return s && s.fmt;
    }

    close()
    {
        clearInterval(this.timer);
        fs.closeSync(this.fd);
        fs.rmSync(this.fifo, { force: true });
    }
}
