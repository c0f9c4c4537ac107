#!/usr/bin/env bash
# The Debian package as a sysop gets it, installed into a throwaway root of
# this test's own: a mount namespace with private overlays of /usr, /etc,
# /var, /opt, /tmp and /root on a tmpfs, in a PID namespace of its own, so
# that nothing it installs, adds or starts (the package, its group, the
# test user, tmux, the door) reaches the system or outlives the test, even
# when it is killed; an install of the system's own is left untouched.
#
#  - built by tools/build_package.sh as the target deb_package of the build
#    (a build tree of its own: the home /var/lib/callprover, no test hooks,
#    Debian's hardening flags), checked by lintian (no error, no warning,
#    every note explained below);
#  - installed with apt; as a member of the callprover group (umask 077),
#    calpcfg creates CALPRV.CFG in a session driven by keys and the door
#    accepts a local caller against the simulated check modem (sim:BUSY),
#    both files writable by the group; the logrotate rule rotates a log in
#    /var/log/callprover; the member can neither replace nor write either
#    program;
#  - purged, then installed over a package of the old /opt/callprover
#    layout with CALPRV.CFG and CALPRV.NUM in it: both are moved byte for
#    byte, once, and the sysop is told; removed (the files stay), purged
#    (files, directories and group gone).
#
# Also: the plain build's `cmake --install` (no home of its own: the programs
# side by side with links in bin/), and the manual pages.
#
#   package_test.sh SOURCE_DIR BUILD_DIR MKBBS DEB_DIR
#
# Exits 77 (skipped) when not run as root, when dpkg or apt is missing, when
# the build made no package (no dpkg-buildflags), or when no throwaway root
# can be made here: it never installs into the system itself.
set -euo pipefail

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*"
  exit 1
}

# The overlaid directories: everything dpkg, apt, adduser, logrotate and
# the test write.
overlaid=(/usr /etc /var /opt /tmp /root)

if [[ ${1:-} != --in-throwaway-root ]]; then
  [[ $(id -u) -eq 0 ]] || skip "the package test installs into a throwaway root of its own and needs root for it"
  for tool in dpkg-deb apt-get unshare mount; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  for dir in "${overlaid[@]}"; do
    [[ -d $dir && ! -L $dir ]] || skip "$dir is no directory of its own: no throwaway root over it"
  done
  unshare --mount --pid --fork --mount-proc --propagation private true 2>/dev/null ||
    skip "no mount and PID namespace can be made here (unshare refused): no throwaway root"
  # --kill-child: when this test is killed, the namespace's first process
  # dies with it, and the kernel ends every process left in the namespace.
  exec unshare --mount --pid --fork --kill-child --mount-proc --propagation private -- "$0" --in-throwaway-root "$@"
fi
shift

src=$(readlink -f "$1")
build=$(readlink -f "$2")
mkbbs=$(readlink -f "$3")
pkgout=$(readlink -f "$4")
scale=${CALPRV_TEST_TIMEOUT_SCALE:-1}

