#!/usr/bin/env bash
# Builds WWIV (C++/cmake, Debian's libraries instead of vcpkg) and lays out a
# BBS under $RW_ROOT/bbs with wwivconfig (--initialize, then the sysop's
# account), the door in a directory of its own ($RW_ROOT/callprover: calprv,
# calpcfg run once, door.sh) and four chains ("online programs"). Run as root.
# Sources, each a git directory (bare or not) or a plain directory:
#   WWIV_SRC       wwivbbs/wwiv
#   MY_BASIC_SRC   paladin-t/my_basic (WWIV's submodule commit is not to be had;
#                  upstream's current API is the one WWIV uses)
#   PROJ_SRC       the door's repository (or BUILD_FROM=a build tree of it)
# PHASES="build bbs door chains" (default: all) picks the parts to (re)do.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
: "${PHASES:=build bbs door chains}"
phase() { [[ " $PHASES " == *" $1 "* ]]; }
[ "$(id -u)" = 0 ] || die "run as root"

unpack() {
  rm -rf "$2"; mkdir -p "$2"
  if git --git-dir="$1" rev-parse HEAD >/dev/null 2>&1; then git --git-dir="$1" archive HEAD | tar -x -C "$2"
  elif git -C "$1" rev-parse HEAD >/dev/null 2>&1; then git -C "$1" archive HEAD | tar -x -C "$2"
  else cp -a "$1/." "$2/"; fi
}

log "Debian packages"
export DEBIAN_FRONTEND=noninteractive
need=()
for p in tmux telnet git build-essential cmake python3 unzip zip iproute2 libfmt-dev libcereal-dev \
         rapidjson-dev nlohmann-json3-dev libcpp-httplib-dev zlib1g-dev libncurses-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
