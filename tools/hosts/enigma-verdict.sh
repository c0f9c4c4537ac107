#!/bin/sh
# A verdict program (CALPRV_ON_VERDICT) for ENiGMA½, which reads no verdict
# of the door's: locks the account of a caller who failed the check.
# Installed as /usr/share/callprover/hosts/enigma-verdict.sh.
#   enigma-verdict.sh VERDICT USERNAME NUMBER
# The account is BBS_LOGIN (door.sh passes ENiGMA½'s {userName}), else
# USERNAME. ENiGMA½'s door `env` replaces the whole environment, so the
# paths are set here: ENIGMA_DIR (ENiGMA½'s own directory, where oputil.js
# is run) and NODE (the node.js program). oputil reads options anywhere on
# its line: "--" ends them, so a login such as "--config=/tmp/x/" or "-h" is
# the account's name and nothing else.
ENIGMA_DIR=${ENIGMA_DIR:-/opt/enigma-bbs}
NODE=${NODE:-/usr/bin/node}
[ "$1" = rejected ] || exit 0
login=${BBS_LOGIN:-$2}
cd -- "$ENIGMA_DIR" && exec "$NODE" oputil.js user lock -- "$login"
