#!/usr/bin/python3
# Talks into a door camera over the ONVIF audio backchannel with GStreamer's
# RTSP client: plays the stream (its picture and sound are discarded) and
# sends WHAT to the camera's loudspeaker, in the format the camera offers
# first. See scripts/talk.sh for the options.
import argparse
import ctypes
import signal
import sys
from urllib.parse import unquote, urlsplit, urlunsplit

import gi

gi.require_version("Gst", "1.0")
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib, Gst  # noqa: E402

parser = argparse.ArgumentParser(prog="talk.sh", description="Talk to a door camera (ONVIF audio backchannel).")
parser.add_argument("url", help="rtsp:// or rtsps:// URL of a channel, with user:password@ if it needs them")
parser.add_argument("what", help="a WAV (or any audio) file, tone:HZ for a sine tone, or mic for the microphone")
parser.add_argument("--seconds", type=float, default=0, help="stop after this long (a tone or the mic: 5 s unless given)")
parser.add_argument("--udp", action="store_true", help="RTP over UDP (SRTP on rtsps://) instead of inside the connection")
parser.add_argument("--volume", type=float, default=0.5, help="tone amplitude, 0 to 1")
parser.add_argument("--as-gstreamer-sends-it", action="store_true",
                    help="on rtsps:// inside the connection: the backchannel unencrypted, as GStreamer sends it by itself")
args = parser.parse_args()

Gst.init(None)
parts = urlsplit(args.url)
user, password = unquote(parts.username or ""), unquote(parts.password or "")
netloc = parts.hostname + (":%d" % parts.port if parts.port else "")
location = urlunsplit((parts.scheme, netloc, parts.path, parts.query, parts.fragment))

if args.what == "mic":
    source_text = "autoaudiosrc"
elif args.what.startswith("tone:"):
    source_text = "audiotestsrc is-live=true freq=%s volume=%g" % (args.what[5:], args.volume)
else:
    source_text = "filesrc location=\"%s\" ! decodebin ! identity sync=true" % args.what.replace('"', '\\"')
seconds = args.seconds or (5 if args.what == "mic" or args.what.startswith("tone:") else 0)

# GStreamer (1.22) sends what is pushed into the backchannel as it comes,
# unencrypted also where the camera takes SRTP only (rtsps://). There the
# script encrypts it itself, under the key GStreamer gave the camera for that
# track in its SETUP: its SRTCP encoder of the backchannel's session holds it.

# The camera's stream goes nowhere; the backchannel has no pad of its own.
pipeline = Gst.Pipeline.new("talk")
source = Gst.ElementFactory.make("rtspsrc", "source")
source.set_property("location", location)
source.set_property("backchannel", "onvif")
source.set_property("protocols", "udp" if args.udp else "tcp")
source.set_property("latency", 0)
source.set_property("tls-validation-flags", Gio.TlsCertificateFlags(0))
if user:
    source.set_property("user-id", user)
    source.set_property("user-pw", password)
pipeline.add(source)

loop = GLib.MainLoop()
state = {"code": 0, "stream": None, "caps": None, "talk": None, "started": False}

# What each encoding needs between raw audio and RTP packets of 20 ms.
ENCODERS = {
    "PCMU": "mulawenc ! rtppcmupay",
    "PCMA": "alawenc ! rtppcmapay",
    "L16": "rtpL16pay",
}


def fail(text):
    print("talk: " + text, file=sys.stderr)
    state["code"] = 1
    loop.quit()


def on_select_stream(_, index, caps):
    structure = caps.get_structure(0)
    if structure.has_field("a-sendonly"):
        state["stream"], state["caps"] = index, structure
    return True


def on_pad_added(_, pad):
    sink = Gst.ElementFactory.make("fakesink")
    pipeline.add(sink)
    sink.sync_state_with_parent()
    pad.link(sink.get_static_pad("sink"))
    # Samples pushed before the PLAY has completed are refused: media flowing
    # shows that it has.
    pad.add_probe(Gst.PadProbeType.BUFFER, lambda *_: (GLib.idle_add(start_talking), Gst.PadProbeReturn.REMOVE)[1])