# --- the throwaway root -------------------------------------------------------
# The overlays' upper layers live on a tmpfs that only this namespace sees.
layers="$build/package-root"
mkdir -p "$layers"
mount -t tmpfs -o mode=700 calprv-package-root "$layers" || skip "no tmpfs can be mounted here: no throwaway root"
# The layers are named from inside the tmpfs: once /tmp is overlaid, a path
# through it (a build tree under /tmp) no longer leads there.
cd "$layers"
for dir in "${overlaid[@]}"; do
  layer=${dir#/}
  mkdir -p "$layer/upper" "$layer/work"
  chmod --reference="$dir" "$layer/upper"
  chown --reference="$dir" "$layer/upper"
  mount -t overlay calprv-package-root -o "lowerdir=$dir,upperdir=$layer/upper,workdir=$layer/work" "$dir" ||
    skip "no overlay can be mounted over $dir here: no throwaway root"
done
# dpkg's database is a copy of its own: the system's may change while the
# test runs (an apt-get beside it), and an overlay must not see its lower
# layer change under it.
cp -a /var/lib/dpkg dpkg
mount --bind dpkg /var/lib/dpkg
cd /
echo "a throwaway root: $(printf '%s ' "${overlaid[@]}")overlaid in a namespace of this test's own"

for tool in dpkg-buildflags cpack lintian logrotate tmux man setpriv useradd cmp od; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (tools/install_deps.sh)"
done

member=calprv-pkgtest
home=/var/lib/callprover
logdir=/var/log/callprover
old=/opt/callprover
apt_opts=(-y -q -o DPkg::Lock::Timeout=600)
export DEBIAN_FRONTEND=noninteractive

installed() { [[ $(dpkg-query -W -f='${Status}' callprover 2>/dev/null) == "install ok installed" ]]; }
known() { dpkg-query -W callprover >/dev/null 2>&1 && [[ $(dpkg-query -W -f='${Status}' callprover) != *not-installed ]]; }

# What the system holds of its own is taken away in this root alone.
if known || [[ -e $old ]] || getent group callprover >/dev/null || getent passwd "$member" >/dev/null; then
  echo "this system has a callprover package, $old, a callprover group or a user $member:" \
    "removed in the throwaway root only, the system's own are untouched"
  if known; then apt-get purge "${apt_opts[@]}" callprover >/dev/null 2>&1 || dpkg --purge callprover >/dev/null; fi
  dpkg-statoverride --remove "$old" >/dev/null 2>&1 || true
  rm -rf "$old" "$home" "$logdir"
  if getent passwd "$member" >/dev/null; then userdel "$member"; fi
  if getent group "$member" >/dev/null; then groupdel "$member"; fi
  if getent group callprover >/dev/null; then groupdel callprover; fi
fi

scratch=$(mktemp -d /tmp/calprv-pkg.XXXXXX)
chmod 755 "$scratch"
tmux_sock="$scratch/tmux.sock"
cleanup() {
  tmux -S "$tmux_sock" kill-server 2>/dev/null || true
}
trap cleanup EXIT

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

# Runs a command as root in a fresh 80 x 25 terminal; its exit code lands
# in $scratch/rc.
run_in_terminal() {
  rm -f "$scratch/rc"
  tmux -S "$tmux_sock" kill-server 2>/dev/null || true
  printf 'set -g default-terminal screen\n' > "$scratch/tmux.conf"
  tmux -S "$tmux_sock" -f "$scratch/tmux.conf" new-session -d -s test -x 80 -y 25 \
    "$1; echo \$? > $scratch/rc.tmp; mv $scratch/rc.tmp $scratch/rc"
}
keys() { tmux -S "$tmux_sock" send-keys -t test "$@"; }
# The command line that runs the rest of it as the group's member, with
# the umask that would keep a file from everybody else.
as_member_cmd="umask 077; exec setpriv --reuid=$member --regid=$member --init-groups --"
as_member() { (umask 077 && exec setpriv --reuid="$member" --regid="$member" --init-groups -- "$@"); }

# "owner:group mode" of a file.
owner_mode() { stat -c '%U:%G %a' "$1"; }

# --- the package --------------------------------------------------------------
[[ -d $pkgout ]] || skip "the build made no package in $pkgout (dpkg-buildflags missing when it was configured)"
debs=("$pkgout"/callprover_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "no single package: ${debs[*]}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
upstream=${version%-*}
[[ $version == "$upstream"-* ]] || fail "version $version has no Debian revision"
for field in Package Maintainer Description Depends Section Priority; do
  [[ -n $(dpkg-deb -f "$deb" "$field") ]] || fail "the package has no $field"
done
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ $maintainer =~ ^[^\<]+\ \<[^@\>]+@[a-z0-9.-]+\.[a-z]+\>$ && $maintainer != *localhost* ]] ||
  fail "the maintainer is no real address: $maintainer"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in adduser libncursesw6; do
  grep -qw "$dep" <<<"$depends" || fail "the package does not depend on $dep: $depends"
done
dpkg-deb -e "$deb" "$scratch/control"
grep -qx /etc/logrotate.d/callprover "$scratch/control/conffiles" || fail "the logrotate rule is no conffile"
# Nothing under /opt, no link; everything root's; the programs written by
# root alone.
contents=$(dpkg-deb -c "$deb")
! grep -q ' \./opt' <<<"$contents" || fail "the package still ships /opt: $contents"
! grep -q '^l' <<<"$contents" || fail "the package ships links: $contents"
! grep -v ' root/root ' <<<"$contents" | grep -q . || fail "a file of the package is not root's: $contents"
for program in calprv calpcfg; do
  grep -qE "^-rwxr-xr-x root/root .* \./usr/bin/$program$" <<<"$contents" || fail "/usr/bin/$program is no root-only program file"
