#!/bin/sh
# A verdict program (CALPRV_ON_VERDICT) for WWIV: gives the caller one of the
# sysop's automatic validation profiles (wwivconfig > System Configuration >
# Auto-Validation Data: SL, DSL, ARs, restrictions) with WWIV's own
#   wwivutil users asv --user=N --asv=K
# WWIV re-reads the caller's record when the door ends, so the profile holds
# for the rest of the call and every later one. A profile only ever adds:
# WWIV raises SL and DSL to it, adds its ARs and lifts the restrictions it
# does not name. So the verified profile raises a new user who passed; the
# rejected one can only mark him, with an AR that the sysop's menus and
# chains test (ACS "!ar Z"), and his level stays the new user's.
#   wwiv-verdict.sh VERDICT USERNAME NUMBER
# Settings (the door's environment, as the chain's command line sets it):
#   WWIV_DIR           the BBS's directory (wwivutil runs there)
#   WWIVUTIL           the wwivutil program (default $WWIV_DIR/wwivutil)
#   WWIV_ASV_REJECTED  the profile (1-10) for a caller who failed the check
#   WWIV_ASV_ACCEPTED  the profile for one who passed it (unset: none)
#   WWIV_ASV_DECLINED  the profile for one who said no (unset: none)
# The user number is line 26 of the DOOR.SYS the door read (CALPRV_DROPFILE,
# set by door.sh from WWIV's %R; else door.sys in the door's directory): the
# user's record number, as WWIV writes it. The login name is never handed
# to wwivutil.
set -u
verdict=${1:-}
case $verdict in
  rejected) asv=${WWIV_ASV_REJECTED:-} ;;
  accepted) asv=${WWIV_ASV_ACCEPTED:-} ;;
  declined) asv=${WWIV_ASV_DECLINED:-} ;;
  *) asv= ;;
esac
[ -n "$asv" ] || exit 0

ok_number() {
  case $1 in
    '' | *[!0-9]* | 0*) return 1 ;;
  esac
  [ ${#1} -le 5 ]
}
if ! ok_number "$asv" || [ "$asv" -gt 10 ]; then
  echo "profile '$asv' for $verdict is not a number from 1 to 10"
  exit 2
fi

: "${WWIV_DIR:?set WWIV_DIR to the BBS directory}"
dropfile=${CALPRV_DROPFILE:-door.sys}
user=$(sed -n '26{s/[[:space:]]*$//;s/^[[:space:]]*//;p;q;}' < "$dropfile" 2>/dev/null)
if ! ok_number "$user"; then
  echo "no user number in $dropfile line 26: '$user'"
  exit 2
fi
wwivutil=${WWIVUTIL:-$WWIV_DIR/wwivutil}
cd -- "$WWIV_DIR" || exit 2
exec "$wwivutil" --bbsdir="$WWIV_DIR" users asv --user="$user" --asv="$asv"
