/* jslint node: true */
'use strict';

//  Callprover for ENiGMA½: runs the door as the abracadabra module runs any
//  door (its drop file, io, env, node limits), and acts on the door's
//  verdict, which ENiGMA½ itself does not read:
//
//  - accepted (exit code 0): back to the menu, as abracadabra goes;
//  - rejected: the account is locked (its status set to locked, as
//    `oputil.js user lock` does; `oputil.js user activate` lets him in
//    again) and, where the door cut him off (Settings > Failure >
//    Disconnect), the caller's session ends at once;
//  - declined: what the sysop chose with `onDecline`: `logoff` (the
//    default: the session ends, as the door's "Disconnecting..." says) or
//    `stay` (the door tells him he returns to the BBS, and he does);
//  - any other cut-off the door asked for (check not carried out, time or
//    inactivity limit): the session ends;
//  - everything else (no verdict, the caller kept): back to the menu.
//
//  The door learns that ENiGMA½ cuts the caller off for it from
//  CALPRV_HOST_CUTS_OFF=1, which this module adds to the door's `env`
//  together with CALPRV_VERDICT_EXIT=1 (and CALPRV_DECLINE=stay for
//  onDecline: stay); the door answers through its exit code.
//
//  Install: copy this file to ENiGMA½'s mods/callprover/callprover.js and
//  name it in a menu as `module: @userModule:callprover`, with the same
//  `config` block an abracadabra door entry has, plus `onDecline`.

const paths = require('path');
const fs = require('fs');

//  ENiGMA½'s core/, above this file (mods/callprover/ or mods/).
function enigmaCore() {
    for (let dir = __dirname; ; dir = paths.dirname(dir)) {
        const core = paths.join(dir, 'core');
        if (fs.existsSync(paths.join(core, 'abracadabra.js'))) {
            return core;
        }
        if (paths.dirname(dir) === dir) {
            throw new Error(`Callprover: no ENiGMA½ core/ above ${__dirname}`);
        }
    }
}

const core = enigmaCore();
const Abracadabra = require(paths.join(core, 'abracadabra.js')).getModule;
const User = require(paths.join(core, 'user.js'));
const UserProps = require(paths.join(core, 'user_property.js'));
const { removeClient } = require(paths.join(core, 'client_connections.js'));

exports.moduleInfo = {
    name: 'Callprover',
    desc: 'Callprover door: acts on its verdict',
    author: 'Callprover',
};

//  The door's exit codes under CALPRV_VERDICT_EXIT=1 and CALPRV_HOST_CUTS_OFF=1.
const ExitCodes = {
    accepted: 0,
    rejected: 1, //  failed, the caller kept (Settings > Failure: warn or nothing)
    noVerdict: 2, //  declined and kept, no dial tone, no reply, start-up failures...
    rejectedCutOff: 3,
    declinedCutOff: 4,
    otherCutOff: 5,
};

exports.getModule = class CallproverModule extends Abracadabra {
    constructor(options) {
        super(options);

        const onDecline = this.config.onDecline || 'logoff';
        if (!['logoff', 'stay'].includes(onDecline)) {
            throw new Error(`Callprover: onDecline must be "logoff" or "stay", not "${onDecline}"`);
        }
        this.onDecline = onDecline;

        //  abracadabra hands `env` to the door as its whole environment.
        const ours = { CALPRV_HOST_CUTS_OFF: '1', CALPRV_VERDICT_EXIT: '1' };
        if ('stay' === onDecline) {
            ours.CALPRV_DECLINE = 'stay';
        }
        this.config = Object.assign({}, this.config, {
            env: Object.assign({}, this.config.env || {}, ours),
        });
    }

    finishedLoading() {
        //  The door's process is ENiGMA½'s Door's `doorPty`: catch its exit
        //  before Door forgets it (it deletes the property on exit).
        const door = this.doorInstance;
        let doorPty;
        Object.defineProperty(door, 'doorPty', {
            configurable: true,
            enumerable: true,
            get: () => doorPty,
            set: p => {
                doorPty = p;
                if (p && 'function' === typeof p.onExit) {
                    p.onExit(exitEvent => this.doorEnded(exitEvent));
                }
            },
        });
        super.finishedLoading();
    }

    //  The door's end, whether or not the caller is still there (one who
    //  hangs up on the failure screen is locked out too).
    doorEnded(exitEvent) {
        this.doorExit = exitEvent;
        const code = exitEvent.exitCode;
        if (ExitCodes.rejected === code || ExitCodes.rejectedCutOff === code) {
            this.locked = new Promise(resolve => this.lockAccount(this.who(code), resolve));
        }
    }

    who(exitCode) {
        const user = this.client.user;
        return { userId: user.userId, userName: user.username, exitCode };
    }

    //  abracadabra goes on here once the door has ended and the caller is
    //  still connected.
    autoNextMenu(cb) {
        const exit = this.doorExit || {};
        const code = exit.exitCode;
        const who = this.who(code);

        const cutOff = why => {
            this.client.log.info(who, `Callprover: ${why}; ending the session`);
            removeClient(this.client);
            return cb(null);
        };

        switch (code) {
            case ExitCodes.accepted:
                this.client.log.info(who, 'Callprover: caller accepted');
                return super.autoNextMenu(cb);

            case ExitCodes.rejected:
            case ExitCodes.rejectedCutOff:
                return (this.locked || Promise.resolve()).then(() => {
                    if (ExitCodes.rejectedCutOff === code) {
                        return cutOff('caller rejected, account locked');
                    }
                    this.client.log.info(who, 'Callprover: caller rejected, account locked, caller kept as configured');
                    return super.autoNextMenu(cb);
                });

            case ExitCodes.declinedCutOff:
                return cutOff('caller declined the check');

            case ExitCodes.otherCutOff:
                return cutOff('the door cut the caller off');

            default:
                this.client.log.info(
                    Object.assign({ signal: exit.signal }, who),
                    'Callprover: no verdict; back to the menu'
                );
                return super.autoNextMenu(cb);
        }
    }

    lockAccount(who, cb) {
        const user = this.client.user;
        user.persistProperty(UserProps.AccountStatus, User.AccountStatus.locked, err => {
            if (err) {
                this.client.log.error(
                    Object.assign({ error: err.message }, who),
                    'Callprover: could not lock the account'
                );
            } else {
                this.client.log.info(who, 'Callprover: account locked');
            }
            return cb();
        });
    }
};