done
for doc in copyright changelog.Debian.gz README.md.gz hosts/README.md.gz; do
  grep -q "\./usr/share/doc/callprover/$doc$" <<<"$contents" || fail "no /usr/share/doc/callprover/$doc"
done
# The hosts' wrapper, verdict programs and ENiGMA½ module.
for program in door.sh enigma-verdict.sh wwiv-verdict.sh; do
  grep -qE "^-rwxr-xr-x root/root .* \./usr/share/callprover/hosts/$program$" <<<"$contents" ||
    fail "no program /usr/share/callprover/hosts/$program"
done
grep -qE "^-rw-r--r-- root/root .* \./usr/share/callprover/hosts/enigma/callprover.js$" <<<"$contents" ||
  fail "no /usr/share/callprover/hosts/enigma/callprover.js"
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
zcat "$root/usr/share/doc/callprover/changelog.Debian.gz" | head -n 1 | grep -qF "callprover ($version)" ||
  fail "the changelog's top entry is not $version"
head -n 1 "$root/usr/share/doc/callprover/copyright" |
  grep -qF "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" || fail "the copyright file is not DEP-5"

# --- lintian ------------------------------------------------------------------
# Notes that may stay, each with its reason, by the whole of their text:
declare -A accepted_notes=(
  ["spelling-error-in-binary withThe with the [usr/bin/calpcfg]"]="no text of the program reads so: the \
compiler builds the status line's hints with instructions that store them eight bytes at a time, and \
the strings of the binary that lintian reads run the end of one hint (\"...international calls with\") \
into the next (\"The name of your country...\")"
  ["spelling-error-in-binary replys replies [usr/bin/calpcfg]"]="no text of the program reads so: as above, \
the hints stored eight bytes at a time run the end of one (\"...with a fixed reply\") into a piece of the \
next (\"s any other binding...\")"
)
lintian -I --pedantic --tag-display-limit 0 "$deb" > "$scratch/lintian.log" 2>/dev/null || true
errors=$(grep -c '^E: ' "$scratch/lintian.log" || true)
warnings=$(grep -c '^W: ' "$scratch/lintian.log" || true)
((errors == 0 && warnings == 0)) || { cat "$scratch/lintian.log"; fail "lintian: $errors errors, $warnings warnings"; }
while read -r kind _ note; do
  [[ $kind == I: || $kind == P: ]] || continue
  [[ -n ${accepted_notes[$note]:-} ]] || { cat "$scratch/lintian.log"; fail "lintian note '$note' is not explained"; }
  echo "lintian note '$note' stays: ${accepted_notes[$note]}"
done < "$scratch/lintian.log"
echo "lintian: 0 errors, 0 warnings, $(grep -c '^[IP]: ' "$scratch/lintian.log" || true) notes"

# --- the manual pages ---------------------------------------------------------
for page in calprv calpcfg; do
  file="$root/usr/share/man/man1/$page.1.gz"
  [[ -f $file ]] || fail "no manual page $file"
  warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null) || fail "man -l $page: $warnings"
  [[ -z $warnings ]] || fail "man -l $page warns: $warnings"
  MANWIDTH=80 man -l "$file" 2>/dev/null | grep -q "FILES" || fail "man -l $page renders no FILES section"
done

# --- cmake --install of the plain build: the programs side by side ------------
stage="$scratch/stage"
DESTDIR="$stage" cmake --install "$build" --prefix /usr/local > "$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; fail "cmake --install"; }
[[ -f $stage/usr/local/share/man/man1/calprv.1.gz ]] || fail "cmake --install put no manual page in share/man/man1"
for program in calprv calpcfg; do
  link="$stage/usr/local/bin/$program"
  [[ -L $link ]] || fail "cmake --install made no link bin/$program"
  real=$(readlink -f "$link")
  [[ -x $real && $real == "$stage/usr/local/lib/callprover/$program" ]] || fail "bin/$program leads to $real"
  (cd "$scratch" && env -u CALPRV_HOME "$link" --help </dev/null) | grep -qF "$(dirname "$real")/CALPRV.CFG" ||
    fail "staged $program --help names another CALPRV.CFG"
