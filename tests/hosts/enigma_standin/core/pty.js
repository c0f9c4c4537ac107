'use strict';
//  Stand-in of node-pty's spawn: the program on pipes, with the IPty calls
//  ENiGMA½'s Door uses (onData, onExit with {exitCode, signal}, write, kill,
//  removeAllListeners). The exit is reported once the output is all read.
const { spawn } = require('child_process');

exports.spawnPty = (cmd, args, { cwd, env }) => {
    const child = spawn(cmd, args, { cwd, env, stdio: ['pipe', 'pipe', 'inherit'] });
    const listeners = { data: [], exit: [] };
    child.stdout.on('data', d => listeners.data.slice().forEach(f => f(d)));
    child.on('close', (code, signal) =>
        listeners.exit.slice().forEach(f => f({ exitCode: code, signal: signal || 0 }))
    );
    child.stdin.on('error', () => {});
    return {
        pid: child.pid,
        onData: f => listeners.data.push(f),
        onExit: f => listeners.exit.push(f),
        write: d => child.stdin.write(d),
        kill: sig => child.kill(sig || 'SIGHUP'),
        removeAllListeners: () => {
            listeners.data = [];
            listeners.exit = [];
        },
    };
};
