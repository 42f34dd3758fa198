// Korvend Drums: the bridge between the instrument page and the plug-in.
//
// The page was written for a browser: its own Web Audio graph around a worklet engine, a
// calibration worker and local storage. Inside the plug-in this script runs first, in the page's
// head, and stands in for those: the page's engine messages go to the native engine, the room's
// send and length go to the plug-in's room, the meter reads the plug-in's output, and the page's
// state travels with the host session.
(function ()
{
    "use strict";

    // ---- Initialisation object and bridge state ----------------------------------------------

    var given = (typeof window.__HV__ === "object" && window.__HV__ !== null) ? window.__HV__ : {};
    var HV = {
        sr: (typeof given.sr === "number" && given.sr > 0) ? given.sr : 48000,
        userKey: (typeof given.userKey === "string") ? given.userKey : "",
        saved: isPlainObject(given.saved) ? given.saved : null,
        // The room length this instance plays, as the plug-in holds it (a loaded session's own).
        roomSize: (typeof given.roomSize === "number" && isFinite(given.roomSize) && given.roomSize > 0)
                  ? given.roomSize : null
    };

    // The room length lives beside the saved sounds: "korvend.user" gives "korvend.roomSize". A
    // key without the ".user" ending gives no room key, so the room length can never be written
    // over the saved sounds.
    var roomKey = /\.user$/.test(HV.userKey) ? HV.userKey.replace(/\.user$/, ".roomSize") : "";

    var level = 0;         // the plug-in's last reported output peak, linear
    var node = null;       // the page's engine node, once it exists
    var snapTimer = null;  // the pending snapshot
    var userChanged = false; // the pending snapshot carries a change the user made
    var booted = false;    // snapshots are sent only once the page has settled
    var roomSize = null;   // room length in seconds last given to the convolver
    var leaving = false;   // the page is being replaced: it has nothing more to tell the plug-in

    // What of the session could not be read. The plug-in tells in "unread": "whole" when nothing of
    // the snapshot could be read (it then hands over no "saved"), else the parts it had to leave
    // out in "dropped". A snapshot handed over as something other than an object, or parts named in
    // a plain "dropped", count the same.
    // The page then starts on what it has, but its own state is no picture of the session: the
    // session is not written over until the user changes the sound.
    var unreadable = unreadableParts(given);
    var held = unreadable.length > 0;

    var SNAP_DELAY_MS = 400;
    var BOOT_DELAY_MS = 300;

    function isSet(v)
    {
        return v !== null && v !== undefined;
    }

    function isPlainObject(v)
    {
        return typeof v === "object" && v !== null && !Array.isArray(v);
    }

    function unreadableParts(init)
    {
        var parts = [];
        var unread = isPlainObject(init.unread) ? init.unread : null;
        if (unread && unread.whole === true)
            parts.push("the saved session");
        else if (unread && Array.isArray(unread.dropped))
            unread.dropped.forEach(function (d) { if (typeof d === "string" && d !== "") parts.push(d); });
        if (isSet(init.saved) && !isPlainObject(init.saved) && parts.indexOf("the saved session") < 0)
            parts.push("the saved session");
        if (typeof init.dropped === "string" && init.dropped !== "")
            parts.push(init.dropped);
        else if (Array.isArray(init.dropped))
            init.dropped.forEach(function (d) { if (typeof d === "string" && d !== "") parts.push(d); });
        if (isPlainObject(init.saved) && isSet(init.saved.user) && typeof init.saved.user !== "string")
            parts.push("saved sounds");
        return parts;
    }

    // A session blob is outside input: a key that would replace the parameter object's prototype
    // instead of naming a parameter is skipped.
    function isParamName(k)
    {
        return typeof k === "string" && k !== "__proto__";
    }

    function savedObject()
    {
        return HV.saved;
    }

    function roomSizeToSeed(s)
    {
        if (!s || !isSet(s.roomSize))
            return null;
        var v = Number(s.roomSize);
        return (isFinite(v) && v !== 0) ? v : null;
    }

    // ---- Channel to the plug-in ----------------------------------------------------------------

    function backend()
    {
        var j = window.__JUCE__;
        return (j && j.backend) ? j.backend : null;
    }

    function toPlugin(obj)
    {
        if (leaving)
            return;
        var b = backend();
        if (b && typeof b.emitEvent === "function")
            b.emitEvent("toPlugin", obj);
    }

    // ---- Storage: the page's saved sounds and room length, kept whatever storage does ------------

    // The page keeps its saved sounds and room length in local storage, and in the plug-in these
    // two keys belong to the host session. Web views lose storage writes without a word (WebKit
    // on a full or read-only disk keeps nothing and throws nothing), and some refuse storage
    // altogether. So the page gets a store of the bridge's own: every value written or seeded is
    // kept in memory for the life of the page and is what the page reads back and what the
    // snapshot carries; each write also goes to the web view's storage, which is read back to
    // see whether it kept it. Keys nothing has written yet are read from the web view's storage,
    // except the room length: the web view's storage is one for every instance and project, so
    // what it holds there was left by another; the room is the instance's alone and never goes
    // there (unless the page reads storage past the bridge's store, which then gets this
    // instance's length written over any other).
    var real = null;         // the web view's storage, when it can be read at all
    try
    {
        real = window.localStorage;
        real.getItem("x");
    }
    catch (e)
    {
        real = null;
    }
    var mem = new Map();     // key -> text, or null for a key removed
    var storageKeeps = real !== null;
    var installed = false;   // the page reads and writes through the bridge's store

    function keptByStorage(k, v)
    {
        if (real === null)
            return false;
        try
        {
            real.setItem(k, v);
            return real.getItem(k) === v;
        }
        catch (e)
        {
            return false;
        }
    }

    function instanceOnly(k)
    {
        return roomKey !== "" && k === roomKey;
    }

    function remember(k, v)
    {
        mem.set(k, v);
        if (installed && instanceOnly(k))
            return;
        if (!keptByStorage(k, v) && storageKeeps)
        {
            storageKeeps = false;
            console.warn("Storage does not keep what is written: the page's sounds are kept in the session only.");
        }
    }

    function readKey(k)
    {
        // Without the bridge's store in place the page writes past it: storage has the last word.
        if ((installed || real === null) && mem.has(k))
            return mem.get(k);
        if (real === null || (installed && instanceOnly(k)))
            return null;
        try { return real.getItem(k); } catch (e) { return null; }
    }

    var store = {
        getItem: function (k) { return readKey(String(k)); },
        setItem: function (k, v)
        {
            k = String(k);
            remember(k, String(v));
            // The saved sounds and the room length travel with the session.
            if (k === HV.userKey || k === roomKey)
                scheduleSnap(true);
        },
        removeItem: function (k)
        {
            k = String(k);
            mem.set(k, null);
            if (real !== null && !(installed && instanceOnly(k)))
            {
                try { real.removeItem(k); } catch (e) { }
            }
            if (k === HV.userKey || k === roomKey)
                scheduleSnap(true);
        }
    };

    (function seedStorage()
    {
        try
        {
            Object.defineProperty(window, "localStorage", { value: store, configurable: true, writable: true });
            installed = window.localStorage === store;
        }
        catch (e)
        {
            // The page then reads the web view's storage, which holds the seeded values if it kept them.
        }
        var s = savedObject();
        if (s && typeof s.user === "string" && HV.userKey !== "")
            remember(HV.userKey, s.user);
        if (roomKey === "")
            return;
        var rs = HV.roomSize !== null ? HV.roomSize : roomSizeToSeed(s);
        if (rs !== null)
            remember(roomKey, String(rs));
        else if (!installed && real !== null)
        {
            // No length of this instance's: the page's default, not one storage kept from elsewhere.
            try { real.removeItem(roomKey); } catch (e) { }
        }
    })();

    // ---- Snapshots of the page's state for the host session ------------------------------------

    function buildSnap()
    {
        var snap = {
            cfg: state.cfg,
            params: state.params,
            sel: state.sel,
            edited: !!state.edited
        };
        if (isSet(state.maxParticles))
            snap.maxParticles = state.maxParticles;
        if (isSet(state.octave))
            snap.octave = state.octave;
        if (isSet(roomSize) && roomSize !== 0)
            snap.roomSize = roomSize;
        var nameEl = document.getElementById("preName");
        if (nameEl)
            snap.name = nameEl.textContent;
        snap.user = (HV.userKey !== "") ? readKey(HV.userKey) : null;
        return JSON.parse(JSON.stringify(snap));
    }

    // A burst of changes (a slider drag, a preset load) makes one snapshot, 400 ms after the last.
    // `change` tells a change of the sound or of the saved sounds from a mere stroke: only a change
    // ends the hold on a session that could not be read.
    // `byUser` (a change unless told otherwise) tells the user's own change from one the host made
    // (its automation or generic editor, which the page only follows): a snapshot that carries one
    // of the user's says so, and the plug-in marks the host's project as modified.
    function scheduleSnap(change, byUser)
    {
        if (!booted || leaving)
            return;
        if (held)
        {
            if (!change)
                return;
            held = false;
        }
        if (change && byUser !== false)
            userChanged = true;
        if (snapTimer !== null)
            clearTimeout(snapTimer);
        snapTimer = setTimeout(function ()
        {
            snapTimer = null;
            var changed = userChanged;
            userChanged = false;
            try { toPlugin({ type: "snap", s: buildSnap(), changed: changed }); } catch (e) { }
        }, SNAP_DELAY_MS);
    }

    // ---- Restoring the page from the session's snapshot ----------------------------------------

    // The page's optional redraw steps, each run only when the page defines it.
    function redrawPage()
    {
        if (typeof renderSkins === "function") renderSkins();
        if (typeof syncTiles === "function") syncTiles();
        if (typeof renderFills === "function") renderFills();
        if (typeof renderPresets === "function") renderPresets();
        if (typeof describe === "function") describe();
        if (typeof showOct === "function") showOct();
    }

    // A drum configuration from the session, as the page can draw and the engine can read it:
    // the names as text, the size as a finite number; nothing else.
    function cleanCfg(c)
    {
        var out = {};
        ["body", "skin", "surface", "beater"].forEach(function (k)
        {
            if (typeof c[k] === "string")
                out[k] = c[k];
        });
        if (typeof c.size === "number" && isFinite(c.size))
            out.size = c.size;
        return out;
    }

    function restore(s)
    {
        // The preset goes first, so the snapshot's own configuration and sound win over it.
        if (isSet(s.sel))
        {
            try
            {
                var user = !!s.sel.user;
                var list = user ? userPresets : PRESETS;
                var i = s.sel.i;
                if (list && Number.isInteger(i) && i >= 0 && i < list.length)
                    loadPreset(user, i);
                else
                    state.sel = null;
            }
            catch (e)
            {
                // a preset that cannot be loaded leaves the page's own choice
            }
        }
        else if (s.sel === null)
        {
            // The session had no preset selected (its sound was deleted, say): the page must not
            // show its start-up preset as the one playing.
            try { state.sel = null; } catch (e) { }
        }
        if (isPlainObject(s.cfg))
            state.cfg = cleanCfg(s.cfg);
        if (isSet(s.maxParticles))
            state.maxParticles = s.maxParticles;
        if (isSet(s.octave))
            state.octave = s.octave;
        if (typeof s.params === "object" && s.params !== null && !Array.isArray(s.params))
        {
            Object.keys(s.params).forEach(function (k)
            {
                // Only numbers are sound values; anything else leaves the page's own value.
                var v = s.params[k];
                if (!isParamName(k) || typeof v !== "number" || !isFinite(v))
                    return;
                state.params[k] = v;
                syncCtl(k, v);
            });
        }
        if (state.cfg && isSet(state.cfg.size))
            syncCtl("size", state.cfg.size);
        redrawPage();
        var nameEl = document.getElementById("preName");
        if (nameEl && typeof s.name === "string" && s.name !== "")
            nameEl.textContent = s.name;
        state.edited = false;
        var mark = document.getElementById("edited");
        if (mark)
            mark.hidden = true;
        if (s.edited === true)
            markEdited();
    }

    // ---- News from the plug-in -----------------------------------------------------------------

    function onPlugin(msg)
    {
        if (typeof msg !== "object" || msg === null)
            return;
        switch (msg.t)
        {
        case "batch":
            if (Array.isArray(msg.list))
            {
                // One item that upsets the page must not cost the rest of the tick.
                msg.list.forEach(function (item)
                {
                    try { onPlugin(item); } catch (e) { console.error(e); }
                });
            }
            break;
        case "level":
            level = Number(msg.v);
            if (!isFinite(level))
                level = 0;
            break;
        case "engine":
            if (node && typeof node.port.onmessage === "function")
                node.port.onmessage({ data: msg.m });
            break;
        case "audio":
            // The Standalone's sound device: while none is open the plug-in plays nothing.
            var note = document.getElementById("audioNote");
            if (note)
                note.hidden = msg.running !== false;
            break;
        case "sync":
            if (!isParamName(msg.name))
                break;
            state.params[msg.name] = msg.value;
            try { syncCtl(msg.name, msg.value); } catch (e) { }
            scheduleSnap(true, false);
            break;
        case "host":
            // The host moved a parameter: the page's control follows (the plug-in has played it).
            followHost(msg);
            break;
        default:
            break;
        }
    }

    // A value the host set: a sound parameter or the room's send ("param"), the room's length
    // ("roomSize"), or the drum ("cfg": materials and size, built by the plug-in already). The
    // page shows it and keeps it in its state, as if its own control had moved, without sending
    // it back.
    function followHost(msg)
    {
        if (msg.what === "param" && isParamName(msg.name) && typeof msg.value === "number")
        {
            state.params[msg.name] = msg.value;
            syncCtl(msg.name, msg.value);
        }
        else if (msg.what === "roomSize" && typeof msg.value === "number")
        {
            roomSize = msg.value;
            syncCtl("roomSize", msg.value);
        }
        else if (msg.what === "cfg" && isPlainObject(msg.cfg))
        {
            state.cfg = Object.assign({}, state.cfg, cleanCfg(msg.cfg));
            if (isSet(state.cfg.size))
                syncCtl("size", state.cfg.size);
            redrawPage();
        }
        else
            return;
        if (typeof markEdited === "function")
            markEdited();
        scheduleSnap(true, false);
    }

    // A slider held by the pointer is a gesture for the host: its automation records the moves
    // between the press and the release as one.
    function gesture(e, on)
    {
        var t = e.target;
        if (!t || t.tagName !== "INPUT" || t.type !== "range" || !t.dataset || !t.dataset.key)
            return;
        toPlugin({ type: "gesture", key: t.dataset.key, on: on });
    }
    document.addEventListener("pointerdown", function (e) { gesture(e, true); }, true);
    document.addEventListener("pointerup", function (e) { gesture(e, false); }, true);
    document.addEventListener("pointercancel", function (e) { gesture(e, false); }, true);

    // ---- Web Audio substitutes -----------------------------------------------------------------

    function noop() { }
    function connectNothing(target) { return target; }

    // A gain whose value matters only when it is the room's send: then it travels as "wet".
    function GainSub()
    {
        var self = this;
        var value = 1;
        this.wet = false;
        this.gain = {
            get value() { return value; },
            set value(v)
            {
                value = v;
                if (self.wet)
                    toPlugin({ type: "wet", v: value });
                scheduleSnap(true);
            },
            // Automation lands at once: the plug-in smooths nothing the page asks for here.
            setValueAtTime: function (x) { this.value = x; return this; },
            setTargetAtTime: function (x) { this.value = x; return this; },
            linearRampToValueAtTime: function (x) { this.value = x; return this; },
            exponentialRampToValueAtTime: function (x) { this.value = x; return this; },
            cancelScheduledValues: function () { return this; }
        };
    }
    GainSub.prototype.connect = connectNothing;
    GainSub.prototype.disconnect = noop;

    // The page's convolver carries its impulse response; only the response's length reaches the
    // plug-in, which builds its own stone hall of that length.
    function ConvolverSub()
    {
        var buffer = null;
        this.normalize = true;
        Object.defineProperty(this, "buffer", {
            enumerable: true,
            get: function () { return buffer; },
            set: function (b)
            {
                buffer = b;
                // A zero-length buffer or one at rate 0 has no usable length (0, NaN or infinite).
                var d = (b && typeof b.duration === "number") ? b.duration : NaN;
                if (isFinite(d) && d !== 0)
                {
                    roomSize = d;
                    toPlugin({ type: "roomSize", v: d });
                    scheduleSnap(true);
                }
            }
        });
    }
    ConvolverSub.prototype.connect = function (target)
    {
        if (target instanceof GainSub)
        {
            target.wet = true;
            toPlugin({ type: "wet", v: target.gain.value });
        }
        return target;
    };
    ConvolverSub.prototype.disconnect = noop;

    // The page's peak meter reads a square wave at the plug-in's output peak.
    function AnalyserSub()
    {
        this.fftSize = 1024;
        this.frequencyBinCount = 512;
    }
    AnalyserSub.prototype.getFloatTimeDomainData = function (a)
    {
        for (var i = 0; i < a.length; i++)
            a[i] = (i % 2 === 0) ? level : -level;
    };
    AnalyserSub.prototype.getByteTimeDomainData = function (a) { a.fill(128); };
    AnalyserSub.prototype.getByteFrequencyData = function (a) { a.fill(0); };
    AnalyserSub.prototype.getFloatFrequencyData = function (a) { a.fill(-120); };
    AnalyserSub.prototype.connect = connectNothing;
    AnalyserSub.prototype.disconnect = noop;

    function BufferSub(channels, length, rate)
    {
        var data = [];
        this.numberOfChannels = channels;
        this.length = length;
        this.sampleRate = rate;
        this.duration = length / rate;
        for (var c = 0; c < channels; c++)
            data.push(null);
        this.getChannelData = function (c)
        {
            if (!(c >= 0 && c < data.length))
                throw new RangeError("channel " + c + " out of range");
            c = Math.floor(c);
            if (data[c] === null)
                data[c] = new Float32Array(length);
            return data[c];
        };
    }

    // The page clock: milliseconds since the page began loading, in seconds.
    function pageSeconds()
    {
        return performance.now() / 1000;
    }

    function resolved() { return Promise.resolve(); }

    function ContextSub()
    {
        this.sampleRate = HV.sr;
        this.baseLatency = 0;
        this.state = "running";
        this.destination = {};
        this.audioWorklet = { addModule: resolved };
    }
    Object.defineProperty(ContextSub.prototype, "currentTime", { get: pageSeconds });
    ContextSub.prototype.resume = resolved;
    ContextSub.prototype.suspend = resolved;
    ContextSub.prototype.close = resolved;
    ContextSub.prototype.createGain = function () { return new GainSub(); };
    ContextSub.prototype.createConvolver = function () { return new ConvolverSub(); };
    ContextSub.prototype.createAnalyser = function () { return new AnalyserSub(); };
    ContextSub.prototype.createBuffer = function (channels, length, rate)
    {
        return new BufferSub(channels, length, rate);
    };

    // A stroke or its release plays the sound; every other engine message changes it.
    function changesSound(m)
    {
        var type = (m && typeof m === "object") ? m.type : undefined;
        return type !== "trigger" && type !== "release";
    }

    // The page's engine node ("korvend"): its messages go to the native engine, its replies come
    // back in the plug-in's batches. A node of any other name is a stage of the page's own output
    // (its limiter, say); the plug-in has its own output stage, so such a node does nothing.
    function NodeSub(context, name)
    {
        var engine = (name === undefined || name === "korvend");
        var port = {
            onmessage: null,
            postMessage: function (m)
            {
                if (!engine)
                    return;
                toPlugin({ type: "engine", m: m });
                scheduleSnap(changesSound(m));
            },
            start: noop
        };
        this.port = port;
        if (!engine)
            return;
        node = this;
        toPlugin({ type: "hello" });
    }
    NodeSub.prototype.connect = connectNothing;
    NodeSub.prototype.disconnect = noop;

    // The plug-in measures loudness itself; the page's calibration worker never answers.
    function WorkerSub()
    {
        this.onmessage = null;
        this.onerror = null;
    }
    WorkerSub.prototype.postMessage = noop;
    WorkerSub.prototype.terminate = noop;
    WorkerSub.prototype.addEventListener = noop;
    WorkerSub.prototype.removeEventListener = noop;

    window.AudioContext = ContextSub;
    window.webkitAudioContext = ContextSub;
    window.AudioWorkletNode = NodeSub;
    window.Worker = WorkerSub;

    // ---- Start-up ------------------------------------------------------------------------------

    // A page being replaced (the editor reloads it after a session restore) must not send what
    // it still had pending: that would be the state from before the restore.
    window.addEventListener("pagehide", function ()
    {
        leaving = true;
        if (snapTimer !== null)
            clearTimeout(snapTimer);
        snapTimer = null;
    });
    window.addEventListener("pageshow", function (e)
    {
        if (e.persisted)
            leaving = false;   // the same page shown again, not replaced
    });

    document.addEventListener("DOMContentLoaded", function ()
    {
        var b = backend();
        if (b && typeof b.addEventListener === "function")
            b.addEventListener("fromPlugin", onPlugin);

        var s = savedObject();
        if (s)
        {
            try { restore(s); } catch (e) { console.error(e); }
        }

        // The plug-in needs no click to allow sound: start at once.
        var start = document.getElementById("startBtn");
        if (start)
            start.click();

        setTimeout(function ()
        {
            booted = true;
            var status = document.getElementById("midiStatus");
            if (status)
                status.textContent = "MIDI comes from the host.";
            var chooser = document.getElementById("midiIn");
            if (chooser)
                chooser.style.display = "none";
            if (unreadable.length > 0)
            {
                var text = unreadable[0] === "the saved session" ? "The saved session could not be read"
                                                                 : "Not read from the saved session: " + unreadable.join(", ");
                console.warn(text + "; it is kept until the sound is changed.");
                try { if (typeof flash === "function") flash(text); } catch (e) { }
            }
            scheduleSnap(false);
        }, BOOT_DELAY_MS);
    });
})();