done
# The staged wrapper finds the staged door beside it when the PATH has none.
hosts="$stage/usr/local/share/callprover/hosts"
[[ -x $hosts/door.sh && -f $hosts/enigma/callprover.js ]] || fail "cmake --install put no host files in share/callprover/hosts"
(cd "$scratch" && env -u CALPRV PATH=/nonexistent /bin/sh -x "$hosts/door.sh" "$scratch" </dev/null 2>&1) |
  grep -qxF "+ exec $hosts/../../../bin/calprv" || fail "the staged door.sh did not start the staged door"

# --- installed ----------------------------------------------------------------
apt-get install "${apt_opts[@]}" "$deb" > "$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log"; fail "apt-get install $deb"; }
installed || fail "callprover is not installed"
getent group callprover >/dev/null || fail "no group callprover"
for dir in "$home" "$logdir"; do
  [[ $(owner_mode "$dir") == "root:callprover 2775" ]] || fail "$dir is $(owner_mode "$dir"), not root:callprover 2775"
done
[[ ! -e $old ]] || fail "$old exists after a fresh install"
for program in calprv calpcfg; do
  path=/usr/bin/$program
  [[ -f $path && ! -L $path && $(owner_mode "$path") == "root:root 755" ]] || fail "$path is $(owner_mode "$path")"
  out=$(cd "$scratch" && env -u CALPRV_HOME $program --version </dev/null)
  [[ $out == "$program (Callprover) $upstream" ]] || fail "$program --version printed '$out', package $version"
  out=$(cd "$scratch" && env -u CALPRV_HOME $program --help </dev/null)
  grep -qF "$home/CALPRV.CFG" <<<"$out" || fail "$program --help does not name $home/CALPRV.CFG: $out"
done
[[ -z $(ls -A "$home") ]] || fail "--help or --version wrote into $home"

useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$member"
adduser --quiet "$member" callprover

# --- calpcfg as a member of the group: CALPRV.CFG in the home ------------------
run_in_terminal "cd $scratch && env -u CALPRV_HOME HOME=$scratch sh -c '$as_member_cmd calpcfg'"
wait_for 30 "CALPRV.CFG notice" screen_has "CALPRV.CFG does not exist!"
keys Enter
wait_for 30 "new CALPRV.CFG" exists "$home/CALPRV.CFG"
keys M-x
wait_for 30 "end of calpcfg" exists "$scratch/rc"
[[ $(cat "$scratch/rc") == 0 ]] || fail "calpcfg ended with $(cat "$scratch/rc")"
cfg="$home/CALPRV.CFG"
[[ $(stat -c %s "$cfg") == 596 ]] || fail "CALPRV.CFG is not 596 bytes"
[[ $(owner_mode "$cfg") == "$member:callprover 660" ]] || fail "CALPRV.CFG is $(owner_mode "$cfg"), not group-writable"
log_name=$(dd if="$cfg" bs=1 skip=516 count="$(od -An -tu1 -j515 -N1 "$cfg" | tr -d " ")" 2>/dev/null)
[[ $log_name == "$home/CALPRV.LOG" ]] || fail "the default log is $log_name"

# --- the door as that member: a local caller, the simulated modem says BUSY ----
# The package honours no test hook: a fixed clock does not reach the log.
bbs="$scratch/bbs"
"$mkbbs" "$bbs" --sysop "Sam Sysop" --no-cfg > /dev/null
chown -R "$member:" "$bbs"
run_in_terminal "cd $bbs && env -u CALPRV_HOME RA=$bbs FOSSIL_COM3=sim:BUSY CALPRV_TEST_CLOCK='2001-02-03 04:05:06' sh -c '$as_member_cmd calprv -L'"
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
! grep -q "03-Feb 04:05:06" "$log" || { cat "$log"; fail "the packaged door honours CALPRV_TEST_CLOCK"; }
[[ $(owner_mode "$log") == "$member:callprover 660" ]] || fail "the log is $(owner_mode "$log"), not group-writable"

# --- the logrotate rule, for a log in /var/log/callprover ---------------------
# Rotated as root in the group's directory (which logrotate refuses without
# its su line), the new log the group's to write.
as_member sh -c "cat '$log' > '$logdir/CALPRV.LOG'"
logrotate -f -s "$scratch/logrotate.state" /etc/logrotate.d/callprover > "$scratch/logrotate.log" 2>&1 ||
  { cat "$scratch/logrotate.log"; fail "logrotate with the package's rule"; }
