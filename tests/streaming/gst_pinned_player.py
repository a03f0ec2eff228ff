#!/usr/bin/python3
# GStreamer's RTSP client over RTSPS that trusts only CAFILE (the certificate
# pinned): plays URL until the H.264 depayloader has put out COUNT frames,
# then exits 0; exits 1 when the connection or the stream fails, 2 after 30 s.
# Usage: gst_pinned_player.py CAFILE URL COUNT
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib, Gst  # noqa: E402

ca_file, url, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
Gst.init(None)
pipeline = Gst.parse_launch(
    "rtspsrc name=source protocols=tcp ! rtph264depay ! fakesink name=sink num-buffers=%d" % count)
source = pipeline.get_by_name("source")
source.set_property("location", url)
source.set_property("user-id", "alice")
source.set_property("user-pw", "s3cret")
source.set_property("tls-database", Gio.TlsFileDatabase.new(ca_file))
source.set_property("tls-validation-flags", Gio.TlsCertificateFlags.VALIDATE_ALL)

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
GLib.timeout_add_seconds(30, loop.quit)
pipeline.set_state(Gst.State.PLAYING)
loop.run()
pipeline.set_state(Gst.State.NULL)
sys.exit(status["code"])
