'use strict';
//  The ENiGMA½ module (tools/hosts/enigma/callprover.js) in a stand-in of
//  ENiGMA½'s module API (enigma_standin/), running the real door through
//  tools/hosts/door.sh with the simulated check modem, a caller answering
//  as he reads the door's screens:
//    node enigma_module_test.js CALPRV MKBBS SOURCE_DIR
//  Each case: what the caller saw last, whether his account was locked,
//  and whether he went back to the menu or his session was ended.
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const paths = require('path');
const { execFileSync } = require('child_process');

const [calprv, mkbbs, source] = process.argv.slice(2);
const scale = Number(process.env.CALPRV_TEST_TIMEOUT_SCALE || 1);
const kWaitMs = 60000 * scale;

function doorSys(login) {
    //  DOOR.SYS as ENiGMA½ writes it: COM1: always, the login on line 36.
    return [
        'COM1:', '57600', '8', '1', '57600', 'Y', 'Y', 'Y', 'Y', 'Carl Caller', 'Anywhere',
        '123-456-7890', '123-456-7890', 'NOPE', '10', '1', '03/05/26', '15360', '256', 'GR',
        '25', 'N', '1,2,3,4,5,6,7', '1', '01/01/99', '2', 'Z', '0', '0', '0', '999999',
        '01/01/70', 'X:\\MAIN\\', 'X:\\GEN\\', 'N/A', login, '00:05', 'Y', 'Y', 'Y', '7', '256',
        '07/07/90', '12:00', '12:00', '9999', '0', '0', '0', 'None', '0', '0',
    ].map(l => l + '\r\n').join('');
}

function door32Sys(login) {
    //  door32.sys as ENiGMA½ writes it on stdio: comm type 2, handle -1.
    return ['2', '-1', '57600', 'ENiGMA BBS', '2', 'Carl Caller', login, '10', '546', '1', '1']
        .map(l => l + '\r\n')
        .join('');
}

class Client {
    constructor(root, login) {
        this.node = 1;
        this.dropDir = paths.join(root, 'drop');
        //  What ENiGMA½ did with him: 'prevMenu' (back to the menu), 'end'.
        this.events = [];
        this.events.push = (...e) => {
            const n = Array.prototype.push.apply(this.events, e);
            this.poke();
            return n;
        };
        this.logLines = [];
        this.screen = '';
        this.waiters = [];
        this.disconnectHandlers = [];
        this.persisted = [];
        this.user = {
            userId: 7,
            username: login,
            persistProperty: (name, value, cb) => {
                this.persisted.push([name, value]);
                setImmediate(() => cb(null));
            },
        };
        const log = level => (obj, msg) => this.logLines.push(`${level} ${msg} ${JSON.stringify(obj)}`);
        this.log = { info: log('info'), warn: log('warn'), error: log('error'), debug: log('debug') };
        this.term = {
            output: {},
            write: s => this.shown(s),
            rawWrite: s => this.shown(s),
        };
    }

    dropFileText(type) {
        return 'DOOR32' === type ? door32Sys(this.user.username) : doorSys(this.user.username);
    }

    onDisconnect(f) {
        this.disconnectHandlers.push(f);
    }

    end() {
        this.term.output = null;
        this.disconnectHandlers.forEach(f => f());
        this.events.push('end');
    }

    shown(s) {
        this.screen += s;
        this.poke();
    }

    poke() {
        this.waiters = this.waiters.filter(w => !w());
    }

    //  Resolves once test() holds, checked at every change.
    until(what, test) {
        return new Promise((resolve, reject) => {
            const timer = setTimeout(
                () => reject(new Error(`timed out waiting for ${what}; screen:\n${this.screen.slice(-2000)}`)),
                kWaitMs
            );
            const w = () => {
                if (!test()) return false;
                clearTimeout(timer);
                resolve();
                return true;
            };
            if (!w()) this.waiters.push(w);
        });
    }

    async answer(prompt, keys) {
        const from = this.screen.length;
        await this.until(JSON.stringify(prompt), () => this.screen.indexOf(prompt, this.mark || 0) >= 0);
        this.mark = this.screen.indexOf(prompt, this.mark || 0) + prompt.length;
        if (this.onInput) this.onInput(keys);
        return from;
    }
}

//  An ENiGMA½ directory with the stand-in core/ and our module in mods/.
function enigmaTree(root) {
    const core = paths.join(root, 'enigma', 'core');
    const mods = paths.join(root, 'enigma', 'mods', 'callprover');
    fs.mkdirSync(mods, { recursive: true });
    fs.cpSync(paths.join(__dirname, 'enigma_standin', 'core'), core, { recursive: true });
    fs.copyFileSync(paths.join(source, 'tools', 'hosts', 'enigma', 'callprover.js'), paths.join(mods, 'callprover.js'));
    return paths.join(mods, 'callprover.js');
}

//  The door's home: the program and a CALPRV.CFG with `settings`.
function doorHome(root, settings) {
    const home = paths.join(root, 'home');
    fs.mkdirSync(home, { recursive: true });
    fs.copyFileSync(calprv, paths.join(home, 'calprv'));
    fs.chmodSync(paths.join(home, 'calprv'), 0o755);
    const sets = [];
    for (const [k, v] of Object.entries(settings)) sets.push('--set', `${k}=${v}`);
    execFileSync(mkbbs, [paths.join(root, 'mk'), '--drop-only', '--doorsys', '1', '--cfg-dir', home, ...sets]);
    return home;
}

