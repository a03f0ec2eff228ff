#!/usr/bin/env bash
# Talks to the door: sends a WAV file, a tone or the microphone to the
# camera's loudspeaker over the ONVIF audio backchannel, with GStreamer's
# RTSP client, while the picture plays (and is discarded).
#   scripts/talk.sh URL WHAT [--seconds S] [--udp] [--volume V]
#     URL   rtsp://user:password@host:554/channelN, or rtsps://...:322/... (the
#           certificate is not checked)
#     WHAT  hello.wav (any audio file GStreamer reads), tone:440, or mic
#     --udp RTP over UDP (SRTP over UDP on rtsps://); inside the RTSP connection otherwise
#     --as-gstreamer-sends-it  on rtsps:// inside the connection, the audio
#           unencrypted inside TLS, as GStreamer sends it by itself (the camera
#           takes that there; over UDP it takes SRTP only)
# Ends when the file has been sent, after S seconds (5 for a tone or the mic
# unless given), or at Ctrl-C; exits 1 when the camera refuses or offers no
# backchannel.
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/talk.py" "$@"