def backchannel_key():
    """The master key of GStreamer's SRTP encoder for the backchannel, as hex; None on plain RTP."""
    encoder = pipeline.get_by_name("srtpenc_%d" % state["stream"])
    if encoder is None:
        return None
    key = encoder.get_property("key")
    _, info = key.map(Gst.MapFlags.READ)
    text = bytes(info.data).hex()
    key.unmap(info)
    return text


def start_talking():
    if state["started"]:
        return False
    state["started"] = True
    caps = state["caps"]
    if caps is None:
        fail("the camera offers no backchannel")
        return False
    encoding = caps.get_string("encoding-name")
    rate = caps.get_int("clock-rate")[1]
    if encoding not in ENCODERS:
        fail("the camera asks for %s, which this script does not send" % encoding)
        return False
    key = None if args.as_gstreamer_sends_it else backchannel_key()
    if key is None and parts.scheme == "rtsps" and not args.as_gstreamer_sends_it:
        fail("no SRTP key for the backchannel")
        return False
    encrypt = ("! srtpenc name=encrypt key=%s rtp-cipher=aes-128-icm rtp-auth=hmac-sha1-80 encrypt.rtp_src_0 "
               % key) if key else ""
    try:
        talk = Gst.parse_launch(
            "%s ! audioconvert ! audioresample ! audio/x-raw,format=S16%s,rate=%d,channels=1 ! %s "
            "min-ptime=20000000 max-ptime=20000000 pt=%d %s! appsink name=out emit-signals=true sync=false"
            % (source_text, "BE" if encoding == "L16" else "LE", rate, ENCODERS[encoding], caps.get_int("payload")[1],
               encrypt))
    except GLib.Error as error:
        fail(error.message)
        return False
    state["rtp_caps"] = Gst.Caps.from_string("application/x-rtp,media=audio,payload=%d,clock-rate=%d,encoding-name=%s"
                                             % (caps.get_int("payload")[1], rate, encoding))
    talk.get_by_name("out").connect("new-sample", on_sample)
    bus = talk.get_bus()
    bus.add_signal_watch()
    bus.connect("message", on_message)
    state["talk"] = talk
    talk.set_state(Gst.State.PLAYING)
    if seconds:
        GLib.timeout_add(int(seconds * 1000), loop.quit)
    print("talking (%s/%d) into %s" % (encoding, rate, location), flush=True)
    return False


# The backchannel's signal takes the caller's reference to the sample, which
# the binding gives back as well: one more is taken for it.
libgst = ctypes.CDLL("libgstreamer-1.0.so.0")
libgst.gst_mini_object_ref.argtypes = [ctypes.c_void_p]
libgst.gst_mini_object_ref.restype = ctypes.c_void_p


def on_sample(appsink):
    pulled = appsink.emit("pull-sample")
    # Encrypted or not, it goes into the backchannel as the RTP it announced.
    sample = Gst.Sample.new(pulled.get_buffer(), state["rtp_caps"], None, None)
    libgst.gst_mini_object_ref(hash(sample))
    result = source.emit("push-backchannel-sample", state["stream"], sample)
    if result != Gst.FlowReturn.OK:
        fail("the camera refused the audio (%s)" % result.value_nick)
    return Gst.FlowReturn.OK


def on_message(_, message):
    if message.type == Gst.MessageType.EOS:
        loop.quit()
    elif message.type == Gst.MessageType.ERROR:
        fail(message.parse_error()[0].message)


source.connect("select-stream", on_select_stream)
source.connect("pad-added", on_pad_added)
bus = pipeline.get_bus()
bus.add_signal_watch()
bus.connect("message", on_message)
# No media within 20 s: the camera did not play.
GLib.timeout_add_seconds(20, lambda: state["started"] or fail("no media from the camera within 20 s"))
# Ctrl-C ends the talk with a TEARDOWN, as the end of WHAT does.
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, lambda: loop.quit() or False)
pipeline.set_state(Gst.State.PLAYING)
loop.run()
if state["talk"] is not None:
    state["talk"].set_state(Gst.State.NULL)
pipeline.set_state(Gst.State.NULL)
sys.exit(state["code"])
