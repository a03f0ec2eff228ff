#!/usr/bin/env bash
# Runs the service on a simulated device, in one command: installs what is
# needed, builds, then brings up the device's side and runs the service with
# its log on the terminal:
#   - the local MQTT broker (scripts/sim_broker.sh start; one of this checkout
#     already running is reused and left running),
#   - the persisted settings item in the simulator's own store .sim/filestore
#     (seeded from defaults on first run),
#   - the supervisor's readiness marker,
#   - the camera feed,
#   - the loudspeaker, playing the talk-back of clients into build/run/speaker.wav,
#   - the account service, answering with sim/users.json.
# Runs as root or as a user: sudo then serves only to install packages and to
# let rtspd bind port 554; everything else runs as the user.
# Ctrl-C stops everything this script started and says what it stopped.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
. scripts/common.sh
bin=$repo/build/default
logs=$repo/build/run

# Runs a step with its output in build/run/NAME.log; a failure is one line.
quietly() {
  local name=$1 what=$2
  shift 2
  mkdir -p "$logs"
  "$@" >"$logs/$name.log" 2>&1 ||
    die "$what failed ($(grep -m 1 -iE 'error|cannot|no such|denied' "$logs/$name.log" || tail -n 1 "$logs/$name.log")); full output in build/run/$name.log"
}

require_own_checkout
require_port_554_right
./scripts/bootstrap.sh
holder=$(port_holder 554) && die "port 554 is taken by $holder: stop it (a scripts/run.sh stops with Ctrl-C) and retry"
require_own_segments

echo "building (build/default)"
quietly build "building" bash -c 'cmake --preset default &&
  cmake --build --preset default -j"$(nproc)" --target rtspd supervisor account_service mqtt_publish settings_tool camera_feed speaker'
quietly sample_clip "making the sample clip" bash scripts/make_sample_clip.sh

# The simulator's file store: the service reads "ZelIntercomeV1.cfg" here.
export RTSPD_FILE_STORE_DIR=$repo/.sim/filestore
mkdir -p "$RTSPD_FILE_STORE_DIR" 2>/dev/null && [ -w "$RTSPD_FILE_STORE_DIR" ] ||
  die "the settings store .sim/filestore is not writable by $(id -un): make it so (or remove it) and retry"
if ! "$bin"/tools/settings_tool info >/dev/null 2>&1; then
  quietly settings "seeding the stored settings" "$bin"/tools/settings_tool defaults
fi

