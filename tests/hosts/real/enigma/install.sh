#!/usr/bin/env bash
# Installs the door (as the project's sysop's guide says: build, cmake --install,
# directory given to the BBS's user, calpcfg run once) and ENiGMA½ (from a
# snapshot of its repository) under $RW_ROOT, and adds the door to ENiGMA½'s
# doors menu as commands CPB, CPN, C32B, C32N. Run as root. Sources, each a git directory
# (bare or not) or a plain directory:
#   PROJ_SRC            the door's project repository
#   ENIGMA_SRC          NuSkooler/enigma-bbs
#   TELNET_SOCKET_SRC   NuSkooler/telnet-socket   (its npm release 0.2.6 is missing)
#   NODE_BUFFERS_SRC    NuSkooler/node-buffers    (a GitHub-only dependency)
# PHASES="door enigma enigma-config config" (default: all) picks the parts to
# (re)do: door (build/install the door, the wrappers, calpcfg once), enigma
# (work tree, npm), enigma-config (oputil.js config new), config (the door
# entries; restart ENiGMA½ afterwards). BUILD_FROM=<the door's build tree>
# installs from it instead of cloning and building; ENCODING and EXTRA_ENV:
# see the config phase.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
PHASES=${PHASES:-door enigma enigma-config module}
[ "$(id -u)" = 0 ] || die "run as root (apt-get, useradd, chown)"

# unpack SRC DEST: a work tree of SRC's HEAD in DEST
unpack() {
  rm -rf "$2"; mkdir -p "$2"
  if git --git-dir="$1" rev-parse HEAD >/dev/null 2>&1; then
    git --git-dir="$1" archive HEAD | tar -x -C "$2"
  elif git -C "$1" rev-parse HEAD >/dev/null 2>&1; then
    git -C "$1" archive HEAD | tar -x -C "$2"
  else
    cp -a "$1/." "$2/"
  fi
}

log "Debian packages"
export DEBIAN_FRONTEND=noninteractive
need=()
for p in tmux telnet git build-essential cmake pkg-config python3 make g++ libvips-dev bc; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
command -v node >/dev/null || need+=(nodejs npm libnode-dev)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq && apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
node_major=$(node -p 'process.versions.node.split(".")[0]')
[ "$node_major" -ge 20 ] || log "WARNING: node $(node --version); ENiGMA½ asks for 22, this test ran on 20"

id "$BBS_USER" >/dev/null 2>&1 ||
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$BBS_USER"
mkdir -p "$RW_ROOT" "$OUT" "$RW_ROOT/state"

if [[ " $PHASES " == *" door "* ]]; then
# The guide, "Building and installing" > "With CMake": build, cmake --install
# (here with --prefix $CP_PREFIX instead of /usr/local), the programs'
# directory given to the BBS's user; then "Starting the door from the BBS":
# tools/hosts/door.sh and tools/hosts/enigma-verdict.sh copied unchanged
# into the prefix's bin/ (the guide's /usr/local/bin/). BUILD_FROM=<a build
# tree of the same source> skips the clone and build.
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
log "the door: cmake --install --prefix $CP_PREFIX; chown $BBS_USER: $CP_DIR"
cmake --install "$build" --prefix "$CP_PREFIX" >/dev/null
"$CP_PREFIX/bin/calprv" --version | tee -a "$OUT/door-version.txt"
chown "$BBS_USER": "$CP_DIR"                  # the guide: sudo chown BBSUSER: /usr/local/lib/callprover
install -m 755 "$proj/tools/hosts/door.sh" "$proj/tools/hosts/enigma-verdict.sh" "$CP_PREFIX/bin/"

log "calpcfg once, as $BBS_USER, in an 80x25 UTF-8 terminal: CALPRV.CFG with its default values"
S=${TMUX_PREFIX}-calpcfg
tmux kill-session -t "$S" 2>/dev/null || true
tmux new-session -d -s "$S" -x 80 -y 25 \
  "runuser -u $BBS_USER -- env TERM=xterm-256color LANG=C.UTF-8 $CP_PREFIX/bin/calpcfg; echo CALPCFG-EXIT=\$?; sleep 30"
wait_for "$S" 'does not exist' 10; snap "$S" "$OUT/calpcfg-first.txt"; keys "$S" Enter
keys "$S" M-s; keys "$S" Down; keys "$S" Enter               # Settings > Failure: look only
wait_for "$S" 'Failure Settings' 5; snap "$S" "$OUT/calpcfg-failure.txt"; keys "$S" Escape
keys "$S" M-x; sleep 1
screen "$S" | grep -q 'Save changes' && keys "$S" Enter
wait_for "$S" 'CALPCFG-EXIT=0' 10
tmux kill-session -t "$S"
[ -f "$CP_DIR/CALPRV.CFG" ] || die "calpcfg wrote no CALPRV.CFG"
fi