cmp -s "$log" "$logdir/CALPRV.LOG.1" || fail "logrotate did not rotate $logdir/CALPRV.LOG"
[[ $(owner_mode "$logdir/CALPRV.LOG") == "root:callprover 664" && ! -s $logdir/CALPRV.LOG ]] ||
  fail "the new log is $(owner_mode "$logdir/CALPRV.LOG")"

# --- the member cannot touch the programs --------------------------------------
for program in calprv calpcfg; do
  path=/usr/bin/$program
  cp "$path" "$scratch/own-$program"
  chown "$member:" "$scratch/own-$program"
  ! as_member mv -f "$scratch/own-$program" "$path" 2>/dev/null || fail "the member replaced $path"
  ! as_member sh -c ": >> $path" 2>/dev/null || fail "the member may write $path"
  ! as_member rm -f "$path" 2>/dev/null || fail "the member removed $path"
  ! as_member ln -sf /bin/true "$path" 2>/dev/null || fail "the member linked over $path"
  cmp -s "$path" "$root/usr/bin/$program" || fail "$path changed"
done
verify=$(dpkg --verify callprover 2>&1) || fail "dpkg --verify: $verify"
[[ -z $verify ]] || fail "dpkg --verify: $verify"
cp "$cfg" "$scratch/made.cfg"

# --- purged: nothing stays ------------------------------------------------------
check_purged() {
  ! known || fail "callprover is still known to dpkg after the purge"
  for path in "$home" "$logdir" /etc/logrotate.d/callprover /usr/bin/calprv /usr/bin/calpcfg; do
    [[ ! -e $path ]] || fail "$path is left after the purge"
  done
  ! getent group callprover >/dev/null || fail "the group callprover is left after the purge"
}
apt-get purge "${apt_opts[@]}" callprover > "$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log"; fail "apt-get purge"; }
check_purged

# --- an install of the old layout, the sysop's files in /opt/callprover --------
pkgold="$scratch/old"
mkdir -p "$pkgold/DEBIAN" "$pkgold$old" "$pkgold/usr/bin"
for program in calprv calpcfg; do
  install -m 755 "$root/usr/bin/$program" "$pkgold$old/$program"
  ln -s "../../opt/callprover/$program" "$pkgold/usr/bin/$program"
done
cat > "$pkgold/DEBIAN/control" <<EOF
Package: callprover
Version: $upstream
Architecture: $(dpkg-deb -f "$deb" Architecture)
Maintainer: Callprover maintainers <callprover@localhost>
Section: comm
Priority: optional
Description: caller telephone number check door for dial-up BBSes
 The layout of the first package: everything in /opt/callprover.
