#!/usr/bin/env bash
# Runs the service on a simulated device, in one command: installs what is
# needed, builds, then brings up the device's side and runs the service in the
# foreground with its log on the terminal:
#   - the local MQTT broker (scripts/sim_broker.sh start; reused when already up),
#   - the persisted settings item in the simulator's own store .sim/filestore
#     (seeded from defaults on first run),
#   - the supervisor's readiness marker,
#   - the camera feed,
#   - the account service, answering with sim/users.json.
# Ctrl-C stops everything this script started, the broker included.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

./scripts/bootstrap.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target rtspd supervisor account_service mqtt_publish settings_tool camera_feed
bin=$repo/build/default

# The simulator's file store: the service reads "ZelIntercomeV1.cfg" here.
export RTSPD_FILE_STORE_DIR=$repo/.sim/filestore
mkdir -p "$RTSPD_FILE_STORE_DIR"

pids=()
service_pid=
broker_started=
cleanup() {
  trap - INT TERM EXIT
  if [ -n "$service_pid" ]; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  "$bin"/tools/supervisor clear || true
  if [ -n "$broker_started" ]; then ./scripts/sim_broker.sh stop || true; fi
}
trap cleanup INT TERM EXIT

# Media for the channels: the sample clip, published under the picture-size
# codes of the three default channels (7, 6, 3); clients take the real picture
# size from the stream's SPS.
start_camera_feed() {
  bash scripts/make_sample_clip.sh
  setsid "$bin"/tools/camera_feed --video build/sample/clip.h264 --audio build/sample/tone.pcm \
    --size 7,6,3 --fps 25 &
  pids+=($!)
}

if ./scripts/sim_broker.sh status 2>/dev/null; then
  echo "reusing the broker already running on 127.0.0.1:1883"
else
  ./scripts/sim_broker.sh start
  broker_started=1
fi

if ! "$bin"/tools/settings_tool info >/dev/null 2>&1; then
  "$bin"/tools/settings_tool defaults
fi

"$bin"/tools/supervisor ready
start_camera_feed

# Each in a session of its own: Ctrl-C reaches only this script, which stops
# them once each, the service first.
setsid "$bin"/tools/account_service "$repo/sim/users.json" &
pids+=($!)

# The first user of the list is the one to try (sim/users.json, see README).
read -r user password < <(python3 -c '
import json, sys
first = json.load(open(sys.argv[1]))[0]
print(first["name"], first["password"])' "$repo/sim/users.json")

cat <<INFO

simulated device is up; Ctrl-C stops it.
  open:      rtsp://$user:$password@127.0.0.1:554/channel1   (channels 1-3)
             e.g. ffplay -rtsp_transport tcp rtsp://$user:$password@127.0.0.1:554/channel1
  users:     edit sim/users.json (published again within a second),
             or scripts/publish_users.sh FILE
  settings:  scripts/publish_settings.sh video sim/settings/video_channel2_720x576.json
             scripts/publish_settings.sh audio sim/settings/audio_pcmu.json
             (documents on "settings/video/get" and "settings/audiortsp/get")
  stored:    build/default/tools/settings_tool --store .sim/filestore dump

INFO

setsid "$bin"/service/rtspd &
service_pid=$!
wait "$service_pid" || true
