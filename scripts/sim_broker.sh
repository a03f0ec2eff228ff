#!/usr/bin/env bash
# The simulated device's MQTT broker: Debian's Mosquitto on 127.0.0.1:1883,
# anonymous access off, one account per device service, each account's
# password derived from the device secret exactly as the device's client
# library derives it (BuildMqttLocalAccountCredentials):
#   user     = client id
#   password = lower-case hex of the first 24 bytes of
#              HMAC-SHA256(key = device secret text without trailing white space,
#                          message = "mqtt:" + client id)
#
# Usage: scripts/sim_broker.sh start|stop|restart|status
#   start    generates the device secret if absent, writes the configuration,
#            password file and access rules, and starts the broker in the
#            background; reuses a broker already answering on 1883 with these
#            accounts.
#   stop     stops the broker this checkout started.
#   status   exit 0 when a broker on 1883 accepts the test account.
#
# Environment: RTSPD_DEVICE_SECRET_FILE (default .sim/device/mqtt_account.secret,
# the path host builds compile in: set both or neither, see device/CMakeLists.txt).
# Nothing here prints or passes on a command line a password or the secret.
set -euo pipefail
# Debian keeps mosquitto in /usr/sbin, outside a user's PATH.
PATH=$PATH:/usr/sbin:/sbin
# Debian's interpreter: the tests restart the broker and time its return, and
# an interpreter manager's wrapper first in PATH can take seconds a call.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/scripts/common.sh"
sim_dir=$repo/.sim
secret_file=${RTSPD_DEVICE_SECRET_FILE:-$sim_dir/device/mqtt_account.secret}
broker_dir=$sim_dir/broker
pid_file=$broker_dir/mosquitto.pid
port=1883

# Accounts and their rights. DizoZezova is the RTSP service: exactly the rights
# of its entry in the device's access table.
acl_rules() {
  cat <<'ACL'
user DizoZezova
topic read settings/audiortsp/#
topic write users/list/retrieve/rtsp
topic read users/list/rtsp
topic read settings/video/get
topic write events/syslog

# Simulated account service (tools/account_service).
user sim-account
topic read users/list/retrieve/rtsp
topic write users/list/rtsp

# Simulated settings service (scripts/publish_settings.sh).
user sim-settings
topic write settings/video/get
topic write settings/audiortsp/get

# Tests: play the device's other services.
user sim-test
topic readwrite settings/#
topic readwrite users/list/#
topic read events/syslog
ACL
}
accounts() { acl_rules | sed -n 's/^user //p'; }

# Writes "user:password" lines for every account (derivation above) to stdout.
derive_plain_passwords() {
  "$python" - "$secret_file" $(accounts) <<'PY'
import hashlib, hmac, sys
with open(sys.argv[1], 'rb') as f:
    key = f.read().rstrip()
if len(key) < 16:
    sys.exit('device secret too short')
for user in sys.argv[2:]:
    digest = hmac.new(key, b'mqtt:' + user.encode(), hashlib.sha256).digest()
    print('%s:%s' % (user, digest[:24].hex()))
PY
}

# Exit 0 when the broker on 127.0.0.1:1883 is one of this checkout: it
# accepts `sim-test` and refuses a wrong password (a broker that lets anyone
# in, like Debian's default instance, is not the device's).
probe() {
  derive_plain_passwords | "$python" -c '
import socket, sys
accounts = dict(line.strip().split(":", 1) for line in sys.stdin)
def field(b): return len(b).to_bytes(2, "big") + b
def connack(user, pw):
    body = (field(b"MQTT") + bytes([4, 0xC2]) + (10).to_bytes(2, "big") + field(b"sim-probe")
            + field(user.encode()) + field(pw.encode()))
    s = socket.create_connection(("127.0.0.1", 1883), timeout=2)
    s.sendall(bytes([0x10, len(body)]) + body)
    ack = s.recv(4)
    if len(ack) == 4 and ack[0] == 0x20 and ack[3] == 0:
        s.sendall(bytes([0xE0, 0]))
    s.close()
    return ack[3] if len(ack) == 4 and ack[0] == 0x20 else -1
try:
    ok = connack("sim-test", accounts["sim-test"]) == 0 and connack("sim-test", "wrong") != 0
except OSError:
    sys.exit(1)
sys.exit(0 if ok else 2)'
}

port_open() {
  "$python" -c 'import socket,sys
try: socket.create_connection(("127.0.0.1", 1883), timeout=1).close()
except OSError: sys.exit(1)'
}

our_pid() {
  [ -s "$pid_file" ] || return 1
  local pid; pid=$(cat "$pid_file")
  kill -0 "$pid" 2>/dev/null && grep -q mosquitto "/proc/$pid/comm" 2>/dev/null && echo "$pid"
}

