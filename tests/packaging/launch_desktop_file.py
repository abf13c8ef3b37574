#!/usr/bin/env python3
"""Starts a .desktop file as GLib-based desktops do when it is opened in a
file manager (so its field codes, %k among them, are expanded by GLib),
prints the program's process id and ends with the program's exit status.

    launch_desktop_file.py FILE.desktop
"""
import os
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


def main():
    info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
    if info is None:
        sys.exit(f"{sys.argv[1]}: not a desktop entry GLib can start")
    pids = []
    info.launch_uris_as_manager(
        [], None, GLib.SpawnFlags.SEARCH_PATH | GLib.SpawnFlags.DO_NOT_REAP_CHILD,
        None, None, lambda _info, pid, _data: pids.append(pid), None)
    print(pids[0], flush=True)
    # Ending this process (the test's timeout) ends the program too.
    signal.signal(signal.SIGTERM, lambda *_: (os.kill(pids[0], signal.SIGTERM), sys.exit(143)))
    _, status = os.waitpid(pids[0], 0)
    code = os.waitstatus_to_exitcode(status)
    sys.exit(code if code >= 0 else 128 - code)


if __name__ == "__main__":
    main()
