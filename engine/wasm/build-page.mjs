// Writes the page that plays: the instrument page with the engine module's bytes, base64, in its
// element "korvend-engine-module", so one file carries everything and plays from disk.
//
//   node engine/wasm/build-page.mjs <page/index.html> <korvend-engine.wasm> <out/index.html>

import fs from 'node:fs';
import path from 'node:path';

const [source, moduleFile, out] = process.argv.slice(2);
if (!source || !moduleFile || !out)
{
    console.error('usage: build-page.mjs <page> <module.wasm> <out>');
    process.exit(2);
}

const html = fs.readFileSync(source, 'utf8');
const element = '<script type="application/wasm" id="korvend-engine-module"></script>';
const at = html.indexOf(element);
if (at < 0 || html.indexOf(element, at + 1) >= 0)
{
    console.error(`${source}: expected exactly one empty ${element}`);
    process.exit(1);
}
const bytes = fs.readFileSync(moduleFile);
if (bytes.length < 8 || bytes.readUInt32LE(0) !== 0x6d736100)
{
    console.error(`${moduleFile}: not a WebAssembly module`);
    process.exit(1);
}

// Lines of 76 characters keep the page readable in an editor; the loader drops the breaks.
const b64 = bytes.toString('base64').replace(/.{76}/g, '$&\n');
const filled = element.replace('></script>', `>\n${b64}\n</script>`);
fs.mkdirSync(path.dirname(out), { recursive: true });
const tmp = out + '.tmp';
fs.writeFileSync(tmp, html.slice(0, at) + filled + html.slice(at + element.length));
fs.renameSync(tmp, out);
