// The page's bundle: one HTML file with its styles, and one classic script
// with MQTT.js and uPlot before the page's own code (no module: the
// broker's http_dir sends no Content-Type). Usage: node build.mjs [OUT_DIR]
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(process.argv[2] || join(here, 'dist'));
// node_modules next to the lock file, or in the folder npm ci ran in.
const modules = resolve(process.env.KOLVANE_NODE_MODULES || join(here, 'node_modules'));
const read = (path) => readFileSync(path, 'utf8');

const css = read(join(modules, 'uplot/dist/uPlot.min.css')) + '\n' + read(join(here, 'src/kolvane.css'));
const html = read(join(here, 'src/index.html')).replace('/*STYLE*/', () => css);
const script = [
  `/* MQTT.js ${JSON.parse(read(join(modules, 'mqtt/package.json'))).version}, MIT licence */`,
  read(join(modules, 'mqtt/dist/mqtt.min.js')),
  `/* uPlot ${JSON.parse(read(join(modules, 'uplot/package.json'))).version}, MIT licence */`,
  read(join(modules, 'uplot/dist/uPlot.iife.min.js')),
  read(join(here, 'src/kolvane.js')),
].join('\n;\n');
const licences = [['mqtt', 'LICENSE.md'], ['uplot', 'LICENSE']]
  .map(([name, file]) => `${name}\n${'='.repeat(name.length)}\n\n${read(join(modules, name, file)).trim()}\n`)
  .join('\n');

mkdirSync(out, { recursive: true });
writeFileSync(join(out, 'index.html'), html);
writeFileSync(join(out, 'kolvane.js'), script);
writeFileSync(join(out, 'LICENCES.txt'), licences);
console.log(`La page est dans ${out}`);
