#!/bin/sh
# Runs a test program in a network namespace of its own, where the loopback
# interface is the only one: every SIP peer of the tests must do with it.
# Exits 77 (skipped) where this machine cannot make such a namespace.
if ! unshare -n true 2>/dev/null; then
  echo "no network namespace can be made here (unshare -n refused): skipped"
  exit 77
fi
if ! command -v ip >/dev/null 2>&1; then
  echo "no ip(8) here (iproute2): skipped"
  exit 77
fi
exec unshare -n sh -c '
  ip link set lo up || exit 1
  links=$(ip -o link show | wc -l)
  if [ "$links" != 1 ]; then
    echo "the namespace has $links interfaces, not lo alone"
    exit 1
  fi
  exec "$@"' loopback-only "$@"
