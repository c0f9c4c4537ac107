'use strict';
//  Stand-in of ENiGMA½'s abracadabra door module and its Door, as far as a
//  module built on them sees them (ENiGMA½ 0.5's core/abracadabra.js and
//  core/door.js): the drop file written, the door spawned with its args
//  formatted and `env` as its whole environment, the caller's input piped
//  to it and its output to him; `doorPty` set at the spawn, its onExit
//  listened to after, deleted at the exit; the drop file removed; back to
//  the menu (autoNextMenu) only while the caller is still connected.
const { MenuModule } = require('./menu_module.js');
const { spawnPty } = require('./pty.js');
const fs = require('fs');
const paths = require('path');

class Door {
    constructor(client) {
        this.client = client;
    }

    prepare(io, cb) {
        this.io = io;
        return cb(null);
    }

    run(exeInfo, cb) {
        const fmt = {
            dropFile: exeInfo.dropFile,
            dropFilePath: exeInfo.dropFilePath,
            userName: this.client.user.username,
            node: String(exeInfo.node),
        };
        const args = exeInfo.args.map(a => a.replace(/\{(\w+)\}/g, (m, k) => (k in fmt ? fmt[k] : m)));
        this.client.log.info({ cmd: exeInfo.cmd, args, io: this.io }, `Executing external door (${exeInfo.name})`);
        this.doorPty = spawnPty(exeInfo.cmd, args, { cwd: exeInfo.cwd, env: exeInfo.env });
        this.client.onDisconnect(() => {
            if (this.doorPty) this.doorPty.kill();
        });
        this.client.onInput = data => this.doorPty && this.doorPty.write(data);
        this.doorPty.onData(data => this.client.term.write(data.toString('latin1')));
        this.doorPty.onExit(exitEvent => {
            this.client.log.info(exitEvent, 'Door exited');
            this.client.onInput = null;
            this.doorPty.removeAllListeners();
            delete this.doorPty;
            return cb(null);
        });
    }
}

exports.getModule = class AbracadabraModule extends MenuModule {
    constructor(options) {
        super(options);
        this.config = options.menuConfig.config;
        this.config.args = this.config.args || [];
    }

    initSequence() {
        this.doorInstance = new Door(this.client);
        this.doorInstance.prepare(this.config.io || 'stdio', () => {
            const dir = paths.join(this.client.dropDir, 'node' + this.client.node);
            fs.mkdirSync(dir, { recursive: true });
            const name = 'DOOR32' === this.config.dropFileType ? 'door32.sys' : 'DOOR.SYS';
            this.dropFilePath = paths.join(dir, name);
            fs.writeFileSync(this.dropFilePath, this.client.dropFileText(this.config.dropFileType));
            this.finishedLoading();
        });
    }

    finishedLoading() {
        this.runDoor();
    }

    runDoor() {
        const exeInfo = {
            name: this.config.name,
            cmd: this.config.cmd,
            cwd: this.config.cwd || paths.dirname(this.config.cmd),
            args: this.config.args,
            node: this.client.node,
            env: this.config.env,
            dropFile: paths.basename(this.dropFilePath),
            dropFilePath: this.dropFilePath,
        };
        this.doorInstance.run(exeInfo, () => {
            fs.unlink(exeInfo.dropFilePath, () => {});
            if (!this.client.term.output) {
                return;
            }
            this.client.term.rawWrite('\r\n\r\n');
            this.autoNextMenu(() => {});
        });
    }
};
