'use strict';
module.exports = { AccountStatus: 'account_status' };
