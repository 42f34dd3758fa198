// The editor's web view on a virtual display, against the wall clock:
//   - window sizes: under a window manager, on a 1366 x 768 screen, the Standalone and jalv.gtk3
//     open at the editor's opening size with room to spare, keep to the page's smallest size when
//     asked for less (also after the window has been idle), follow any size above it and stay
//     within the screen; screenshots of the smallest windows go to KORVEND_SHOTS;
//   - no sound device: the Standalone's page says so when no device is open, and not with one;
//   - scale: the Standalone on a display of twice the usual pixel density lays the page out at the
//     editor's size in CSS pixels at a device pixel ratio of 2, in a view of twice as many pixels;
//   - the installed command: tools/install.sh into a scratch home, then `korvend-drums` from the
//     PATH shows the page; with its helper removed it says so, in the log and in the window;
//   - keys inside jalv.gtk3: after a click into the page a key strikes the drum, which is heard;
//   - idle CPU, from /proc: the web view helper and its WebKit processes of an idle editor take
//     below 5 % of a core while shown and below 1 % while the host's window is unmapped, in the
//     Standalone and in jalv.gtk3.
// A check that misses gets one more run, announced on the output. Without the binaries the test
// fails: it never skips.
//
// Environment: KORVEND_STANDALONE, KORVEND_LV2_BINARY, KORVEND_BUILD (the build folder),
// KORVEND_WORK (a scratch folder).
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import crypto from "node:crypto";
import { spawnSync } from "node:child_process";
import { Desktop, Processes, waitFor, sleep, near, lv2Path, wavFormat, readChannel, peak } from "../bridge/desktop.mjs";

const STANDALONE = process.env.KORVEND_STANDALONE;
const LV2_BINARY = process.env.KORVEND_LV2_BINARY;
const BUILD = process.env.KORVEND_BUILD;
const SHOTS = process.env.KORVEND_SHOTS || path.join(BUILD || "build", "screenshots");
const WORK = process.env.KORVEND_WORK || fs.mkdtempSync("/tmp/korvend-desktop-");
const ROOT = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
const URI = "https://halvane.example/plugins/korvend-drums";
const HELPER = "korvend-webview";

// The editor opens at this size (CSS pixels of the page at a scale of 1).
const OPEN = { w: 1280, h: 650 };

const VISIBLE_LIMIT = 5; // % of one core
const HIDDEN_LIMIT = 1;

// One more run for a check that missed: the machine is shared and the clock is real.
async function withRetry(t, name, fn)
{
    try
    {
        return await fn(1);
    }
    catch (e)
    {
        const first = String(e.message).split("\n")[0];
        console.log(`RETRY ${name}: the first run failed (${first}); running it once more`);
        t.diagnostic(`retry: ${name}: ${first}`);
        return await fn(2);
    }
}

// A scratch home, an X server of its own and the processes started for one check.
class Session
{
    constructor(name)
    {
        this.dir = path.join(WORK, name);
        fs.rmSync(this.dir, { recursive: true, force: true });
        this.home = path.join(this.dir, "home");
        fs.mkdirSync(this.home, { recursive: true });
        this.procs = new Processes(this.dir);
        this.env = {
            ...process.env,
            HOME: this.home,
            XDG_CONFIG_HOME: path.join(this.home, ".config"),
            XDG_DATA_HOME: path.join(this.home, ".local", "share"),
            XDG_CACHE_HOME: path.join(this.home, ".cache"),
            NO_AT_BRIDGE: "1",
            GSETTINGS_BACKEND: "memory",
        };
    }

    async open(screen = "1600x1000", extra = [])
    {
        const x = this.procs.start("xvfb", "Xvfb", ["-displayfd", "3", "-screen", "0", screen + "x24", "-nolisten", "tcp", ...extra],
                                   this.env, ["pipe"]);
        let text = "";
        x.child.stdio[3].on("data", (d) => { text += d.toString(); });
        await waitFor("Xvfb", () => /\d+\n/.test(text) || x.exited, 15000, 50);
        assert.ok(!x.exited, "Xvfb did not start: " + this.procs.log("xvfb"));
        this.env.DISPLAY = ":" + text.trim();
        this.desk = new Desktop(this.env.DISPLAY, this.env);
    }

