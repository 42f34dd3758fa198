// Writes the page's tables the plug-in shows to a host as a C++ header: the controls (key, label,
// range, step and how the value reads), the factory drums, the material names, the sound a preset
// starts from. The page (page/index.html) is the one source; this runs at every build in which the
// page changed.
//
//   node tools/page-tables.mjs page/index.html out/PageTables.h
//
// How a control's value reads is the page's own `show` function. The header cannot carry
// JavaScript, so each one is matched to one of the few forms C++ writes (decibels, percent,
// fixed decimals with a unit, the position's words), and the match is checked here against the
// page's function over the whole range: a control whose text no form gives stops the build.

import fs from "node:fs";
import vm from "node:vm";

const [pagePath, outPath] = process.argv.slice(2);
if (!pagePath || !outPath)
{
    console.error("usage: node page-tables.mjs PAGE.html OUT.h");
    process.exit(2);
}
const page = fs.readFileSync(pagePath, "utf8");

function fail(what)
{
    console.error("page-tables: " + what);
    process.exit(1);
}

// The text of the literal that follows `declaration` (an array or object), brackets matched
// outside strings and comments.
function literalAfter(declaration)
{
    const at = page.indexOf(declaration);
    if (at < 0) fail("the page has no " + JSON.stringify(declaration));
    let i = at + declaration.length;
    while (/\s/.test(page[i])) ++i;
    const open = page[i];
    if (open !== "[" && open !== "{" && !page.startsWith("Object.", i)) fail("no literal after " + declaration);
    let depth = 0, quote = null;
    for (let j = i; j < page.length; ++j)
    {
        const c = page[j];
        if (quote)
        {
            if (c === "\\") ++j;
            else if (c === quote) quote = null;
            continue;
        }
        if (c === "/" && page[j + 1] === "/")
        {
            j = page.indexOf("\n", j);
            continue;
        }
        if (c === '"' || c === "'" || c === "`") quote = c;
        else if (c === "[" || c === "{" || c === "(") ++depth;
        else if (c === "]" || c === "}" || c === ")")
        {
            if (--depth === 0) return page.slice(i, j + 1);
        }
    }
    fail("unterminated literal after " + declaration);
}

// The page's definitions the tables refer to, evaluated as the page has them.
const sandbox = {};
vm.createContext(sandbox);
const run = (code) => vm.runInContext(code, sandbox);
run(page.slice(page.indexOf("const fmtPct ="), page.indexOf("// A fader's gain")).replace("const fmtPct", "var fmtPct"));
run(page.slice(page.indexOf("function fmtDb(v)"), page.indexOf("const CONTROLS")));
run("var ROOM_DEFAULT = 0, setRoomSize = () => {}, applyParam = () => {}, changeSize = () => {}, presetCfg = () => ({});");
const CONTROLS = run("(" + literalAfter("const CONTROLS =") + ")");
const PRESETS = run("(" + literalAfter("var PRESETS =") + ")");
const BODIES = run("(" + literalAfter("const BODIES =") + ")");
const SKINS = run("(" + literalAfter("const SKINS =") + ")");
const BEATERS = run("(" + literalAfter("const BEATERS =") + ")");
const SOUND_KEYS = run("(" + literalAfter("const SOUND_KEYS =") + ")");
const DEFAULT_CFG = run("(" + literalAfter("const DEFAULT_CFG = Object.freeze(") + ")");
run("var DEFAULT_PARAMS = " + literalAfter("const DEFAULT_PARAMS = Object.freeze(") + ";");
run("var PAGE_PARAMS = " + literalAfter("const PAGE_PARAMS = Object.freeze(") + ";");
run("var KORVEND = { PAGE_PARAMS };");
const SOUND_DEFAULTS = run("(" + literalAfter("const SOUND_DEFAULTS = Object.freeze(") + ")");

// ---- how each control reads ---------------------------------------------------------------

// The forms C++ writes (plugin/HostParameters.h formatValue), here to compare with the page.
function roundHalfUp(x) { return Math.floor(x + 0.5); }
function percent(v) { return roundHalfUp(v * 100) + "%"; }
const forms = {
    decibels: (v) => sandbox.fmtDb(v),
    percent,
    fixed: (v, f) => (f.sign && v > 0 ? "+" : "") +
        (f.decimals === 0 ? String(roundHalfUp(v)) : v.toFixed(f.decimals)) + f.suffix,
    position: (v, f) => (v < f.centreBelow ? f.centreText : v > f.edgeAbove ? f.edgeText : percent(v)),
};

