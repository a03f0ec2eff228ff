#!/usr/bin/python3
# A TLS client on GIO (glib-networking's GnuTLS backend), as GStreamer's
# rtspsrc makes its connection: connects to 127.0.0.1:PORT, trusts only
# CAFILE, verifies the server and exits 0 when the handshake succeeded.
# Usage: gio_client.py CAFILE PORT
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

ca_file, port = sys.argv[1], int(sys.argv[2])
try:
    connection = Gio.SocketClient.new().connect_to_host("127.0.0.1", port, None)
    tls = Gio.TlsClientConnection.new(connection, Gio.NetworkAddress.new("127.0.0.1", port))
    tls.set_database(Gio.TlsFileDatabase.new(ca_file))
    tls.handshake(None)
    tls.close(None)
except GLib.Error as error:
    print("handshake failed:", error.message, file=sys.stderr)
    sys.exit(1)
