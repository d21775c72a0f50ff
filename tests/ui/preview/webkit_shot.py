#!/usr/bin/python3
"""Screenshots of the page in WebKitGTK (the engine of the program) with the stand-in bridge.

    xvfb-run -a /usr/bin/python3 tests/ui/preview/webkit_shot.py URL OUT.png WIDTH HEIGHT

URL is the page copy with mock_bridge.js that shoot.mjs prepares and serves, with the scene in
its fragment: http://127.0.0.1:PORT/index.html#scene=complete&lang=en
"""
import os
import sys

# Under Xvfb the DMA-BUF renderer never presents a frame: transitions, animations and timers stall.
os.environ.setdefault('WEBKIT_DISABLE_DMABUF_RENDERER', '1')

import gi  # noqa: E402

gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

url, out, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])

window = Gtk.Window()
window.set_default_size(width, height)
view = WebKit2.WebView()
window.add(view)
window.show_all()


def save(_view, result):
    surface = view.get_snapshot_finish(result)
    surface.write_to_png(out)
    Gtk.main_quit()


def snap():
    view.get_snapshot(WebKit2.SnapshotRegion.VISIBLE, WebKit2.SnapshotOptions.NONE, None, save)
    return False


view.load_uri(url)
GLib.timeout_add(4000, snap)
Gtk.main()
