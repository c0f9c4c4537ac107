'use strict';
//  Stand-in of ENiGMA½'s removeClient: the connection ended (client.end()),
//  the client gone from the node list, ClientDisconnected raised.
exports.removeClient = client => client.end();