if [[ " $PHASES " == *" enigma "* ]]; then
: "${ENIGMA_SRC:?set ENIGMA_SRC}" "${TELNET_SOCKET_SRC:?set TELNET_SOCKET_SRC}" "${NODE_BUFFERS_SRC:?set NODE_BUFFERS_SRC}"

log "ENiGMA½: work tree, npm packages (no network but the npm registry), native modules"
unpack "$ENIGMA_SRC" "$ENIGMA_DIR"
unpack "$TELNET_SOCKET_SRC" "$RW_ROOT/deps/telnet-socket"
unpack "$NODE_BUFFERS_SRC" "$RW_ROOT/deps/node-buffers"
(cd "$ENIGMA_DIR" && git --git-dir="$ENIGMA_SRC" log -1 --format='ENiGMA½ commit %H %cd' 2>/dev/null || true) |
  tee "$OUT/enigma-version.txt"
node -p '"package.json version " + require(process.argv[1]).version' "$ENIGMA_DIR/package.json" | tee -a "$OUT/enigma-version.txt"
node - "$ENIGMA_DIR" "$RW_ROOT/deps" <<'EOF'
const fs = require('fs'), [dir, deps] = process.argv.slice(2);
const ts = deps + '/telnet-socket/package.json', t = JSON.parse(fs.readFileSync(ts));
t.dependencies.buffers = 'file:../node-buffers';          // was github:NuSkooler/node-buffers
t.dependencies['binary-parser'] = '^2.3.0';
fs.writeFileSync(ts, JSON.stringify(t, null, 2));
const pj = dir + '/package.json', p = JSON.parse(fs.readFileSync(pj));
p.dependencies['telnet-socket'] = 'file:../deps/telnet-socket';   // 0.2.6 is not on the registry
p.dependencies['fatfs-volume-driver'] = '0.0.4';                  // 0.0.5 is not on the registry
fs.writeFileSync(pj, JSON.stringify(p, null, 4));
// Let npm resolve these three afresh instead of from the lock file's pins.
const lj = dir + '/package-lock.json', l = JSON.parse(fs.readFileSync(lj));
for (const k of ['node_modules/telnet-socket', 'node_modules/buffers', 'node_modules/fatfs-volume-driver'])
    delete l.packages[k];
fs.writeFileSync(lj, JSON.stringify(l, null, 4));
EOF
nodedir=${NODEDIR:-$(dirname "$(dirname "$(readlink -f "$(command -v node)")")")}
[ -f "$nodedir/include/node/common.gypi" ] || die "no node headers in $nodedir/include/node (set NODEDIR)"
(cd "$ENIGMA_DIR" &&
  npm install --omit=dev --ignore-scripts --install-links --no-audit --no-fund >"$OUT/npm-install.log" 2>&1 &&
  for m in better-sqlite3 node-pty sharp cpu-features ssh2 dtrace-provider; do   # one at a time:
    [ -d "node_modules/$m" ] || continue                  # in one npm rebuild, node-gyp raced
    npm_config_nodedir=$nodedir npm_config_build_from_source=true \
      npm rebuild "$m" >>"$OUT/npm-rebuild.log" 2>&1 || exit 1   # over build/node_gyp_bins
  done &&
  node -e "require('better-sqlite3'); require('node-pty'); require('telnet-socket')") ||
  die "npm failed: see $OUT/npm-install.log and $OUT/npm-rebuild.log"
chown -R "$BBS_USER": "$ENIGMA_DIR" "$RW_ROOT/deps"
fi

if [[ " $PHASES " == *" enigma-config "* ]]; then

log "ENiGMA½: oputil.js config new (as $BBS_USER), then telnet on 127.0.0.1:$RW_PORT and the door"
S=${TMUX_PREFIX}-oputil
tmux kill-session -t "$S" 2>/dev/null || true
tmux new-session -d -s "$S" -x 100 -y 30 \
  "cd $ENIGMA_DIR && runuser -u $BBS_USER -- node oputil.js config new; echo OPUTIL-EXIT=\$?; sleep 30"
wait_for "$S" 'Create a new configuration' 30; keys "$S" y; keys "$S" Enter
wait_for "$S" 'Configuration path' 5; keys "$S" Enter
wait_for "$S" 'BBS name' 5; text "$S" 'Callprover Test BBS'; keys "$S" Enter
for q in 'First message conference' 'Conference description' 'First area' 'Area description'; do
  wait_for "$S" "$q" 5; keys "$S" Enter
done
wait_for "$S" 'Logging level' 5; keys "$S" Down; keys "$S" Enter      # Debug
wait_for "$S" 'OPUTIL-EXIT=0' 15
tmux kill-session -t "$S"
rm -f "$RW_ROOT/state/sysop"
fi

