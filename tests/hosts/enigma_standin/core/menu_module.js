'use strict';
//  Stand-in of ENiGMA½'s MenuModule: autoNextMenu goes back to the menu
//  before (a door entry's menu has runtime.autoNext set by the theme).
exports.MenuModule = class MenuModule {
    constructor(options) {
        this.menuConfig = options.menuConfig;
        this.client = options.client;
    }

    autoNextMenu(cb) {
        return this.prevMenu(cb);
    }

    prevMenu(cb) {
        this.client.events.push('prevMenu');
        return cb(null);
    }
};
