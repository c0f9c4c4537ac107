#!/bin/sh
# Starts the door for a BBS that writes its drop files into a directory of
# its own and starts doors elsewhere:
#   door.sh DIR-OR-DROPFILE [LOGIN]
# DIR-OR-DROPFILE  the node directory, or the drop file itself, which is
#                  then the one the door reads (CALPRV_DROPFILE) whatever
#                  else the host wrote beside it
# LOGIN            the caller's login name, handed on to the verdict program
#                  as BBS_LOGIN (a drop file may give his real name instead)
# The door is CALPRV where that is set, else calprv on the PATH, else the
# one installed with this script (PREFIX/bin/calprv for
# PREFIX/share/callprover/hosts/door.sh), else the package's /usr/bin/calprv.
if [ -z "${CALPRV:-}" ]; then
  CALPRV=$(command -v calprv 2>/dev/null)
  case $CALPRV in
    /*) ;;
    *) CALPRV=/usr/bin/calprv
       case $0 in
         */*) [ -x "${0%/*}/../../../bin/calprv" ] && CALPRV=${0%/*}/../../../bin/calprv ;;
       esac ;;
  esac
fi
d=$1
case $d in
  /*) ;;
  *) d=$PWD/$d ;;
esac
if [ -f "$d" ]; then
  CALPRV_DROPFILE=$d
  export CALPRV_DROPFILE
  d=${d%/*}
  [ -n "$d" ] || d=/
fi
if [ -n "${2:-}" ]; then
  BBS_LOGIN=$2
  export BBS_LOGIN
fi
cd -- "$d" && exec "$CALPRV"
