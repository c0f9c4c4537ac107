#!/usr/bin/env bash
# One caller on WWIV: Debian's telnet (inside the namespace, in tmux) applies
# as a NEW user, opens chain CHAIN from the online programs menu ('.'), goes
# through the check (or declines it) and, if WWIV takes him back, logs off. A
# rejected or declining caller then logs on again with his name and password.
# Screens go to $OUT/<run>/, with summary.txt (timeline, CALPRV.LOG lines,
# WWIV's logs on the run).
#
#   caller.sh 1 [yes|no]    # chain 1: the guide's line, check line sim:BUSY
#   caller.sh 2             # chain 2: the guide's line, sim:NO ANSWER
#   caller.sh 3 | 4         # the same with CALPRV_CHARSET=utf-8
# Environment: NUMBER, CALLER, WAIT (seconds to watch after the answers, 150),
# RELOGIN (1: log on again afterwards; default for chains 2 and 4 and for 'no').
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
chain=${1:?usage: caller.sh CHAIN [yes|no]}
answer=${2:-yes}
stamp=$(date +%H%M%S)
caller=${CALLER:-JOE $stamp}
number=${NUMBER:-01632-96$(date +%M%S)}
dir=$OUT/$stamp-chain$chain-$answer
mkdir -p "$dir"
S=${TMUX_PREFIX}-caller
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="${2:-$(now)}" 'BEGIN{printf "%.2f", b-a}'; }

connect() {
  tmux kill-session -t "$S" 2>/dev/null
  tmux new-session -d -s "$S" -x 80 -y 25 \
    "ip netns exec $NETNS env TERM=xterm LANG=C.UTF-8 telnet 127.0.0.1 $RW_PORT; echo TELNET-EXIT=\$? at \$(date +%s.%N); sleep 600"
  wait_for "$S" 'NN:' 20 || die "no logon prompt"
}
closed() { screen "$S" | grep -q 'TELNET-EXIT'; }
closed_at() { screen "$S" | sed -n 's/.*TELNET-EXIT=[0-9]* at \([0-9.]*\).*/\1/p' | tail -1; }

# answer LINE: one answer to WWIV's new-user and logon questions
pw=""
answer_q() {
  local l=$1
  case $l in
    *'More? [Y/n/c]'*) keys "$S" y ;;
    *'Create a new user account'*) keys "$S" y ;;
    *'How wide'*|*'How tall'*|*'Data Phone'*|*'Callsign'*|*'Country'*) keys "$S" Enter ;;
    *'Name (alias or real)'*) text "$S" "$caller"; keys "$S" Enter ;;
    *'Real Name'*) text "$S" "Joe $stamp"; keys "$S" Enter ;;
    *'Birth Date'*) text "$S" 05051980; keys "$S" Enter ;;
    *'Voice Phone'*) text "$S" "555${stamp}1"; keys "$S" Enter ;;
    *'Sex (Gender)'*) keys "$S" M ;;
    *'ZIP or Postal'*) text "$S" 10001; keys "$S" Enter ;;
    *'Street Address'*) text "$S" '1 Main St'; keys "$S" Enter ;;
    *'Internet Mail Address'*) text "$S" "c$stamp@example.invalid"; keys "$S" Enter ;;
    ':'|': ') keys "$S" 1; keys "$S" Enter ;;                             # computer type
    *'Item to change'*) keys "$S" Q ;;
    *'different password'*) keys "$S" N ;;
    'PW: '*|'PW:') text "$S" "$pw"; keys "$S" Enter ;;
    *'Enter /S at the start'*|'[---='*) text "$S" 'Hello sysop, new caller here.'; keys "$S" Enter
                                        text "$S" '/S'; keys "$S" Enter ;;
    *'Anonymous?'*|*'Copy this mail'*|*'Attach a file'*|*'Read your mail now?'*|*'Scan All Message Areas'*) keys "$S" N ;;
    *'Mail {'*) keys "$S" Q ;;
    *) return 1 ;;
  esac
}
# to_main: answer WWIV's questions until its main menu prompt
to_main() {
  local i s last
  for i in $(seq 80); do
    sleep 1
    s=$(screen "$S")
    [ -z "$pw" ] && pw=$(sed -n 's/^Your Password: *\([A-Z0-9]*\).*/\1/p' <<<"$s" | tail -1)
    grep -q '\[General\]:' <<<"$s" && return 0
    closed && return 1
    last=$(grep -v '^\s*$' <<<"$s" | tail -1)
    answer_q "$last" || true
  done
  return 1
}
logoff() {
  keys "$S" O
  for i in $(seq 20); do
    sleep 1; s=$(screen "$S"); closed && return 0
    last=$(grep -v '^\s*$' <<<"$s" | tail -1)
    if grep -q 'Log (O)ff' <<<"$s"; then keys "$S" O; continue; fi
    case $last in *'Log'*'?'*|*'log'*'?'*) keys "$S" y ;; *'?'*) keys "$S" N ;; esac
  done
}