names=()
pids=()
marker=
broker_started=
service=
interrupted=
cleanup() {
  # To the end, even when the terminal is gone or Ctrl-C is pressed again.
  set +e
  trap '' INT TERM HUP
  local i stopped=()
  # The service first (started last), then the others. Ctrl-C reached the
  # service too: it gets a moment to end by itself before it is asked again.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    if [ "${pids[i]}" = "$service" ] && [ -n "$interrupted" ]; then
      for _ in $(seq 30); do alive "$service" || break; sleep 0.1; done
    fi
    kill -TERM "${pids[i]}" 2>/dev/null
    wait "${pids[i]}" 2>/dev/null
    stopped+=("${names[i]} (pid ${pids[i]})")
  done
  if [ -n "$marker" ]; then
    remove_device_segments
    stopped+=("the readiness marker and media segments")
  fi
  if [ -n "$broker_started" ]; then
    ./scripts/sim_broker.sh stop >/dev/null || true
    stopped+=("the broker (pid $broker_started)")
  fi
  [ ${#stopped[@]} -eq 0 ] || echo "stopped $(IFS=,; echo "${stopped[*]}" | sed 's/,/, /g')"
}
trap cleanup EXIT
trap 'interrupted=1; echo; exit 0' INT
trap 'exit 0' TERM HUP

if ./scripts/sim_broker.sh status 2>/dev/null; then
  echo "reusing the broker already running on 127.0.0.1:1883"
else
  ./scripts/sim_broker.sh start
  broker_started=$(cat .sim/broker/mosquitto.pid)
fi

marker=1
"$bin"/tools/supervisor ready || die "the readiness marker /dev/shm/SystemAvailability could not be written"

# Media for the channels: the sample clip, published under the picture-size
# codes of the three default channels (7, 6, 3); clients take the real picture
# size from the stream's SPS. The helpers run in sessions of their own: Ctrl-C
# reaches only this script and the service, and this script stops them after
# the service.
setsid "$bin"/tools/camera_feed --video build/sample/clip.h264 --audio build/sample/tone.pcm \
  --size 7,6,3 --fps 25 2>"$logs/camera_feed.log" &
names+=("the camera feed")
pids+=($!)
sleep 0.5
alive "${pids[-1]}" ||
  die "the camera feed stopped at once ($(tail -n 1 "$logs/camera_feed.log")); full output in build/run/camera_feed.log"

# The door's loudspeaker: what clients say to the door lands in a WAV file
# (only what was played: silence is not written).
speaker_wav=$logs/speaker.wav
setsid "$bin"/tools/speaker --wav "$speaker_wav" 2>"$logs/speaker.log" &
names+=("the loudspeaker")
pids+=($!)
sleep 0.2
alive "${pids[-1]}" ||
  die "the loudspeaker stopped at once ($(tail -n 1 "$logs/speaker.log")); full output in build/run/speaker.log"

setsid "$bin"/tools/account_service "$repo/sim/users.json" &
names+=("the account service")
pids+=($!)

# The service, with the right to bind port 554 and nothing more.
binds_554 || sudo -v || die "sudo refused: rtspd needs it to bind port 554"
"${with_port_554[@]}" "$bin"/service/rtspd &
names+=("the service rtspd")
pids+=($!)
service=${pids[-1]}
for _ in $(seq 300); do
  alive "$service" || die "the service ended at start (its log is above)"
  ss -Hltn 'sport = :554' | grep -q . && break
  sleep 0.1
done
ss -Hltn 'sport = :554' | grep -q . || die "the service did not open port 554 within 30 s (its log is above)"

# The first user of the list is the one to try (sim/users.json, see README).
read -r user password < <(python3 -c '
import json, sys
first = json.load(open(sys.argv[1]))[0]
print(first["name"], first["password"])' "$repo/sim/users.json")
url=rtsp://$user:$password@127.0.0.1:554
echo
echo "simulated device is up; Ctrl-C stops it. Play a channel with FFmpeg or GStreamer:"
for n in 1 2 3; do echo "  ffplay -rtsp_transport tcp $url/channel$n"; done
for n in 1 2 3; do echo "  gst-launch-1.0 playbin uri=$url/channel$n"; done
# RTSPS comes up beside it unless its key and certificate are unusable (the log says why).
for _ in $(seq 20); do ss -Hltn 'sport = :322' | grep -q . && break; sleep 0.1; done
if ss -Hltn 'sport = :322' | grep -q .; then
  secure=rtsps://$user:$password@127.0.0.1:322
  certificate=.sim/filestore/rtsps_cert.pem
  cat <<SECURE
Encrypted (RTSPS on port 322: TLS, and SRTP media), the certificate not checked:
  ffplay -rtsp_transport tcp $secure/channel1
  gst-launch-1.0 rtspsrc location=$secure/channel1 tls-validation-flags=0 ! decodebin ! autovideosink
  gst-launch-1.0 rtspsrc location=$secure/channel1 tls-validation-flags=0 protocols=udp ! decodebin ! autovideosink
the device's certificate ($certificate) against the fingerprint in the log above:
  openssl s_client -connect 127.0.0.1:322 </dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256
SECURE
fi
cat <<INFO
A client that connects shows in the log as "Rtsp: [I] [+] connected with 127.0.0.1:<port>".
  users:     edit sim/users.json (published again within a second),
             or scripts/publish_users.sh FILE
  settings:  scripts/publish_settings.sh video sim/settings/video_channel2_720x576.json
             scripts/publish_settings.sh audio sim/settings/audio_pcmu.json
             (documents on "settings/video/get" and "settings/audiortsp/get")
  stored:    build/default/tools/settings_tool --store .sim/filestore dump
Talk to the door (ONVIF audio backchannel) while the picture plays:
  scripts/talk.sh $url/channel1 tone:440      (or a WAV file, or mic; --udp for RTP over UDP)
the door's loudspeaker plays into (what clients say to the door, without the pauses):
$speaker_wav

INFO

status=0
wait "$service" || status=$?
echo "the service ended (status $status)"