if [[ " $PHASES " == *" config "* ]]; then
# The guide's ENiGMA½ entry, its paths moved to this install: cmd the wrapper,
# args dropFilePath and userName, io stdio, env PATH, FOSSIL_COM1=stdio, the
# check line, CALPRV_SYSOP, CALPRV_ON_VERDICT the lock wrapper, ENIGMA_DIR,
# NODE. One deviation: CALPRV (the wrapper's door, default /usr/bin/calprv,
# the package's path) names the cmake-installed door. One entry per check
# line reply and drop file type: CPB/CPN (DOOR.SYS, sim:BUSY / sim:NO ANSWER),
# C32B/C32N (DOOR32.SYS). EXTRA_ENV='{"K":"V"}' adds settings to every entry;
# ENCODING=utf8 sets the entries' encoding (the guide leaves it at cp437).
extra=${EXTRA_ENV:-}; [ -n "$extra" ] || extra='{}'
spec=$(node - "$CP_PREFIX" "$ENIGMA_DIR" "$(command -v node)" "$extra" "${ENCODING:-}" <<'EOF'
const [prefix, enigma, node, extra, encoding] = process.argv.slice(2);
const entries = [];
for (const [drop, tag] of [['DOOR', 'CP'], ['DOOR32', 'C32']])
  for (const [reply, r] of [['BUSY', 'B'], ['NO ANSWER', 'N']]) {
    const config = {
      name: 'Callprover',
      dropFileType: drop,
      cmd: `${prefix}/bin/door.sh`,
      args: ['{dropFilePath}', '{userName}'],
      io: 'stdio',
      env: Object.assign({
        PATH: '/usr/local/bin:/usr/bin:/bin',
        FOSSIL_COM1: 'stdio',
        FOSSIL_COM3: `sim:${reply}`,
        CALPRV_SYSOP: 'Sam Sysop',
        CALPRV_ON_VERDICT: `${prefix}/bin/enigma-verdict.sh`,
        ENIGMA_DIR: enigma,
        NODE: node,
        CALPRV: `${prefix}/bin/calprv`,
      }, JSON.parse(extra)),
    };
    if (encoding) config.encoding = encoding;
    entries.push({ command: tag + r, menu: `doorCallprover${tag}${r}`, config });
  }
console.log(JSON.stringify({ entries }));
EOF
)
runuser -u "$BBS_USER" -- node "$here/configure.js" "$ENIGMA_DIR" "$RW_PORT" "$spec"
fi

if [[ " $PHASES " == *" module "* ]]; then
# The guide's recipe for the Callprover module as README.md writes it: its
# two lines that copy the module into mods/callprover/ and its menu entry
# and doors-menu command, taken from the guide's code blocks (guide_entry.js)
# with $ENIGMA_DIR, $BBS_USER and $CP_PREFIX put in for /opt/enigma-bbs,
# BBSUSER and /usr, the check line sim:... for /dev/ttyACM0. One entry per
# check line reply, drop file and onDecline: MB/MN (DOOR.SYS, sim:BUSY /
# sim:NO ANSWER), M32B/M32N (DOOR32.SYS), MDS (DOOR.SYS, onDecline: stay).
# Restart ENiGMA½ afterwards.
readme=$here/../../../../README.md
grep -E '^  sudo -u BBSUSER (mkdir|cp) .*mods/callprover' "$readme" |
  sed -e "s|sudo -u BBSUSER|runuser -u $BBS_USER --|" -e "s|/opt/enigma-bbs|$ENIGMA_DIR|g" \
      -e "s|/usr/share/callprover/|$CP_PREFIX/share/callprover/|g" > "$RW_ROOT/state/guide-module.sh"
[ "$(wc -l < "$RW_ROOT/state/guide-module.sh")" = 2 ] || die "the guide's two module lines are not in $readme"
cat "$RW_ROOT/state/guide-module.sh"; bash -e "$RW_ROOT/state/guide-module.sh"
entries=()
for e in "MB BUSY logoff DOOR" "MN NO_ANSWER logoff DOOR" "M32B BUSY logoff DOOR32" \
         "M32N NO_ANSWER logoff DOOR32" "MDS BUSY stay DOOR"; do
  read -r cmd reply decline drop <<<"$e"
  entries+=("$(node "$here/guide_entry.js" "$readme" "$ENIGMA_DIR" "$CP_PREFIX" "$cmd" "${reply/_/ }" "$decline" "$drop")")
done
spec=$(node -e 'console.log(JSON.stringify({entries: process.argv.slice(1).flatMap(a => JSON.parse(a).entries)}))' "${entries[@]}")
runuser -u "$BBS_USER" -- node "$here/configure.js" "$ENIGMA_DIR" "$RW_PORT" "$spec"
fi
log "installed; start with start.sh"
