#!/usr/bin/python3
# GStreamer's RTSP client as a player: plays URL (as alice) over PROTOCOLS
# (tcp or udp) until COUNT H.264 frames (with --decode, decoded pictures) and
# COUNT PCMA packets are depayloaded, then exits 0; exits 1 when the
# connection or the stream fails, 2 when that takes over twice the COUNT
# frames' 25 fps, plus 30 s. With
# CAFILE, an rtsps:// server must show that certificate (it is pinned);
# without, the certificate is not checked.
# What GStreamer reports while it tears the session down after the end (a
# PAUSE its own shutdown interrupts) does not count: the frames were played.
# Usage: gst_player.py [--decode] URL COUNT PROTOCOLS [CAFILE]
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib, Gst  # noqa: E402

args = sys.argv[1:]
decode = args[:1] == ["--decode"]
if decode:
    args = args[1:]
url, count, protocols = args[0], int(args[1]), args[2]
ca_file = args[3] if len(args) > 3 else None
Gst.init(None)
pipeline = Gst.parse_launch(
    "rtspsrc name=source ! rtph264depay ! %s fakesink num-buffers=%d "
    "source. ! rtppcmadepay ! fakesink num-buffers=%d" % ("avdec_h264 !" if decode else "", count, count))
source = pipeline.get_by_name("source")
source.set_property("location", url)
source.set_property("user-id", "alice")
source.set_property("user-pw", "s3cret")
source.set_property("protocols", protocols)
if ca_file is not None:
    source.set_property("tls-database", Gio.TlsFileDatabase.new(ca_file))
    source.set_property("tls-validation-flags", Gio.TlsCertificateFlags.VALIDATE_ALL)
else:
    source.set_property("tls-validation-flags", Gio.TlsCertificateFlags(0))

loop = GLib.MainLoop()
status = {"code": 2}


def on_message(_, message):
    if message.type == Gst.MessageType.EOS:
        status["code"] = 0
        loop.quit()
    elif message.type == Gst.MessageType.ERROR:
        print("error:", message.parse_error()[0].message, file=sys.stderr)
        status["code"] = 1
        loop.quit()


bus = pipeline.get_bus()
bus.add_signal_watch()
bus.connect("message", on_message)
GLib.timeout_add_seconds(30 + 2 * count // 25, loop.quit)
pipeline.set_state(Gst.State.PLAYING)
loop.run()
pipeline.set_state(Gst.State.NULL)
sys.exit(status["code"])
