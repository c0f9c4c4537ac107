#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the fuzz targets
# and the demonstration need, when any of them is missing. Uses sudo when not
# run as root. Does nothing on a machine that has them all (or no dpkg).
set -euo pipefail

packages=(
  build-essential cmake g++ pkg-config git ca-certificates
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libncurses-dev libvterm-dev
  crashmail jamnntpd tmux strace procps telnet
  dpkg-dev man-db groff-base lintian logrotate
  libsofia-sip-ua-dev libssl-dev kamailio kamailio-tls-modules baresip-core openssl
  libspandsp-dev libespeak-ng-dev espeak-ng-data libsamplerate0-dev sox
  libortp-dev libbctoolbox-dev
  libsrtp2-dev
  iproute2 util-linux
  nodejs
  # The check line's number kinds: libphonenumber and ICU's country names.
  libphonenumber-dev libicu-dev
)

command -v dpkg-query >/dev/null || exit 0
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo=sudo
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Asterisk 16, the PBX of the SIP tests: Debian 12 has no package of it.
"$(dirname "$0")/install_asterisk.sh"
