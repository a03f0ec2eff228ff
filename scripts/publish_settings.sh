#!/usr/bin/env bash
# Publishes a settings document on the simulated device's broker, as the
# device's settings service would, with the simulator's "sim-settings" account.
#
#   scripts/publish_settings.sh video FILE|-   on "settings/video/get"
#   scripts/publish_settings.sh audio FILE|-   on "settings/audiortsp/get"
#
# FILE holds the JSON document ("-" reads standard input), e.g.
#   echo '{"codec":2,"sampleRate":8000}' | scripts/publish_settings.sh audio -
# Needs the broker (scripts/sim_broker.sh start) and the built tools
# (RTSPD_BUILD_DIR, default build/default).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
publish=${RTSPD_BUILD_DIR:-$repo/build/default}/tools/mqtt_publish
usage() { echo "usage: $0 video|audio FILE|-" >&2; exit 2; }
[ $# -eq 2 ] || usage
case "$1" in
  video) topic=settings/video/get ;;
  audio) topic=settings/audiortsp/get ;;
  *) usage ;;
esac
exec "$publish" sim-settings "$topic" "$2"
