#!/usr/bin/env bash
# Installs Asterisk 16 (chan_sip), the PBX of the SIP tests, on Debian 12.
#
#   tools/install_asterisk.sh [STATE_DIR]      (default /var/tmp/asterisk-apt)
#
# Debian 12 ships no asterisk package; Debian 11's security-maintained 16.28
# installs beside Debian 12, taking only libssl1.1 and libldap-2.4-2 from
# Debian 11, and up- or downgrades nothing. Its apt source list and state
# live in STATE_DIR and reuse the mirrors this machine's own apt sources
# name; /etc/apt is left as it is. The packaged service is kept from
# starting: each test runs its own Asterisk (asterisk -f -C CONFIG).
# Uses sudo when not run as root; does nothing where asterisk is installed.
set -euo pipefail
command -v asterisk >/dev/null && exit 0
command -v apt-get >/dev/null || { echo "install_asterisk.sh: no apt-get here" >&2; exit 1; }
sudo=""
[[ $(id -u) -eq 0 ]] || sudo=sudo
D=${1:-/var/tmp/asterisk-apt}
K=/usr/share/keyrings/debian-archive-keyring.gpg
SRC=/etc/apt/sources.list.d/debian.sources
[[ -r $SRC ]] || { echo "install_asterisk.sh: $SRC not found (a Debian 12 machine has it)" >&2; exit 1; }
MAIN=$(awk '/^URIs:/{print $2}' "$SRC" | grep -v -- -security | head -n1)
SEC=$(awk '/^URIs:/{print $2}' "$SRC" | grep -- -security | head -n1)
[[ -n $MAIN && -n $SEC ]] || { echo "install_asterisk.sh: no Debian mirror named in $SRC" >&2; exit 1; }
$sudo mkdir -p "$D/lists/partial" "$D/cache/archives/partial"
$sudo tee "$D/sources.list" >/dev/null <<LIST
deb [signed-by=$K] $MAIN bookworm main
deb [signed-by=$K] $MAIN bookworm-updates main
deb [signed-by=$K] $SEC bookworm-security main
deb [signed-by=$K] $MAIN bullseye main
deb [signed-by=$K] $SEC bullseye-security main
LIST
O=(-o "Dir::Etc::SourceList=$D/sources.list" -o Dir::Etc::SourceParts=/nonexistent
   -o "Dir::State::Lists=$D/lists" -o "Dir::Cache=$D/cache" -o DPkg::Lock::Timeout=600)
$sudo apt-get "${O[@]}" update
# No service start during the install (policy-rc.d says no), unless the
# machine has a policy of its own already.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod +x "$policy"
  own_policy=1
fi
trap '[[ $own_policy == 1 ]] && $sudo rm -f "$policy"' EXIT
$sudo env DEBIAN_FRONTEND=noninteractive apt-get "${O[@]}" install -y --no-install-recommends \
  asterisk asterisk-modules asterisk-core-sounds-en-gsm
asterisk -V
