#!/usr/bin/env bash
# The Debian package as a sysop gets it: built by cpack from the build tree,
# unpacked into a scratch root, and both programs run from there through
# their links on the PATH (so the programs must find CALPRV.CFG beside their
# real files): calpcfg creates CALPRV.CFG, the door checks a local caller
# against the simulated check modem and accepts him, and both manual pages
# render without a warning.
#
#   package_test.sh BUILD_DIR MKBBS
#
# Exits 77 (skipped) when dpkg-deb is not installed.
set -euo pipefail

build=$1
mkbbs=$2
scale=${CALPRV_TEST_TIMEOUT_SCALE:-1}

for tool in dpkg-deb; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed, so the Debian package cannot be unpacked"
    exit 77
  fi
done
for tool in cpack tmux man; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is not installed (tools/install_deps.sh)"; exit 1; }
done

# A short path: the programs' directory and CALPRV.LOG beside it must fit the
# 80 characters of the default LogFileName.
scratch=$(mktemp -d /tmp/calprv-pkg.XXXXXX)
tmux_sock="$scratch/tmux.sock"
cleanup() {
  tmux -S "$tmux_sock" kill-server 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*"
  exit 1
}

# Waits until `check` succeeds, for at most `seconds` (scaled); an upper
# bound for failure only.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds * scale))
  until "$@"; do
    if ((SECONDS >= deadline)); then
      echo "--- screen:"
      tmux -S "$tmux_sock" capture-pane -p -t test 2>/dev/null || true
      fail "no $what within $((seconds * scale)) s"
    fi
    sleep 0.1
  done
}
screen_has() { tmux -S "$tmux_sock" capture-pane -p -t test | grep -qF -- "$1"; }
exists() { [[ -e $1 ]]; }

# Runs a command in a fresh 80 x 25 terminal; its exit code lands in $scratch/rc.
run_in_terminal() {
  rm -f "$scratch/rc"
  printf 'set -g default-terminal screen\n' > "$scratch/tmux.conf"
  tmux -S "$tmux_sock" -f "$scratch/tmux.conf" new-session -d -s test -x 80 -y 25 \
    "$1; echo \$? > $scratch/rc.tmp; mv $scratch/rc.tmp $scratch/rc"
}
keys() { tmux -S "$tmux_sock" send-keys -t test "$@"; }

# --- build and unpack the package ------------------------------------------
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg" > "$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack -G DEB"; }
debs=("$scratch"/pkg/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
version=$(dpkg-deb -f "$deb" Version)
for field in Package Maintainer Description Depends; do
  [[ -n $(dpkg-deb -f "$deb" "$field") ]] || fail "the package has no $field"
done
dpkg-deb -f "$deb" Depends | grep -q libncursesw6 || fail "the package does not depend on libncursesw6"

home="$root/opt/callprover"
for program in calprv calpcfg; do
  [[ -x $home/$program && ! -L $home/$program ]] || fail "$home/$program is not the program file"
  [[ -L $root/usr/bin/$program ]] || fail "/usr/bin/$program is not a link"
  [[ $(readlink -f "$root/usr/bin/$program") == "$(readlink -f "$home/$program")" ]] ||
    fail "/usr/bin/$program does not lead to the program"
done
export PATH="$root/usr/bin:$PATH"

# --- --version and --help, through the links -------------------------------
for program in calprv calpcfg; do
  out=$(cd "$scratch" && $program --version </dev/null)
  [[ $out == "$program (Callprover) $version" ]] || fail "$program --version printed '$out', package $version"
  out=$(cd "$scratch" && $program --help </dev/null)
  grep -q "^Usage: $program" <<<"$out" || fail "$program --help printed no usage: $out"
  # The real-file rule: the text names CALPRV.CFG beside the real program.
  grep -qF "$home/CALPRV.CFG" <<<"$out" || fail "$program --help does not name $home/CALPRV.CFG: $out"
done
[[ ! -e $home/CALPRV.CFG && ! -e $home/CALPRV.LOG ]] || fail "--help or --version wrote a file"

# --- cmake --install: the same rules, the programs under the prefix ---------
stage="$scratch/stage"
DESTDIR="$stage" cmake --install "$build" --prefix /usr/local > "$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; fail "cmake --install"; }
[[ -f $stage/usr/local/share/man/man1/calprv.1.gz ]] || fail "cmake --install put no manual page in share/man/man1"
for program in calprv calpcfg; do
  link="$stage/usr/local/bin/$program"
  [[ -L $link ]] || fail "cmake --install made no link bin/$program"
  real=$(readlink -f "$link")
  [[ -x $real && $real == "$stage"/* ]] || fail "bin/$program leads to $real, outside the staged tree"
  "$link" --help </dev/null | grep -qF "$(dirname "$real")/CALPRV.CFG" || fail "staged $program --help names another CALPRV.CFG"
done
[[ $(dirname "$(readlink -f "$stage/usr/local/bin/calprv")") == $(dirname "$(readlink -f "$stage/usr/local/bin/calpcfg")") ]] ||
  fail "cmake --install put the programs into different directories"

# --- the manual pages -------------------------------------------------------
for page in calprv calpcfg; do
  file="$root/usr/share/man/man1/$page.1.gz"
  [[ -f $file ]] || fail "no manual page $file"
  warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null) || fail "man -l $page: $warnings"
  [[ -z $warnings ]] || fail "man -l $page warns: $warnings"
  MANWIDTH=80 man -l "$file" 2>/dev/null | grep -q "FILES" || fail "man -l $page renders no FILES section"
done

# --- calpcfg creates CALPRV.CFG beside its real file ------------------------
run_in_terminal "cd $scratch && calpcfg"
wait_for 30 "CALPRV.CFG notice" screen_has "CALPRV.CFG does not exist!"
keys Enter
wait_for 30 "new CALPRV.CFG" exists "$home/CALPRV.CFG"
keys M-x
wait_for 30 "end of calpcfg" exists "$scratch/rc"
[[ $(cat "$scratch/rc") == 0 ]] || fail "calpcfg ended with $(cat "$scratch/rc")"
[[ $(stat -c %s "$home/CALPRV.CFG") == 596 ]] || fail "CALPRV.CFG is not 596 bytes"
tmux -S "$tmux_sock" kill-server 2>/dev/null || true

# --- the demonstration: a local caller, the simulated modem answers BUSY ----
bbs="$scratch/bbs"
"$mkbbs" "$bbs" --sysop "Sam Sysop" --no-cfg > /dev/null
run_in_terminal "cd $bbs && RA=$bbs FOSSIL_COM3=sim:BUSY calprv -L"
wait_for 30 "consent question" screen_has "Do you wish to continue?"
keys y
wait_for 30 "country question" screen_has "Are you calling from within"
keys y
wait_for 30 "number entry" screen_has "Your telephone number :"
keys "01632 960731"
wait_for 30 "typed number" screen_has "01632 960731"
keys Enter
wait_for 30 "confirmation" screen_has "Did you enter your number correctly?"
keys y
wait_for 60 "end of the door" exists "$scratch/rc"
[[ $(cat "$scratch/rc") == 0 ]] || fail "calprv ended with $(cat "$scratch/rc")"

log="$home/CALPRV.LOG"
[[ -f $log ]] || fail "no activity log at $log"
tr -d '\r' < "$log" | grep -q "User Sam Sysop has been accepted" || { cat "$log"; fail "the caller was not accepted"; }
tr -d '\r' < "$log" | grep -q "Modem response = BUSY" || { cat "$log"; fail "no BUSY in the log"; }
echo "package $(basename "$deb"): installed and run from $root"
