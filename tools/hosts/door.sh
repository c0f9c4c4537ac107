#!/bin/sh
# Starts the door for a BBS that writes its drop files into a directory of
# its own and starts doors elsewhere:
#   door.sh DIR-OR-DROPFILE [LOGIN]
# DIR-OR-DROPFILE  the node directory, or the drop file itself, which is
#                  then the one the door reads (CALPRV_DROPFILE) whatever
#                  else the host wrote beside it
# LOGIN            the caller's login name, handed on to the verdict program
#                  as BBS_LOGIN (a drop file may give his real name instead)
# Install it as /usr/local/bin/door.sh. CALPRV names the door (default
# /usr/bin/calprv, where the package puts it).
CALPRV=${CALPRV:-/usr/bin/calprv}
d=$1
case $d in
  /*) ;;
  *) d=$PWD/$d ;;
esac
if [ -f "$d" ]; then
  CALPRV_DROPFILE=$d
  export CALPRV_DROPFILE
  d=$(dirname -- "$d")
fi
if [ -n "$2" ]; then
  BBS_LOGIN=$2
  export BBS_LOGIN
fi
cd -- "$d" && exec "$CALPRV"