connect
log "caller '$caller' applies as NEW; chain $chain; answers '$answer'; screens in $dir"
text "$S" NEW; keys "$S" Enter
to_main || die "did not reach the main menu"
echo "$pw" > "$dir/password"
# His user number: the newest record of data/user.lst (record 0 is none).
reclen=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["config"]["userreclen"])' "$BBS_DIR/config.json")
unum=$(( $(stat -c %s "$BBS_DIR/data/user.lst") / reclen - 1 ))
snap "$S" "$dir/01-main-menu.txt"
loglines=$(cat "$CP_DIR/CALPRV.LOG" 2>/dev/null | wc -l)
bbslines=$(cat "$BBS_DIR/logs/bbs.log" 2>/dev/null | wc -l)
wwivdlines=$(cat "$BBS_DIR/logs/wwivd.log" 2>/dev/null | wc -l)
keys "$S" .; wait_for "$S" 'Which Chain' 10 || die "no chain menu"
sleep 1; snap "$S" "$dir/02-chains.txt"
text "$S" "$chain"; sleep 0.5; keys "$S" Enter
t_open=$(now)

n=10
step() {
  local re=$1 name=$2; shift 2
  if ! wait_for "$S" "$re" 20; then snap "$S" "$dir/$n-unexpected.txt"; return 1; fi
  sleep 0.3; snap "$S" "$dir/$n-$name.txt"; n=$((n + 1))
  [ $# -gt 0 ] && keys "$S" "$@"
  return 0
}
ok=1
if [ "$answer" = no ]; then
  step 'Do you wish to continue' intro n || ok=0
else
  step 'Do you wish to continue' intro y &&
  step 'United Kingdom\?' country y &&
  step 'Your telephone number' number &&
  { text "$S" "$number"; keys "$S" Enter; } &&
  step 'correctly\?' confirm y || ok=0
fi
t_answered=$(now)

prev=""; t_verdict=""; where=timeout; deadline=$(( $(date +%s) + ${WAIT:-150} ))
while [ "$(date +%s)" -lt "$deadline" ]; do
  s=$(screen "$S")
  if [ "$s" != "$prev" ]; then
    printf '%s\n' "$s" > "$dir/$n-after.txt"; tmux capture-pane -p -e -t "$S" > "$dir/$n-after.txt.ansi"
    echo "t=$(since "$t_open")s after choosing the chain" >> "$dir/$n-after.txt"
    n=$((n + 1)); prev=$s
  fi
  if [ -z "$t_verdict" ] && grep -Eq 'number failed|has been validated|Disconnecting' <<<"$s"; then t_verdict=$(now); fi
  if grep -q 'TELNET-EXIT' <<<"$s"; then where=closed; break; fi
  if grep -q 'Which Chain' <<<"$s" && [ "$n" -gt 12 ] && [ -n "$t_verdict" ]; then where=menu; break; fi
  sleep 0.2
done
t_end=$(now); [ "$where" = closed ] && t_end=$(closed_at)
[ -n "$t_verdict" ] || t_verdict=$t_answered
verdict_screen=$(grep -Eho 'number failed|has been validated|Disconnecting' "$dir"/*-after.txt 2>/dev/null | head -1)
case $where in
  closed) log "the connection ended $(since "$t_open" "$t_end")s after choosing the chain, $(since "$t_verdict" "$t_end")s after the verdict screen" ;;
  menu) log "back at WWIV's chain menu $(since "$t_open" "$t_end")s after choosing it, $(since "$t_verdict" "$t_end")s after the verdict screen: still logged in"
        keys "$S" Q; wait_for "$S" '\[General\]:' 10 && snap "$S" "$dir/81-main-menu-after-door.txt"
        logoff; log "logged off" ;;
  *) log "still in the door after the wait (nothing came back)" ;;
esac

relogin=${RELOGIN:-$([ "$chain" = 2 ] || [ "$chain" = 4 ] || [ "$answer" = no ] && echo 1 || echo 0)}
relog=""
if [ "$relogin" = 1 ]; then
  log "the same caller logs on again right away (password $pw)"
  connect; t_login=$(now); text "$S" "$caller"; keys "$S" Enter; busy=0
  for i in $(seq 60); do
    sleep 0.5; s=$(screen "$S"); closed && break
    last=$(grep -v '^\s*$' <<<"$s" | tail -1)
    if grep -q 'already online' <<<"$s" && [ "$last" = 'NN:' ]; then   # the old node not gone yet
      [ "$busy" = 0 ] && snap "$S" "$dir/88-already-online.txt"
      busy=$((busy + 1)); tmux send-keys -t "$S" -R; tmux clear-history -t "$S"; sleep 0.5
      text "$S" "$caller"; keys "$S" Enter; continue
    fi
    case $last in
      'PW: '*|'PW:') t_pw=$(now); text "$S" "$pw"; keys "$S" Enter; break ;;
      *'Data Phone'*|*'Voice Phone'*|*'last 4 digits'*|*'phone number'*) snap "$S" "$dir/89-phone-question.txt"; text "$S" "${stamp}1"; keys "$S" Enter ;;
    esac
  done
  if to_main; then relog="LOGGED ON again (WWIV main menu)"; snap "$S" "$dir/90-relogon.txt"; logoff
  else snap "$S" "$dir/90-relogon.txt"; relog="did not reach the main menu (see 90-relogon.txt)"; fi
  [ "$busy" -gt 0 ] && relog="$relog; first refused $busy time(s) with 'You are already online on instance N!', the name taken $(since "$t_login" "${t_pw:-$(now)}")s after the connection"
  log "re-logon: $relog"
fi
boxes=$(grep -o '[─│┌┐└┘]' "$dir/10-intro.txt" 2>/dev/null | wc -l)   # 218 when the frames arrive as meant
{
  echo "### run: chain $chain, answer $answer, caller '$caller', number $number"
  echo "### timeline: verdict screen '${verdict_screen:-none}'; end: $where;" \
       "chain chosen -> end $(since "$t_open" "$t_end")s; answers done -> end $(since "$t_answered" "$t_end")s;" \
       "verdict screen -> end $(since "$t_verdict" "$t_end")s"
  [ -n "$relog" ] && echo "### re-logon right after: $relog"
  echo "### charset: box-drawing characters on the caller's intro screen: $boxes (218 when shown as meant; 0: the frames were cp437 bytes his UTF-8 terminal dropped)"
  echo "### CALPRV.LOG (this run)"; tail -n +"$((loglines + 1))" "$CP_DIR/CALPRV.LOG" | tr -d '\r'
  echo "### WWIV bbs.log (this run)"; tail -n +"$((bbslines + 1))" "$BBS_DIR/logs/bbs.log" 2>/dev/null | cut -c1-200
  echo "### wwivd.log (this run)"; tail -n +"$((wwivdlines + 1))" "$BBS_DIR/logs/wwivd.log" 2>/dev/null | cut -c1-200
  # The caller's record now (his SL, and whether he has the rejected
  # profile's AR P) as WWIV's own wwivutil acs evaluates it.
  echo "### the caller's record (user $unum): wwivutil acs"
  for expr in 'user.sl == 10' 'user.sl == 50' 'user.ar == "P"'; do
    (cd "$BBS_DIR" && runuser -u "$BBS_USER" -- ./wwivutil acs --user="$unum" "$expr" 2>&1 | grep Evaluate)
  done
} > "$dir/summary.txt"
cat "$dir/summary.txt"
echo "$dir" > "$RW_ROOT/state/last-run"
[ "$ok" = 1 ] || exit 1
