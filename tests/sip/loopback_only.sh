#!/bin/sh
# Runs a test program in a network namespace of its own, where the loopback
# interface is the only one: every SIP peer of the tests must do with it.
# Where this machine cannot make such a namespace the program runs as it
# is, on this machine's own network, and a note on standard error says so
# (standard output is the program's alone: CTest reads the list of cases
# from it).
note() { echo "loopback_only.sh: $*; running on this machine's own network" >&2; }
if ! unshare -n true 2>/dev/null; then
  note "no network namespace can be made here (unshare -n refused)"
  exec "$@"
fi
if ! command -v ip >/dev/null 2>&1; then
  note "no ip(8) here (iproute2)"
  exec "$@"
fi
exec unshare -n sh -c '
  ip link set lo up || exit 1
  links=$(ip -o link show | wc -l)
  if [ "$links" != 1 ]; then
    echo "the namespace has $links interfaces, not lo alone" >&2
    exit 1
  fi
  exec "$@"' loopback-only "$@"