function candidates(def)
{
    if (def.show === sandbox.fmtDb) return [{ form: "decibels" }];
    if (def.show === sandbox.fmtPct) return [{ form: "percent" }];
    const source = String(def.show);
    const words = /v\s*<\s*([0-9.]+)\s*\?\s*"([^"]*)"\s*:\s*v\s*>\s*([0-9.]+)\s*\?\s*"([^"]*)"/.exec(source);
    if (words)
        return [{ form: "position", centreBelow: Number(words[1]), centreText: words[2],
                  edgeAbove: Number(words[3]), edgeText: words[4] }];
    const mid = def.show((def.min + def.max) / 2 + def.step / 3);
    const suffix = /^[-+]?[0-9.]*(.*)$/.exec(mid)[1];
    const out = [];
    for (const sign of [false, true])
        for (const decimals of [0, 1, 2]) out.push({ form: "fixed", decimals, suffix, sign });
    return out;
}

function unitOf(f)
{
    if (f.form === "decibels") return "dB";
    if (f.form === "percent" || f.form === "position") return "%";
    return f.suffix.trim();
}

const controls = CONTROLS.map((def) =>
{
    const grid = [];
    for (let k = 0; k <= 400; ++k) grid.push(def.min + (def.max - def.min) * k / 400);
    for (let v = def.min; v <= def.max + 1e-9; v += def.step) grid.push(Number(v.toFixed(6)));
    const match = candidates(def).find((f) => grid.every((v) => forms[f.form](v, f) === def.show(v)));
    if (!match) fail("no C++ form reads like the page's control " + def.key + ": " + String(def.show));
    return { key: def.key, label: def.label, name: def.name || def.label, min: def.min, max: def.max,
             step: def.step, unit: unitOf(match), ...match };
});

// ---- what a factory drum sets -----------------------------------------------------------

// As the page loads one: the default configuration under the preset's own, the default sound
// under the preset's values, for the keys the page sets on a load.
const presets = PRESETS.map((p) =>
{
    const cfg = Object.assign({}, DEFAULT_CFG, p.c);
    const sound = SOUND_KEYS.map((k) => [k, (p.s && typeof p.s[k] === "number") ? p.s[k] : SOUND_DEFAULTS[k]]);
    return { group: p.g, name: p.name, cfg, sound };
});

// ---- the header ---------------------------------------------------------------------------

const str = (s) => JSON.stringify(String(s));
const num = (x) =>
{
    if (!Number.isFinite(x)) fail("not a finite number: " + x);
    const t = String(x);
    return /[.e]/.test(t) ? t : t + ".0";
};
const lines = [];
lines.push("#pragma once");
lines.push("// Written by tools/page-tables.mjs from page/index.html at build time: do not edit.");
lines.push("#include \"PageTableTypes.h\"");
lines.push("#include <array>");
lines.push("namespace hv::page");
lines.push("{");
lines.push(`inline constexpr std::array<Control, ${controls.length}> CONTROLS = {{`);
for (const c of controls)
{
    lines.push(`    {${str(c.key)}, ${str(c.label)}, ${str(c.name)}, ${num(c.min)}, ${num(c.max)}, ${num(c.step)}, ${str(c.unit)},` +
               ` {Form::${c.form}, ${c.decimals ?? 0}, ${str(c.suffix ?? "")}, ${c.sign ? "true" : "false"},` +
               ` ${num(c.centreBelow ?? 0)}, ${str(c.centreText ?? "")}, ${num(c.edgeAbove ?? 0)}, ${str(c.edgeText ?? "")}}},`);
}
lines.push("}};");
for (const [name, table] of [["BODIES", BODIES], ["SKINS", SKINS], ["BEATERS", BEATERS]])
{
    lines.push(`inline constexpr std::array<Material, ${table.length}> ${name} = {{`);
    for (const row of table) lines.push(`    {${str(row.key)}, ${str(row.name)}},`);
    lines.push("}};");
}
lines.push(`inline constexpr double DEFAULT_SIZE = ${num(DEFAULT_CFG.size)};`);
lines.push(`inline constexpr const char* DEFAULT_SURFACE = ${str(DEFAULT_CFG.surface)};`);
lines.push(`inline constexpr std::size_t SOUND_KEYS = ${SOUND_KEYS.length};`);
lines.push("// A factory drum as the page loads it: its whole configuration and the sound it sets.");
lines.push("struct Preset");
lines.push("{");
lines.push("    const char *group, *name, *body, *skin, *surface, *beater;");
lines.push("    double size;");
lines.push("    std::array<Setting, SOUND_KEYS> sound;");
lines.push("};");
lines.push(`inline constexpr std::array<Preset, ${presets.length}> PRESETS = {{`);
for (const p of presets)
{
    const sound = p.sound.map(([k, v]) => `{${str(k)}, ${num(v)}}`).join(", ");
    lines.push(`    {${str(p.group)}, ${str(p.name)}, ${str(p.cfg.body)}, ${str(p.cfg.skin)}, ${str(p.cfg.surface)}, ${str(p.cfg.beater)}, ${num(p.cfg.size)},`);
    lines.push(`     {{${sound}}}},`);
}
lines.push("}};");
lines.push("} // namespace hv::page");
const text = lines.join("\n") + "\n";
fs.mkdirSync(new URL(".", "file://" + (outPath.startsWith("/") ? outPath : process.cwd() + "/" + outPath)), { recursive: true });
if (!fs.existsSync(outPath) || fs.readFileSync(outPath, "utf8") !== text) fs.writeFileSync(outPath, text);