    async jack()
    {
        const server = "korvend-desktop-" + crypto.createHash("sha1").update(this.dir).digest("hex").slice(0, 8);
        const jackEnv = { JACK_DEFAULT_SERVER: server, JACK_NO_AUDIO_RESERVATION: "1",
                          LV2_PATH: lv2Path(path.dirname(path.dirname(fs.realpathSync(LV2_BINARY))), this.dir) };
        Object.assign(this.env, jackEnv);
        Object.assign(this.desk.env, jackEnv);
        this.procs.start("jackd", "jackd", ["--no-realtime", "-n", server, "-d", "dummy", "-r", "48000", "-p", "256"], this.env);
        await waitFor("the JACK server", () => /system:playback_1/.test(this.desk.run("jack_lsp", [])), 15000);
    }

    // A window manager, as on every desktop: it keeps windows to their size hints.
    async windowManager()
    {
        this.procs.start("openbox", "openbox", ["--sm-disable"], this.env);
        await waitFor("the window manager", () => /window id/.test(this.desk.run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"])), 15000);
    }

    // The helper a host started, once the page it shows has been embedded at the given size.
    async view(host, w, h)
    {
        const helper = await waitFor("the web view helper", () => childNamed(host.child.pid, HELPER), 60000);
        const win = await waitFor(`the web view at ${w}x${h}`, () => this.desk.webView(w, h), 60000);
        return { helper, win };
    }

    // Waits until the view `win` shows the page: the window's own background is one colour.
    async pageDrawn(win, what, ms)
    {
        let colours = 0;
        await waitFor(what + " to show the page", () =>
        {
            const shot = this.desk.shotRegion(path.join(this.dir, "page.png"), win.x, win.y, win.w, win.h);
            colours = Number(this.desk.run("convert", [shot, "-format", "%k", "info:"]));
            return colours > 300;
        }, ms, 1000).catch(() => assert.fail(`${what} shows no page (${colours} colours)`));
    }

    // The host's own top-level window: a child of the root window with the given name.
    topLevel(name)
    {
        const out = this.desk.run("xwininfo", ["-root", "-children"]);
        const m = new RegExp(`(0x[0-9a-f]+) "${name}"`).exec(out);
        return m && m[1];
    }

    async close()
    {
        await this.procs.stopAll();
    }
}

// ---- processes and their CPU time, from /proc ----------------------------------------------

function stats()
{
    const list = [];
    for (const e of fs.readdirSync("/proc"))
    {
        if (!/^\d+$/.test(e))
            continue;
        try
        {
            const text = fs.readFileSync(`/proc/${e}/stat`, "utf8");
            const close = text.lastIndexOf(")");
            const f = text.slice(close + 2).split(" ");
            list.push({ pid: +e, name: text.slice(text.indexOf("(") + 1, close), state: f[0], ppid: +f[1],
                        ticks: +f[11] + +f[12] });
        }
        catch (err)
        {
            // gone meanwhile
        }
    }
    return list;
}

function childNamed(pid, name)
{
    const c = stats().find((p) => p.ppid === pid && p.name === name && p.state !== "Z");
    return c && c.pid;
}

// The process and everything it started (the helper's WebKit processes), with their ticks.
function tree(pid)
{
    const all = stats();
    const out = all.filter((p) => p.pid === pid);
    for (let i = 0; i < out.length; i++)
        out.push(...all.filter((p) => p.ppid === out[i].pid));
    return out;
}

const HZ = Number(spawnSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).stdout) || 100;

// Per cent of one core the tree under `pid` used over `seconds` of wall-clock time, and by whom.
async function cpu(pid, seconds)
{
    const a = new Map(tree(pid).map((p) => [p.pid, p.ticks]));
    const t0 = process.hrtime.bigint();
    await sleep(seconds * 1000);
    const b = tree(pid);
    const wall = Number(process.hrtime.bigint() - t0) / 1e9;
    let used = 0;
    const by = [];
    for (const p of b)
    {
        const d = p.ticks - (a.get(p.pid) || 0);
        used += d;
        by.push(`${p.name} ${(100 * d / HZ / wall).toFixed(1)}`);
    }
    return { percent: 100 * used / HZ / wall, by: by.join(", ") };
}

// The idle editor shown, then its host's window unmapped (as hosts hide plug-in windows).
async function idleCpu(s, host, helper, topName)
{
    await sleep(8000); // the page has started and settled
    const shown = await cpu(helper, 10);
    const top = s.topLevel(topName);
    assert.ok(top, "no top-level window " + topName);
    s.desk.xdo("windowunmap", top);
    await sleep(3000);
    const hidden = await cpu(helper, 10);
    return { shown, hidden };
}

function assertIdle(where, r)
{
    const text = `${where}: idle ${r.shown.percent.toFixed(1)} % of a core shown (${r.shown.by}), ` +
                 `${r.hidden.percent.toFixed(1)} % hidden (${r.hidden.by})`;
    console.log(text);
    assert.ok(r.shown.percent < VISIBLE_LIMIT, text);
    assert.ok(r.hidden.percent < HIDDEN_LIMIT, text);
    return text;
}

test("the binaries under test are given", () =>
{
    assert.ok(STANDALONE && fs.existsSync(STANDALONE), "KORVEND_STANDALONE names no Standalone");
    assert.ok(LV2_BINARY && fs.existsSync(LV2_BINARY), "KORVEND_LV2_BINARY names no LV2 binary");
    assert.ok(BUILD && fs.existsSync(BUILD), "KORVEND_BUILD names no build folder");
});

test("at twice the pixel density the page lays out at the editor's size, sharp", async (t) =>
{
    const text = await withRetry(t, "scale", async (run) =>
    {
        const s = new Session("scale-" + run);
        try
        {
            // A desktop scale of 2, as the desktop's settings give it, on a display of 192 dpi
            // whose work area a window manager would announce.
            const settings = path.join(s.env.XDG_CONFIG_HOME, "glib-2.0", "settings");
            fs.mkdirSync(settings, { recursive: true });
            fs.writeFileSync(path.join(settings, "keyfile"), "[org/gnome/desktop/interface]\nscaling-factor=uint32 2\n");
            s.env.GSETTINGS_BACKEND = "keyfile";
            await s.open("3200x2000", ["-dpi", "192", "-noreset"]);
            s.desk.run("xprop", ["-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", "0, 0, 3200, 2000"]);
            const app = s.procs.start("standalone", STANDALONE, [], s.env);
            const { win } = await s.view(app, 2 * OPEN.w, 2 * OPEN.h);
            // The helper logs the layout again whenever the view's size changes; while the host
            // sets its window up the page may pass through other sizes, so the layout is read once
            // the newest line has stood for a second.
            let newest = null;
            const m = await waitFor("the page's layout in the log", () =>
            {
                const line = s.procs.log("standalone").split("\n").filter((l) => /width=[1-9]/.test(l)).pop() || "";
                const stood = line !== "" && line === newest;
                newest = line;
                return stood && /page layout width=(\d+) height=(\d+) devicePixelRatio=([\d.]+)/.exec(line);
            }, 20000, 1000);
            const got = `devicePixelRatio ${m[3]}, layout ${m[1]}x${m[2]} CSS px in a view of ${win.w}x${win.h} pixels`;
            console.log("at 2x: " + got);
            assert.equal(Number(m[3]), 2, got);
            assert.equal(Number(m[1]), OPEN.w, got);
            assert.equal(Number(m[2]), OPEN.h, got);
            return got;
        }
        finally
        {
            await s.close();
        }
    });
    t.diagnostic(text);
});

test("the installed command finds its helper through the link, and says when it is missing", async (t) =>
{
    await withRetry(t, "installed", async (run) =>
    {
        const s = new Session("installed-" + run);
        try
        {
            const r = spawnSync("bash", [path.join(ROOT, "tools/install.sh"), "--build", BUILD], { env: s.env, encoding: "utf8" });
            assert.equal(r.status, 0, "install failed: " + r.stderr);
            const bin = path.join(s.home, ".local", "bin");
            assert.ok(fs.lstatSync(path.join(bin, "korvend-drums")).isSymbolicLink(), "the command is not a link");
            s.env.PATH = bin + ":" + process.env.PATH;
            await s.open();
            // Started by its name from the PATH, from a folder that holds nothing of it.
            let app = s.procs.start("installed", "korvend-drums", [], s.env);
            const { win } = await s.view(app, OPEN.w, OPEN.h);
            await s.pageDrawn(win, "the installed command", 30000);
            await s.procs.stop(app);

            // Without its helper the window says why it is empty, and so does the log.
            fs.rmSync(path.join(s.home, ".local", "lib", "korvend-drums", HELPER));
            app = s.procs.start("missing", "korvend-drums", [], s.env);
            await waitFor("the log to name the missing helper", () => /helper korvend-webview is missing/.test(s.procs.log("missing")), 30000);
            const top = await waitFor("the window", () => s.desk.windows().find((w) => w.name === "Korvend Drums" && w.w >= 900), 10000);
            await sleep(1000);
            const empty = s.desk.shotRegion(path.join(s.dir, "missing.png"), top.x, top.y + 40, top.w, top.h - 40);
            const inkColours = Number(s.desk.run("convert", [empty, "-format", "%k", "info:"]));
            assert.ok(inkColours > 8, `the empty window shows no message (${inkColours} colours)`);
        }
        finally
        {
            await s.close();
            spawnSync("bash", [path.join(ROOT, "tools/install.sh"), "--uninstall"], { env: s.env });
        }
    });
});

test("inside jalv.gtk3 a key pressed after a click into the page plays the drum", async (t) =>
{
    await withRetry(t, "keys", async (run) =>
    {
        const s = new Session("keys-" + run);
        try
        {
            await s.open();
            await s.jack();
            const jalv = s.procs.start("jalv", "jalv.gtk3", ["--jack-name", "korvend-keys", URI], s.env);
            const { win } = await s.view(jalv, OPEN.w, OPEN.h);
            await sleep(4000); // the page starts by itself
            const file = path.join(s.dir, "keys.wav");
            const rec = s.procs.start("rec", "jack_rec", ["-f", file, "-d", "4", "-b", "32", "korvend-keys:audio_out_1"], s.env);
            await sleep(1000);
            // A click on the page's plain background (the top left corner); the keyboard focus
            // stays with the host's window, as a window manager leaves it; then the key "a".
            s.desk.xdo("mousemove", String(win.x + 6), String(win.y + 6), "click", "1");
            s.desk.xdo("windowfocus", s.topLevel("Korvend Drums"));
            await sleep(500);
            const keyAt = Date.now();
            s.desk.xdo("key", "a");
            await waitFor("the recording", () => rec.exited, 20000);
            const fmt = wavFormat(file);
            const x = readChannel(file, fmt);
            const before = peak(x, 0, Math.floor(0.8 * fmt.rate));
            const after = peak(x, Math.floor(1.5 * fmt.rate));
            const text = `peak before the key ${before.toExponential(2)}, after ${after.toFixed(3)}`;
            console.log("keys in jalv.gtk3: " + text + ` (key at ${keyAt})`);
            assert.ok(before < 1e-3, "the drum played before the key: " + text);
            assert.ok(after > 0.02, "the key did not play the drum: " + text);
        }
        finally
        {
            await s.close();
        }
    });
});

test("an idle editor costs little shown and nothing hidden, in the Standalone", async (t) =>
{
    const text = await withRetry(t, "idle Standalone", async (run) =>
    {
        const s = new Session("idle-standalone-" + run);
        try
        {
            await s.open();
            const app = s.procs.start("standalone", STANDALONE, [], s.env);
            const { helper } = await s.view(app, OPEN.w, OPEN.h);
            return assertIdle("Standalone", await idleCpu(s, app, helper, "Korvend Drums"));
        }
        finally
        {
            await s.close();
        }
    });
    t.diagnostic(text);
});

test("an idle editor costs little shown and nothing hidden, in jalv.gtk3", async (t) =>
{
    const text = await withRetry(t, "idle jalv", async (run) =>
    {
        const s = new Session("idle-jalv-" + run);
        try
        {
            await s.open();
            await s.jack();
            const jalv = s.procs.start("jalv", "jalv.gtk3", ["--jack-name", "korvend-idle", URI], s.env);
            const { helper } = await s.view(jalv, OPEN.w, OPEN.h);
            return assertIdle("jalv.gtk3", await idleCpu(s, jalv, helper, "Korvend Drums"));
        }
        finally
        {
            await s.close();
        }
    });
    t.diagnostic(text);
});

// ---- window sizes ----------------------------------------------------------------------------

const LAPTOP = { w: 1366, h: 768 };
const PANEL = 32;                    // a desktop's panel takes this much of the screen's height
const SMALLEST = { w: 900, h: 600 }; // the page's smallest

// The page's view as it is now: the largest window of the helper.
function viewNow(desk)
{
    const views = desk.windows().filter((v) => v.name === HELPER && v.w >= 100 && v.h >= 100);
    return views.sort((a, b) => b.w * b.h - a.w * a.h)[0];
}

function sizeOf(desk, id)
{
    const out = desk.run("xwininfo", ["-id", id]);
    return { w: Number(/Width: (\d+)/.exec(out)[1]), h: Number(/Height: (\d+)/.exec(out)[1]) };
}

// What the window manager adds around a window: left, right, top, bottom.
function frameOf(desk, id)
{
    const m = /= (\d+), (\d+), (\d+), (\d+)/.exec(desk.run("xprop", ["-id", id, "_NET_FRAME_EXTENTS"]));
    return m ? m.slice(1).map(Number) : [0, 0, 0, 0];
}

// The limits in a window's size hints, as window managers and LV2 hosts read them.
function hintsOf(desk, id)
{
    const out = desk.run("xprop", ["-id", id, "WM_NORMAL_HINTS"]);
    const pair = (label) =>
    {
        const m = new RegExp("specified " + label + " size: (\\d+) by (\\d+)").exec(out);
        return m ? { w: Number(m[1]), h: Number(m[2]) } : null;
    };
    return { min: pair("minimum"), max: pair("maximum") };
}

// Asks the window manager for a size of the host's window and waits for the view to settle.
async function askFor(s, top, w, h, expect)
{
    s.desk.xdo("windowsize", top, String(w), String(h));
    let view;
    try
    {
        return await waitFor(`the view at ${expect.w}x${expect.h} after asking for ${w}x${h}`, () =>
        {
            view = viewNow(s.desk);
            return view && view.w === expect.w && view.h === expect.h && view;
        }, 10000, 100);
    }
    catch (e)
    {
        throw new Error(`asked for ${w}x${h}: the view is ${view ? view.w + "x" + view.h : "gone"}, not ${expect.w}x${expect.h}`);
    }
}

// The sizes of one host's window under the window manager. `top` is the host's window; the
// host's own chrome (a menu bar, a title bar drawn by the plug-in's window) is what it has beyond
// the view when it opens.
async function checkSizes(s, name, top, uiWindowHints)
{
    const notes = [];
    const view = await waitFor("the view at its opening size", () =>
    {
        const v = viewNow(s.desk);
        return v && v.w === OPEN.w && v.h === OPEN.h && v;
    }, 60000);
    const opened = sizeOf(s.desk, top);
    const [left, right, above, below] = frameOf(s.desk, top);
    const outer = { w: opened.w + left + right, h: opened.h + above + below };
    const chrome = { w: opened.w - view.w, h: opened.h - view.h };
    notes.push(`${name} opens at ${opened.w}x${opened.h} (${outer.w}x${outer.h} framed) around a ${view.w}x${view.h} page`);
    assert.ok(outer.w <= LAPTOP.w && outer.h <= LAPTOP.h - PANEL,
              `${name}: ${outer.w}x${outer.h} does not fit a ${LAPTOP.w}x${LAPTOP.h} screen under a ${PANEL} px panel`);

    const smallest = { w: SMALLEST.w + chrome.w, h: SMALLEST.h + chrome.h };
    assert.deepEqual(hintsOf(s.desk, top).min, smallest, `${name}: the smallest size the window manager is told`);
    if (uiWindowHints)
    {
        // What an LV2 host reads from the plug-in's own window when it embeds it.
        const hints = uiWindowHints();
        assert.deepEqual(hints.min, SMALLEST, `${name}: the plug-in window's smallest size`);
        assert.deepEqual(hints.max, LAPTOP, `${name}: the plug-in window's largest size`);
    }

    await askFor(s, top, 600, 400, SMALLEST);
    await sleep(1000);
    s.desk.shotWindow(top, path.join(SHOTS, `${name}-smallest.png`));
    await askFor(s, top, 1000, 700, { w: 1000 - chrome.w, h: 700 - chrome.h });

    // Idle for longer than the toolkit keeps a window's image: the next paint places the window
    // anew, and its limits must hold all the same.
    await sleep(4000);
    await askFor(s, top, 1010, 710, { w: 1010 - chrome.w, h: 710 - chrome.h });
    await sleep(1200);
    await askFor(s, top, 700, 500, SMALLEST);

    s.desk.xdo("windowsize", top, "3000", "2000");
    await sleep(2500);
    const large = viewNow(s.desk);
    notes.push(`${name} asked for 3000x2000: the page is ${large.w}x${large.h}`);
    assert.ok(large.w > 1010 - chrome.w && large.w <= LAPTOP.w && large.h <= LAPTOP.h,
              `${name}: asked for 3000x2000, the page is ${large.w}x${large.h}`);
    return notes;
}

function clientWindow(s)
{
    return waitFor("the host's window", () => s.desk.run("xdotool", ["search", "--name", "^Korvend Drums$"]).trim().split("\n")[0], 30000);
}

test("under a window manager the Standalone and jalv.gtk3 open to fit a laptop screen and resize between the page's smallest and the screen", async (t) =>
{
    fs.mkdirSync(SHOTS, { recursive: true });
    const notes = [];
    notes.push(...await withRetry(t, "sizes Standalone", async (run) =>
    {
        const s = new Session("sizes-standalone-" + run);
        try
        {
            await s.open(`${LAPTOP.w}x${LAPTOP.h}`);
            await s.windowManager();
            s.procs.start("standalone", STANDALONE, [], s.env);
            return await checkSizes(s, "standalone", await clientWindow(s));
        }
        finally
        {
            await s.close();
        }
    }));
    notes.push(...await withRetry(t, "sizes jalv", async (run) =>
    {
        const s = new Session("sizes-jalv-" + run);
        try
        {
            await s.open(`${LAPTOP.w}x${LAPTOP.h}`);
            await s.windowManager();
            await s.jack();
            s.procs.start("jalv", "jalv.gtk3", ["--jack-name", "korvend-sizes", URI], s.env);
            const top = await clientWindow(s);
            // The plug-in's window holds the web view's embedding window, which holds the view.
            const uiWindow = () => s.desk.ancestors(viewNow(s.desk))[1].id;
            return await checkSizes(s, "jalv", top, () => hintsOf(s.desk, uiWindow()));
        }
        finally
        {
            await s.close();
        }
    }));
    for (const n of notes)
    {
        console.log(n);
        t.diagnostic(n);
    }
});

// ---- the Standalone without a sound device -----------------------------------------------------

const WARN = [0xd9, 0x8c, 0x5f];  // the notice's own colour
const PANEL_BG = [0x1d, 0x16, 0x10]; // the page's header

test("the Standalone's page says when no sound device is open, and says nothing with one", async (t) =>
{
    const cases = [
        // An ALSA set-up that knows no device at all, whatever cards the machine has.
        { name: "no device", setUp: (s) => { const f = path.join(s.dir, "no-devices.conf"); fs.writeFileSync(f, "# nothing\n"); s.env.ALSA_CONFIG_PATH = f; },
          colour: WARN },
        // A default device that takes what it is given and throws it away.
        { name: "a device", setUp: (s) => fs.writeFileSync(path.join(s.home, ".asoundrc"),
                                                             'pcm.!default {\n type file\n slave.pcm "null"\n file "/dev/null"\n format "raw"\n}\n'),
          colour: PANEL_BG },
    ];
    for (const c of cases)
    {
        await withRetry(t, "sound device: " + c.name, async (run) =>
        {
            const s = new Session(`audio-${c.name.replace(/ /g, "-")}-${run}`);
            try
            {
                c.setUp(s);
                await s.open();
                const app = s.procs.start("standalone", STANDALONE, [], s.env);
                const { win } = await s.view(app, OPEN.w, OPEN.h);
                // The page has drawn, and some seconds of the editor's batches have reached it.
                await s.pageDrawn(win, c.name, 60000);
                await sleep(3000);
                let rgb = [];
                await waitFor(`${c.name}: the page's top left in ${c.colour}`, () =>
                {
                    const shot = s.desk.shotRegion(path.join(s.dir, "top.png"), win.x, win.y, 40, 40);
                    rgb = s.desk.pixel(shot, 6, 6);
                    return near(rgb, c.colour);
                }, 10000, 500).catch(() => assert.fail(`${c.name}: the page's top left is ${rgb}, not ${c.colour}`));
                s.desk.shotRegion(path.join(SHOTS, `standalone-${c.name.replace(/ /g, "-")}.png`), win.x, win.y, win.w, 120);
            }
            finally
            {
                await s.close();
            }
        });
    }
});
