// The sysop's guide's ENiGMA½ recipe as written: the module's menu entry
// and its doors-menu command, taken from README.md's code blocks, with the
// install's paths put in for the guide's:
//   node guide_entry.js README ENIGMA_DIR PREFIX COMMAND REPLY ON_DECLINE DROP
// Prints {"entries": [{command, menu, module, config}]} for configure.js.
'use strict';
const fs = require('fs');
const path = require('path');
const [readme, enigma, prefix, command, reply, onDecline, drop] = process.argv.slice(2);
const hjson = require(path.join(enigma, 'node_modules', 'hjson'));
const text = fs.readFileSync(readme, 'utf8');
const blocks = [...text.matchAll(/^ *```\n([\s\S]*?)^ *```$/gm)].map(m => m[1]);
const entryText = blocks.find(b => /^\s*doorCallprover: \{/.test(b));
const submitText = blocks.find(b => /value: \{ command: "CP" \}/.test(b));
if (!entryText || !submitText) throw new Error(`no ENiGMA½ entry or command in ${readme}`);
const entry = hjson.parse(`{${entryText}}`).doorCallprover;
const submit = hjson.parse(submitText);
const c = entry.config;
const put = s => s.replace('/usr/share/callprover/', `${prefix}/share/callprover/`)
                  .replace(/^\/usr\/local\/bin:/, `${prefix}/bin:`);
c.cmd = put(c.cmd);
c.env.PATH = put(c.env.PATH);
if (c.env.FOSSIL_COM3 !== '/dev/ttyACM0') throw new Error('the guide names another check line');
c.env.FOSSIL_COM3 = `sim:${reply}`;
c.onDecline = onDecline;
c.dropFileType = drop;
if (submit.action !== '@menu:doorCallprover') throw new Error('the command opens another menu');
console.log(JSON.stringify({
    entries: [{ command, menu: `doorCallprover${command}`, module: entry.module, config: c }],
}));
