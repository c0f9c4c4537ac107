// Edits an ENiGMA½ configuration made by `oputil.js config new`:
//   node configure.js ENIGMA_DIR PORT SPEC_JSON
// - the telnet login server listens on 127.0.0.1:PORT only; SSH and websockets off;
// - for every entry of SPEC_JSON ({"entries": [{command, menu, config}, ...]})
//   the doors menu gets the command COMMAND, going to menu MENU, an
//   abracadabra door whose `config` block is CONFIG, as the project's sysop's
//   guide writes it (install.sh builds CONFIG from the guide's lines).
// Entries of an earlier run named doorCallprover* are replaced.
'use strict';
const path = require('path');
const fs = require('fs');
const [dir, port, specJson] = process.argv.slice(2);
const hjson = require(path.join(dir, 'node_modules', 'hjson'));
const spec = JSON.parse(specJson);

const cfgPath = path.join(dir, 'config', 'config.hjson');
const cfg = hjson.rt.parse(fs.readFileSync(cfgPath, 'utf8'));
cfg.loginServers.telnet.port = Number(port);
cfg.loginServers.telnet.address = '127.0.0.1';
cfg.loginServers.ssh.enabled = false;
if (cfg.loginServers.webSocket) {
    cfg.loginServers.webSocket.ws = Object.assign(cfg.loginServers.webSocket.ws || {}, { enabled: false });
    cfg.loginServers.webSocket.wss = Object.assign(cfg.loginServers.webSocket.wss || {}, { enabled: false });
}
fs.writeFileSync(cfgPath, hjson.rt.stringify(cfg, { bracesSameLine: true, quotes: 'min' }));

const menuDir = path.join(dir, 'config', 'menus');
const doorsFile = fs.readdirSync(menuDir).find(f => f.endsWith('-doors.hjson'));
const doorsPath = path.join(menuDir, doorsFile);
const menus = hjson.rt.parse(fs.readFileSync(doorsPath, 'utf8'));
for (const k of Object.keys(menus.menus)) if (k.startsWith('doorCallprover')) delete menus.menus[k];
const mm = menus.menus.doorsMainMenu;
mm.submit = mm.submit.filter(s => !(s.action || '').startsWith('@menu:doorCallprover'));
for (const e of spec.entries) {
    mm.submit.push({ value: { command: e.command }, action: `@menu:${e.menu}` });
    menus.menus[e.menu] = { desc: 'Callprover', module: e.module || 'abracadabra', config: e.config };
}
fs.writeFileSync(doorsPath, hjson.rt.stringify(menus, { bracesSameLine: true, quotes: 'min' }));
console.log(`configured ${cfgPath} (telnet 127.0.0.1:${port}) and ${doorsPath}: ` +
    spec.entries.map(e => `${e.command} -> ${e.menu}`).join(', '));
