#!/bin/sh
# The demonstration: builds both programs (and only them, with the sample
# BBS's tool), lays out a sample BBS under demo/ and runs the door in this
# terminal in local mode (-L), with the built-in simulated check modem on
# COM3 answering every dial with BUSY, so the caller passes. The activity log is shown when the door ends. Needs no hardware and
# no root. `tools/demo.sh door32` runs the same call as today's packages start
# it: from a DOOR32.SYS of a local call, with none of the RA files.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
demo="$root/demo"
if [ ! -t 0 ] || [ ! -t 1 ]; then
  echo "The demonstration runs the door in this terminal: run this script in a terminal."
  exit 1
fi
"$root/tools/install_deps.sh"

# Only what the demonstration runs: both programs and the sample BBS's tool.
cmake -S . -B build
cmake --build build -j "$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)" --target calprv calpcfg mkbbs

rm -rf "$demo"
mkdir -p "$demo/bbs" "$demo/door"
# The door finds CALPRV.CFG beside its own program file.
cp build/bin/calprv "$demo/door/calprv"
# The log goes to the door's directory, where the door runs; a relative
# name keeps within the 80 characters of LogFileName wherever the clone is.
mode=${1:-}
if [ "$mode" = door32 ]; then
  build/bin/mkbbs "$demo/bbs" --drop-only --door32 0,0 --user "Sam Sysop" --cfg-dir "$demo/door" \
    --set ComPort=3 --set LogFileName=CALPRV.LOG
  args=""
else
  build/bin/mkbbs "$demo/bbs" --sysop "Sam Sysop" --cfg-dir "$demo/door" \
    --set ComPort=3 --set LogFileName=CALPRV.LOG
  args="-L"
fi

cat <<EOT

The door now runs in local mode: you are the caller, at the local keyboard.
  - answer Y to "Do you wish to continue?" and to the country question,
  - type any telephone number, press Enter and confirm it with Y.
The simulated check modem answers BUSY, as your own line would, and you are
accepted. The door returns to the shell by itself.

EOT
printf 'Press Enter to start the door... '
read -r _ || true

status=0
# shellcheck disable=SC2086
(cd "$demo/door" && RA="$demo/bbs" CALPRV_SYSOP="Sam Sysop" FOSSIL_COM3="sim:BUSY" ./calprv $args) || status=$?

echo
echo "Activity log ($demo/door/CALPRV.LOG):"
if [ -f "$demo/door/CALPRV.LOG" ]; then
  tr -d '\r' < "$demo/door/CALPRV.LOG"
else
  echo "(no log was written)"
fi
exit "$status"