const cases = [
    //  name, check line, the caller's answer, the module's onDecline, CALPRV.CFG, drop file, login;
    //  then what must follow.
    { name: 'accepted goes back to the menu', line: 'sim:BUSY', answer: 'y',
      want: { seen: 'has been validated', locked: false, end: 'prevMenu' } },
    { name: 'rejected: locked and cut off', line: 'sim:NO ANSWER', answer: 'y',
      want: { seen: 'Disconnecting....', locked: true, end: 'end' } },
    { name: 'rejected on DOOR32.SYS: locked and cut off', line: 'sim:NO ANSWER', answer: 'y', drop: 'DOOR32',
      want: { seen: 'Disconnecting....', locked: true, end: 'end' } },
    { name: 'rejected with a warning only: locked, kept to the end of his call', line: 'sim:NO ANSWER',
      answer: 'y', cfg: { FailureAction: 1 },
      want: { seen: 'Notifying the sysop', locked: true, end: 'prevMenu' } },
    { name: 'declined, sysop chose log off', line: 'sim:BUSY', answer: 'n', onDecline: 'logoff',
      want: { seen: 'Disconnecting...', locked: false, end: 'end' } },
    { name: 'declined, sysop chose stay', line: 'sim:BUSY', answer: 'n', onDecline: 'stay',
      want: { seen: 'Returning to the BBS...', notSeen: 'Disconnecting', locked: false, end: 'prevMenu' } },
    //  Logins shaped like options: only names, in the door's drop file and
    //  as door.sh's argument; the lock is by the caller's record.
    { name: 'rejected login --config=/tmp/x/', line: 'sim:NO ANSWER', answer: 'y', login: '--config=/tmp/x/',
      want: { seen: 'Disconnecting....', locked: true, end: 'end' } },
    { name: 'rejected login -h', line: 'sim:NO ANSWER', answer: 'y', login: '-h',
      want: { seen: 'Disconnecting....', locked: true, end: 'end' } },
];

async function runCase(c) {
    const root = fs.mkdtempSync(paths.join(os.tmpdir(), 'calprv-enigma-'));
    try {
        const modPath = enigmaTree(root);
        const home = doorHome(root, Object.assign({ LeaveMessage: 0, LogFileName: paths.join(root, 'home', 'CALPRV.LOG') }, c.cfg || {}));
        const login = c.login || 'carl';
        const client = new Client(root, login);
        const menuConfig = {
            config: {
                name: 'Callprover',
                dropFileType: c.drop || 'DOOR',
                cmd: paths.join(source, 'tools', 'hosts', 'door.sh'),
                args: ['{dropFilePath}', '{userName}'],
                io: 'stdio',
                env: {
                    PATH: '/usr/bin:/bin',
                    FOSSIL_COM1: 'stdio',
                    FOSSIL_COM3: c.line,
                    CALPRV_SYSOP: 'Sam Sysop',
                    CALPRV: paths.join(home, 'calprv'),
                },
            },
        };
        if (c.onDecline) menuConfig.config.onDecline = c.onDecline;
        const Module = require(modPath).getModule;
        const mod = new Module({ menuName: 'doorCallprover', menuConfig, client });
        mod.initSequence();

        await client.answer('Do you wish to continue?', c.answer);
        if ('y' === c.answer) {
            await client.answer('United Kingdom?', 'y');
            await client.answer('Your telephone number', '01632960731\r');
            await client.answer('correctly?', 'y');
        }
        const doorLog = () => fs.readFileSync(paths.join(home, 'CALPRV.LOG'), 'latin1');
        await client.until('the door to end and the module to act', () => client.events.length > 0)
            .catch(e => {
                throw new Error(`${e.message}\nmodule log:\n${client.logLines.join('\n')}\ndoor log:\n${doorLog()}`);
            });
        const log = doorLog();
        const why = `\nevents ${client.events}\nmodule log:\n${client.logLines.join('\n')}\ndoor log:\n${log}`;
        assert.ok(client.screen.includes(c.want.seen), `the caller never saw "${c.want.seen}"` + why);
        if (c.want.notSeen) assert.ok(!client.screen.includes(c.want.notSeen), `the caller saw "${c.want.notSeen}"` + why);
        assert.deepStrictEqual(Array.from(client.events), [c.want.end], why);
        assert.deepStrictEqual(client.persisted, c.want.locked ? [['account_status', 3]] : [], why);
        //  The door was told the host cuts the caller off, and asked for it.
        if ('end' === c.want.end && !log.includes('Asking the host to cut off the caller'))
            assert.fail('the door did not ask the host to cut the caller off' + why);
        assert.ok(!log.includes('Cannot cut off the caller on stdio'), why);
    } finally {
        fs.rmSync(root, { recursive: true, force: true });
    }
}

(async () => {
    let failed = 0;
    for (const c of cases) {
        try {
            await runCase(c);
            console.log(`ok      ${c.name}`);
        } catch (e) {
            failed++;
            console.log(`FAILED  ${c.name}: ${e.message}`);
        }
    }
    process.exit(failed ? 1 : 0);
})();