EOF
dpkg-deb --root-owner-group -Zgzip --build "$pkgold" "$scratch/callprover_old.deb" > /dev/null
dpkg -i "$scratch/callprover_old.deb" > "$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg -i the old layout"; }
# As the old guide had it: the directory given to the BBS user.
dpkg-statoverride --update --add "$member" "$member" 0755 "$old"
# A CALPRV.CFG of that layout (the log beside the programs), CALPRV.NUM
# with DOS line ends and a Ctrl-Z, and a log; all the BBS user's.
old_log="$old/CALPRV.LOG"
{
  head -c 515 "$scratch/made.cfg"
  printf "\\$(printf %03o ${#old_log})%s" "$old_log"
  head -c $((80 - ${#old_log})) /dev/zero
} > "$old/CALPRV.CFG"
[[ $(stat -c %s "$old/CALPRV.CFG") == 596 ]] || fail "the old CALPRV.CFG is not 596 bytes"
printf '0163296*\r\n01632 960999\r\n\032' > "$old/CALPRV.NUM"
printf '> 01-Dec 10:00:00      Callprover activated\r\n' > "$old_log"
chown "$member:" "$old"/CALPRV.*
chmod 644 "$old"/CALPRV.*
for f in CALPRV.CFG CALPRV.NUM; do cp -p "$old/$f" "$scratch/old-$f"; done

apt-get install "${apt_opts[@]}" "$deb" > "$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log"; fail "apt-get install over $old"; }
installed && [[ $(dpkg-query -W -f='${Version}' callprover) == "$version" ]] || fail "the upgrade to $version did not happen"
echo "--- what the upgrade told the sysop:"
grep "^callprover:" "$scratch/apt.log" || true
for f in CALPRV.CFG CALPRV.NUM; do
  grep -qF "callprover: moved $old/$f to $home/$f (unchanged)" "$scratch/apt.log" ||
    { cat "$scratch/apt.log"; fail "the upgrade does not say that it moved $f"; }
  cmp "$scratch/old-$f" "$home/$f" || fail "$f changed in the move"
  [[ ! -e $old/$f ]] || fail "$old/$f is still there"
  [[ $(stat -c '%U:%G' "$home/$f") == "$member:callprover" && $(stat -c %A "$home/$f") == -rw-rw-* ]] ||
    fail "the moved $f is $(owner_mode "$home/$f"), not the group's to write"
done
grep -qF "callprover: CALPRV.CFG still names the log $old_log" "$scratch/apt.log" ||
  { cat "$scratch/apt.log"; fail "the upgrade does not tell that LogFileName points into $old"; }
grep -qF "callprover: removed the dpkg-statoverride of $old" "$scratch/apt.log" ||
  { cat "$scratch/apt.log"; fail "the upgrade does not remove the old statoverride"; }
! dpkg-statoverride --list "$old" >/dev/null || fail "the statoverride of $old is left"
[[ $(ls -A "$old") == CALPRV.LOG ]] || fail "$old holds $(ls -A "$old"), not the sysop's log alone"
for program in calprv calpcfg; do
  [[ -f /usr/bin/$program && ! -L /usr/bin/$program ]] || fail "/usr/bin/$program is not the program file after the upgrade"
done
[[ $(owner_mode "$home") == "root:callprover 2775" ]] || fail "$home is $(owner_mode "$home") after the upgrade"
# Once: a second configuration moves nothing and changes nothing.
apt-get install "${apt_opts[@]}" --reinstall "$deb" > "$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log"; fail "apt-get install --reinstall"; }
! grep -q "callprover: moved" "$scratch/apt.log" || { cat "$scratch/apt.log"; fail "a reinstall moved files again"; }
for f in CALPRV.CFG CALPRV.NUM; do cmp "$scratch/old-$f" "$home/$f" || fail "a reinstall changed $f"; done
# The old directory is the BBS user's: a link of theirs there is not
# followed, so no file they may not read is copied into the group's home.
secret="$scratch/secret"
printf 'root alone\n' > "$secret"
chmod 600 "$secret"
adduser --quiet "$member" callprover
as_member rm -f "$home/CALPRV.NUM"
as_member ln -s "$secret" "$old/CALPRV.NUM"
apt-get install "${apt_opts[@]}" --reinstall "$deb" > "$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log"; fail "apt-get install --reinstall"; }
[[ ! -e $home/CALPRV.NUM && ! -L $home/CALPRV.NUM ]] || fail "a reinstall copied the member's link $old/CALPRV.NUM into $home"
[[ $(ls -A "$home") != *callprover* && $(ls -A /var/lib) != *callprover.* ]] || fail "the reinstall left a work file: $(ls -A "$home" /var/lib)"
[[ -L $old/CALPRV.NUM && $(owner_mode "$secret") == "root:root 600" ]] || fail "the reinstall changed the link or its target"
grep -qF "callprover: $old/CALPRV.NUM is not a plain file; it is left as it was" "$scratch/apt.log" ||
  { cat "$scratch/apt.log"; fail "the reinstall does not say why it left $old/CALPRV.NUM"; }
rm -f "$old/CALPRV.NUM"
cp -p "$scratch/old-CALPRV.NUM" "$home/CALPRV.NUM"

# --- removed: the files stay -----------------------------------------------------
apt-get remove "${apt_opts[@]}" callprover > "$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log"; fail "apt-get remove"; }
! installed || fail "callprover is still installed after the removal"
[[ ! -e /usr/bin/calprv && ! -e /usr/bin/calpcfg ]] || fail "a program is left after the removal"
for f in CALPRV.CFG CALPRV.NUM; do cmp "$scratch/old-$f" "$home/$f" || fail "the removal changed $f"; done
getent group callprover >/dev/null || fail "the removal took the group"

# --- purged: files, directories and group gone ------------------------------------
apt-get purge "${apt_opts[@]}" callprover > "$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log"; fail "apt-get purge"; }
check_purged
echo "package $(basename "$deb"): built, lintian-clean, installed, run as a group member, upgraded over $old, removed and purged"
