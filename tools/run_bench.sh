#!/usr/bin/env bash
# Builds the benchmarks (Release) and prints their figures:
#   serial  CPU share of an idle key wait; writes per screen sent to the caller
#   door    the same figures on the real door through the test rig
#   badnum  a rejected call's CALPRV.NUM screening and append at 10^3, 10^5
#           and 10^6 entries against one raw memchr read of the same bytes
#   msgbase concurrent writers into one Hudson and one JAM base; on disk
#           (/var/tmp), one writer's notes, a CALPRV.NUM append and a drop file
#           replaced, each synced; 1, 4, 16 and 64 nodes storing a note (a
#           number) at once against the same work serialized; a Hudson board
#           filled to its limit (the warning, the refusal, every note counted)
#   sip     the sip: check line: dial to verdict against the provider's own
#           response time, CPU while a call rings 30 s, memory with it open
#   sip media  its audio: 200 OK to the first RTP packet, send jitter over
#           a 60 s call, CPU during the call
#   sip pbx  its signalling: INVITE to BUSY against a plain client on
#           kamailio and Asterisk; dial CR to the INVITE on the wire; TLS
#           dials against TCP
#   early_media  the sip: line's early media: first packet of a busy tone to
#           BUSY, CPU while it listens to an announcement
#   speech  the voice code: time to render one reading of the code
#   voice busy  a BUSY run of the real door with the voice code and without
#           it: first screen, CPU, peak memory
#   srtp    CPU of a 60 s reading under SRTP against the same in the clear
#   dial limits  the check line's limits per call (number kind, CALPRV.USE
#           counted and synced) against the dial through the sip: device
#   flood   the door under floods from a caller who reads nothing: peak memory
#           in a 40 s option storm, when each limit ends the call, CPU meanwhile
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j"$(nproc 2>/dev/null || echo 2)" \
  --target serial_bench door_bench badnum_bench msgbase_writers_bench msgbase_durable_bench sip_bench \
  sip_media_bench sip_pbx_bench early_media_bench speech_bench dial_limits_bench srtp_media_bench flood_bench calprv \
  msgbase_nodes_bench msgbase_full_board_bench voice_busy_bench history_bench
for b in serial/serial_bench serial/door_bench badnum/badnum_bench msgbase/msgbase_writers_bench \
         msgbase/msgbase_durable_bench msgbase/msgbase_nodes_bench msgbase/msgbase_full_board_bench \
         sip/sip_bench sip/sip_media_bench sip/sip_pbx_bench sip/early_media_bench sip/speech_bench sip/voice_busy_bench \
         sip/dial_limits_bench sip/srtp_media_bench flood/flood_bench history/history_bench; do
  echo "== $b"
  "build-bench/bench/$b"
done
