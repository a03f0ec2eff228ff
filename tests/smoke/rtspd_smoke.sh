#!/usr/bin/env bash
# Smoke test of the rtspd binary as the device runs it, natively or under an
# emulator (the armhf build passes qemu-arm): start-up banner, the readiness
# wait, port 554 opened only after the supervisor's marker, a client connection
# logged, OPTIONS answered, and SIGTERM ending the process with status 0.
#
#   rtspd_smoke.sh RTSPD SUPERVISOR [EMULATOR [EMULATOR ARGS...]]
#
# RTSPD_SMOKE_OPTIONS  require | optional | auto (default). "auto" requires the
#                      "RTSP/1.0 200 OK" answer once the binary carries RTSP
#                      responses (contains the text "RTSP/1.0"); before that, a
#                      connection that stays silent is accepted. Any answer that
#                      does arrive must be right, whatever the mode.
# RTSPD_SMOKE_WAIT     bound of every wait, in seconds (default 60: qemu is slow).
#
# Port 554 and the "SystemAvailability" segment are machine-wide: run it
# through scripts/run_isolated.sh (CTest does).
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 RTSPD SUPERVISOR [EMULATOR ARGS...]" >&2
  exit 2
fi

rtspd=$1
supervisor=$2
shift 2
emulator=("$@")
bound=${RTSPD_SMOKE_WAIT:-60}
mode=${RTSPD_SMOKE_OPTIONS:-auto}
case "$mode" in
  auto) if grep -qaF 'RTSP/1.0' "$rtspd"; then mode=require; else mode=optional; fi ;;
  require | optional) ;;
  *) echo "RTSPD_SMOKE_OPTIONS must be require, optional or auto" >&2; exit 2 ;;
esac

work=$(mktemp -d)
log=$work/rtspd.log
: >"$log"
pid=

cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  "${emulator[@]}" "$supervisor" clear || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- rtspd output"
  cat "$log"
  exit 1
}

# An ended child stays a zombie (and answers kill -0) until it is waited for.
alive() {
  local state
  state=$(ps -o stat= -p "$pid") || return 1
  [[ $state != *Z* ]]
}
logHas() { grep -qF -- "$1" "$log"; }
ourListener() { ss -Hltnp 'sport = :554' | grep -q "pid=$pid,"; }
anyListener() { [ -n "$(ss -Hltn 'sport = :554')" ]; }

# waitFor DESCRIPTION COMMAND...: polls until COMMAND succeeds, rtspd dies or the bound passes.
waitFor() {
  local what=$1 deadline=$((SECONDS + bound))
  shift
  until "$@"; do
    alive || fail "rtspd ended while waiting for $what"
    [ "$SECONDS" -lt "$deadline" ] || fail "no $what within ${bound}s"
    sleep 0.1
  done
}

anyListener && fail "port 554 is already taken: $(ss -Hltnp 'sport = :554')"
"${emulator[@]}" "$supervisor" clear

"${emulator[@]}" "$rtspd" >/dev/null 2>"$log" &
pid=$!

waitFor "start banner" logHas "/*************    DizoZezova start    ***********************/"
waitFor "readiness-wait line" logHas "[I] waiting for system ready"
ourListener && fail "listening on 554 before the readiness marker"
echo "ok: banner, waiting for system ready, not listening yet"

"${emulator[@]}" "$supervisor" ready
waitFor "listening socket on 554" ourListener
echo "ok: listening on 554 after the marker"

# One client: connect, send OPTIONS, print the local port, then the answer (if any).
answerWait=$bound
[ "$mode" = require ] || answerWait=3
python3 - "$answerWait" >"$work/client" <<'EOF' || fail "client could not talk to port 554"
import socket, sys, time
wait = float(sys.argv[1])
s = socket.create_connection(("127.0.0.1", 554), timeout=10)
print(s.getsockname()[1], flush=True)
s.sendall(b"OPTIONS rtsp://127.0.0.1:554/channel1 RTSP/1.0\r\nCSeq: 1\r\n\r\n")
answer = b""
deadline = time.monotonic() + wait
while b"\r\n\r\n" not in answer and time.monotonic() < deadline:
    s.settimeout(max(0.01, deadline - time.monotonic()))
    try:
        chunk = s.recv(2000)
    except socket.timeout:
        break
    if not chunk:
        break
    answer += chunk
s.close()
sys.stdout.write(answer.decode("latin-1"))
EOF
clientPort=$(head -n 1 "$work/client")
answer=$(tail -n +2 "$work/client")
waitFor "connection log line" logHas "[I] [+] connected with 127.0.0.1:$clientPort"
echo "ok: connection from 127.0.0.1:$clientPort logged"

if [ -n "$answer" ]; then
  case "$answer" in
    "RTSP/1.0 200 OK"*) echo "ok: OPTIONS answered: ${answer%%$'\r'*}" ;;
    *) fail "OPTIONS answered with: $answer" ;;
  esac
elif [ "$mode" = require ]; then
  fail "no answer to OPTIONS within ${answerWait}s"
else
  echo "note: no answer to OPTIONS (RTSP handling not in this binary; RTSPD_SMOKE_OPTIONS=$mode)"
fi

kill -TERM "$pid"
deadline=$((SECONDS + bound))
while alive; do
  [ "$SECONDS" -lt "$deadline" ] || fail "rtspd still running ${bound}s after SIGTERM"
  sleep 0.1
done
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
logHas "program termination abnormally!" || fail "no termination warning logged"
echo "ok: SIGTERM -> termination warning, exit status 0"
echo "smoke test passed"
