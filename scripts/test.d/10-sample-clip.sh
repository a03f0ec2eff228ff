#!/usr/bin/env bash
# Set-up: the sample clip and tone that the camera feed plays in the tests.
set -euo pipefail
cd "$(dirname "$0")/../.."
case "${1:-}" in
  setup) bash scripts/make_sample_clip.sh build/sample ;;
  extra) ;;
esac