# Pid of the broker that the Debian package starts as a system service, if running.
debian_system_broker() {
  local f=/run/mosquitto/mosquitto.pid pid
  [ -s "$f" ] || return 1
  pid=$(cat "$f")
  kill -0 "$pid" 2>/dev/null && grep -q mosquitto "/proc/$pid/comm" 2>/dev/null && echo "$pid"
}

# How to stop whatever holds the port: another checkout's broker with its own
# script, Debian's broker with its service, anything else by its pid.
stop_hint() {
  local pid checkout debian=/run/mosquitto/mosquitto.pid
  pid=$(ss -Hltnp "sport = :$port" 2>/dev/null | sed -n 's/.*pid=\([0-9]*\).*/\1/p' | head -n 1)
  checkout=$(tr '\0' '\n' 2>/dev/null <"/proc/${pid:-0}/cmdline" | sed -n 's|^\(/.*\)/\.sim/broker/mosquitto\.conf$|\1|p')
  if [ -n "$checkout" ]; then
    echo "stop it with $checkout/scripts/sim_broker.sh stop"
  elif [ -s "$debian" ] && { [ -z "$pid" ] || [ "$pid" = "$(cat "$debian")" ]; }; then
    if [ -d /run/systemd/system ]; then echo "stop Debian's broker with sudo systemctl disable --now mosquitto"
    else echo "stop Debian's broker with sudo kill $(cat "$debian")"; fi
  else
    echo "stop it${pid:+ (kill $pid)}"
  fi
}

make_secret() {
  [ -s "$secret_file" ] && return 0
  mkdir -p "$(dirname "$secret_file")"
  (umask 077 && "$python" -c 'import secrets; print(secrets.token_hex(32))' > "$secret_file")
  echo "generated device secret $secret_file"
}

write_config() {
  mkdir -p "$broker_dir"
  chmod 700 "$broker_dir"
  acl_rules > "$broker_dir/acl"
  # Plain "user:password" first (never on a command line), hashed in place.
  (umask 077 && derive_plain_passwords > "$broker_dir/passwd")
  mosquitto_passwd -U "$broker_dir/passwd"
  cat > "$broker_dir/mosquitto.conf" <<CONF
# Generated by scripts/sim_broker.sh: the simulated device's local broker.
per_listener_settings false
listener $port 127.0.0.1
allow_anonymous false
password_file $broker_dir/passwd
acl_file $broker_dir/acl
persistence false
pid_file $pid_file
log_dest file $broker_dir/mosquitto.log
log_type error
log_type warning
log_type notice
user $(id -un)
CONF
  chmod 600 "$broker_dir/acl" "$broker_dir/mosquitto.conf"
}

start() {
  make_secret
  if port_open; then
    if probe; then
      if pid=$(our_pid); then
        # Ours: pick up changed accounts or rules (the broker rereads them on SIGHUP).
        write_config
        kill -HUP "$pid"
      fi
      echo "broker already running on 127.0.0.1:$port"
      return 0
    fi
    if pid=$(our_pid); then
      echo "restarting the broker (pid $pid): it refuses the current accounts"
      stop
    elif system_pid=$(debian_system_broker); then
      # Installing the package may have started Debian's own instance, which
      # knows none of the device's accounts.
      echo "stopping Debian's system broker (pid $system_pid), which holds port $port"
      kill "$system_pid"
      for _ in $(seq 100); do kill -0 "$system_pid" 2>/dev/null || break; sleep 0.05; done
    else
      echo "port $port is taken by $(port_holder $port), which refuses this checkout's accounts:" \
           "$(stop_hint) and retry" >&2
      return 1
    fi
  fi
  write_config
  rm -f "$pid_file"
  # Start-up complaints (e.g. about running as root) go to the log, not the
  # caller. The daemon keeps none of the caller's descriptors (a lock held
  # around this script, a pipe of its caller).
  "$python" -c 'import subprocess, sys; subprocess.call(sys.argv[1:])' \
    mosquitto -c "$broker_dir/mosquitto.conf" -d 2>>"$broker_dir/mosquitto.log" || true
  for _ in $(seq 100); do
    if port_open && probe; then echo "broker started on 127.0.0.1:$port (pid $(cat "$pid_file"))"; return 0; fi
    sleep 0.05
  done
  echo "the broker did not come up ($(tail -n 1 "$broker_dir/mosquitto.log")); full log in $broker_dir/mosquitto.log" >&2
  return 1
}

stop() {
  local pid
  if ! pid=$(our_pid); then echo "no broker of this checkout is running"; return 0; fi
  kill "$pid"
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || { rm -f "$pid_file"; echo "broker stopped"; return 0; }
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
  rm -f "$pid_file"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  restart) stop; start ;;
  status) probe ;;
  *) echo "usage: $0 start|stop|restart|status" >&2; exit 2 ;;
esac