[ ${#need[@]} -eq 0 ] || { apt-get update -qq && apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${need[@]}" >/dev/null; }
id "$BBS_USER" >/dev/null 2>&1 ||
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$BBS_USER"
mkdir -p "$OUT" "$RW_ROOT/state"

if phase build; then
: "${WWIV_SRC:?set WWIV_SRC}" "${MY_BASIC_SRC:?set MY_BASIC_SRC}"
log "WWIV: source, build (no vcpkg: -DCMAKE_TOOLCHAIN_FILE= ; no tests, no cryptlib SSH)"
src=$RW_ROOT/wwiv-src
unpack "$WWIV_SRC" "$src"
rm -rf "$src/deps/my_basic"; unpack "$MY_BASIC_SRC" "$src/deps/my_basic"
# Debian's cereal drops its bundled rapidjson, which WWIV includes by that path.
mkdir -p "$src/shim/cereal/external"; ln -sfn /usr/include/rapidjson "$src/shim/cereal/external/rapidjson"
(git --git-dir="$WWIV_SRC" log -1 --format='WWIV commit %H %cd' 2>/dev/null || true) | tee "$OUT/wwiv-version.txt"
cmake -S "$src" -B "$src/build" -DCMAKE_TOOLCHAIN_FILE= -DWWIV_BUILD_TESTS=OFF -DWWIV_SSH_CRYPTLIB=OFF \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="-I$src/shim" \
  -DCMAKE_CXX_STANDARD_LIBRARIES=-lcpp-httplib >"$OUT/wwiv-cmake.log" 2>&1
cmake --build "$src/build" -j8 >"$OUT/wwiv-build.log" 2>&1 || die "WWIV build failed: $OUT/wwiv-build.log"

fi

if phase bbs; then
src=$RW_ROOT/wwiv-src
log "WWIV: BBS in $BBS_DIR, wwivconfig --initialize, the sysop's account"
rm -rf "$BBS_DIR"; mkdir -p "$BBS_DIR"
b=$src/build
cp "$b/bbs/bbs" "$b/wwivconfig/wwivconfig" "$b/wwivd/wwivd" "$b/wwivutil/wwivutil" "$b"/release/*.zip "$BBS_DIR/"
(cd "$BBS_DIR" && unzip -n -q unix.zip)
chown -R "$BBS_USER": "$BBS_DIR"
S=${TMUX_PREFIX}-wwivconfig
tmux kill-session -t "$S" 2>/dev/null || true
tmux new-session -d -s "$S" -x 80 -y 25 \
  "cd $BBS_DIR && runuser -u $BBS_USER -- env TERM=xterm ./wwivconfig --initialize; echo INIT-EXIT=\$?; sleep 30"
wait_for "$S" 'INIT-EXIT=0' 60; tmux kill-session -t "$S"
tmux new-session -d -s "$S" -x 80 -y 25 \
  "cd $BBS_DIR && runuser -u $BBS_USER -- env TERM=xterm ./wwivconfig; echo CFG-EXIT=\$?; sleep 30"
wait_for "$S" 'create a sysop account' 20; keys "$S" y
wait_for "$S" 'Sysop Name' 5
text "$S" 'SAM SYSOP'; keys "$S" Enter; text "$S" 'Sam Sysop'; keys "$S" Enter
text "$S" 'SYSOP123'; keys "$S" Enter; text "$S" '555-555-5555'; keys "$S" Enter
keys "$S" Escape; wait_for "$S" 'Main Menu' 10; keys "$S" Q
wait_for "$S" 'CFG-EXIT=' 10; tmux kill-session -t "$S"

# wwivd: telnet on $RW_PORT, no SSH, no status HTTP, no DNS blocklists (no network).
python3 - "$BBS_DIR/data/wwivd.json" "$RW_PORT" <<'EOF'
import json, sys
p, port = sys.argv[1], int(sys.argv[2]); d = json.load(open(p)); w = d['wwivd']
w.update(telnet_port=port, ssh_port=-1, http_port=-1, do_beginday_event=False)
w['blocking'].update(use_dns_rbl=False, auto_blocklist=False, max_concurrent_sessions=5)
json.dump(d, open(p, 'w'), indent=4)
EOF

fi

if phase door; then
# The door as the guide installs it "With CMake" (prefix $CP_PREFIX instead of
# /usr/local; the programs' directory given to the BBS's user), the wrapper
# tools/hosts/door.sh unchanged in the prefix's bin/ (the guide's
# /usr/local/bin/), calpcfg once as the BBS's user: CALPRV.CFG's defaults.
# BUILD_FROM=<a build tree of the door> skips the clone and build.
rm -rf "$CP_PREFIX"
if [ -n "${BUILD_FROM:-}" ]; then
  build=$BUILD_FROM; proj=$(cd "$BUILD_FROM/.." && pwd)
else
  : "${PROJ_SRC:?set PROJ_SRC or BUILD_FROM}"
  log "the door: clone, install_deps.sh, cmake -S . -B build && cmake --build build"
  rm -rf "$RW_ROOT/proj"; git clone -q "$PROJ_SRC" "$RW_ROOT/proj"
  proj=$RW_ROOT/proj; build=$proj/build
  (cd "$proj" && tools/install_deps.sh >/dev/null && cmake -S . -B build >/dev/null &&
    cmake --build build -j8 >/dev/null)
fi
(git -C "$proj" log -1 --format='door commit %H %s' 2>/dev/null || true) | tee "$OUT/door-version.txt"
log "the door: cmake --install --prefix $CP_PREFIX; chown $BBS_USER: $CP_DIR; calpcfg once"
cmake --install "$build" --prefix "$CP_PREFIX" >/dev/null
chown "$BBS_USER": "$CP_DIR"                  # the guide: sudo chown BBSUSER: /usr/local/lib/callprover
install -m 755 "$proj/tools/hosts/door.sh" "$CP_PREFIX/bin/"   # the earlier guide's place; the chains use share/callprover/hosts/
S=${TMUX_PREFIX}-calpcfg
tmux kill-session -t "$S" 2>/dev/null || true
tmux new-session -d -s "$S" -x 80 -y 25 \
  "runuser -u $BBS_USER -- env TERM=xterm-256color LANG=C.UTF-8 $CP_PREFIX/bin/calpcfg; echo CALPCFG-EXIT=\$?; sleep 30"
wait_for "$S" 'does not exist' 10; keys "$S" Enter
keys "$S" M-x; sleep 1
screen "$S" | grep -q 'Save changes' && keys "$S" Enter
wait_for "$S" 'CALPCFG-EXIT=0' 10; tmux kill-session -t "$S"
[ -f "$CP_DIR/CALPRV.CFG" ] || die "calpcfg wrote no CALPRV.CFG"
fi

if phase chains; then
# The guide's recipe: the sysop's two auto-validation profiles (data/
# autoval.json, as wwivconfig > Auto-Validation Data writes it): #2
# "Verified" (SL 50, DSL 50), #3 "Failed the check" (AR P only: a profile can
# only add, see tools/hosts/wwiv-verdict.sh); and the chains ("online
# programs"), each the guide's command line as README.md writes it, with
# this install's paths ($CP_PREFIX for /usr, $BBS_DIR for /opt/wwiv) and the
# check line sim:... for /dev/ttyACM0: the installed door.sh with %R, the
# verdict program wwiv-verdict.sh with WWIV_DIR and the two profiles, PATH
# leading to the installed calprv. WWIV runs each command with /bin/sh -c;
# %H is the caller's socket.
#   1 telnet:%H, exec mode none, sim:BUSY      2 the same, sim:NO ANSWER
#   3 stdio and CALPRV_STDIO_SOCKET=%H, exec mode STDIO, sim:BUSY
#   4 the same, sim:NO ANSWER
python3 - "$BBS_DIR/data/autoval.json" <<'EOF'
import json, sys
p = sys.argv[1]; d = json.load(open(p))
for e in d['autoval']:
    if e['key'] == 2: e['value'].update(name='Verified', sl=50, dsl=50)
    if e['key'] == 3: e['value'].update(name='Failed the check', sl=0, dsl=0, ar=1 << 15)
json.dump(d, open(p, 'w'), indent=4)
EOF
python3 - "$BBS_DIR/data/chains.json" "$CP_PREFIX" "$BBS_DIR" "$here/../../../../README.md" <<'EOF'
import json, re, sys
p, pre, bbs, readme = sys.argv[1:]
# The guide's chain line as README.md writes it, this install's paths put in.
lines = [l.strip() for l in open(readme) if l.strip().startswith('/usr/bin/env PATH=/usr/local/bin')]
assert len(lines) == 1, f"the guide's WWIV chain line is not once in {readme}: {lines}"
guide = (lines[0].replace('PATH=/usr/local/bin:', f'PATH={pre}/bin:')
         .replace('/usr/share/callprover/', f'{pre}/share/callprover/')
         .replace('WWIV_DIR=/opt/wwiv ', f'WWIV_DIR={bbs} '))
assert 'FOSSIL_COM3=/dev/ttyACM0 ' in guide and 'FOSSIL_COM1=telnet:%H ' in guide, guide
def chain(stdio, reply, desc):
    cmd = guide.replace('FOSSIL_COM3=/dev/ttyACM0 ', f'FOSSIL_COM3={reply} ')
    if stdio:  # the guide: "FOSSIL_COM1=stdio CALPRV_STDIO_SOCKET=%H in place of FOSSIL_COM1=telnet:%H"
        cmd = cmd.replace('FOSSIL_COM1=telnet:%H ', 'FOSSIL_COM1=stdio CALPRV_STDIO_SOCKET=%H ')
    return {"filename": cmd, "description": desc, "exec_mode": "STDIO" if stdio else "none", "dir": "temp",
            "ansi": True, "local_only": False, "multi_user": True, "acs": "", "regby": [], "usage": 0,
            "local_console_cp437": False, "pause": False}
json.dump({"version": 1, "chains": [
    chain(False, "sim:BUSY", "Callprover telnet sim:BUSY"),
    chain(False, "'sim:NO ANSWER'", "Callprover telnet sim:NO ANSWER"),
    chain(True, "sim:BUSY", "Callprover stdio sim:BUSY"),
    chain(True, "'sim:NO ANSWER'", "Callprover stdio sim:NO ANSWER"),
]}, open(p, 'w'), indent=4)
print(guide)
EOF
chown -R "$BBS_USER": "$BBS_DIR"
rm -f "$RW_ROOT/state/users"
fi
log "installed; start with start.sh"
