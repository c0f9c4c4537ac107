'use strict';
//  Stand-in of ENiGMA½'s User: the account status values.
module.exports = class User {
    static get AccountStatus() {
        return { disabled: 0, inactive: 1, active: 2, locked: 3 };
    }
};
