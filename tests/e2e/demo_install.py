#!/usr/bin/env python3
"""Runs a built installer under wine64 as a user would, for scripts/demo.

With $DISPLAY set the dialog opens on that screen and waits for the person at
it; without, it opens in a private Xvfb and the UI driver presses its button.
Either way it prints where the files went and where the screenshot of the
dialog is.
"""

import argparse
import os
import shutil
import sys
import time

# The source tree stays free of compiled files.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from wine_session import DriverError, WineSession, windows_path  # noqa: E402

IDC_DIRECTORY = 1012
IDC_MAIN_BUTTON = 1013
# A person may take their time; the driver is asked often enough to stay up.
PERSON_WAIT = 30 * 60


def host_path(path):
    """The host path behind a Wine path on Z:, or None for another drive."""
    if len(path) > 2 and path[:2].upper() == "Z:":
        return path[2:].replace("\\", "/")
    return None


def list_files(folder):
    """Every file with its size, and every empty folder."""
    for root, folders, names in sorted(os.walk(folder)):
        if not folders and not names and root != folder:
            print("  %9s  %s/" % ("", os.path.relpath(root, folder)))
        for name in sorted(names):
            full = os.path.join(root, name)
            print("  %9d  %s" % (os.path.getsize(full), os.path.relpath(full, folder)))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--setup", required=True, help="the installer: morla-stub.exe with a package")
    parser.add_argument("--driver", required=True, help="morla-ui-driver.exe")
    parser.add_argument("--work", required=True, help="folder for the Wine prefix and logs")
    parser.add_argument("--into", required=True, help="start-up folder of the installer")
    args = parser.parse_args()

    display = os.environ.get("DISPLAY") or None
    shutil.rmtree(args.into, ignore_errors=True)
    os.makedirs(args.into)
    session = WineSession(args.work, os.path.abspath(args.driver), display=display)
    shot = os.path.join(os.path.abspath(args.work), "dialog.png")
    try:
        print("starting Wine in %s%s" % (session.prefix, "" if display else " under Xvfb"), flush=True)
        session.start()
        pid = session.call("spawn", windows_path(args.into), '"%s"' % windows_path(args.setup))
        dialog = session.call_ms("find", pid, "Morla", wait=60)
        # Shown at the dialog's start; give the first paint a moment.
        deadline = time.monotonic() + 20
        while session.call("state", dialog, IDC_DIRECTORY).split()[0] != "1" and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.5)
        session.screenshot(shot, "Morla" if display else "root")
        directory = session.call("text", dialog, IDC_DIRECTORY)

        if display:
            print("The installer is open on %s: choose a folder and press OK." % display, flush=True)
            deadline = time.monotonic() + PERSON_WAIT
            while True:
                try:
                    session.call("wait", pid, 1000)
                    break
                except DriverError:
                    pass
                try:
                    directory = session.call("text", dialog, IDC_DIRECTORY)
                except DriverError:
                    pass
                if time.monotonic() > deadline:
                    print("nobody finished the installer; ending it", file=sys.stderr)
                    return 1
        else:
            print("pressing %s in the installer's dialog" % session.call("text", dialog, IDC_MAIN_BUTTON),
                  flush=True)
            session.call("click", dialog, IDC_MAIN_BUTTON)
            session.call_ms("wait", pid, wait=120)
    finally:
        session.stop()

    print("the installer put its files into %s" % directory)
    folder = host_path(directory)
    if folder and os.path.isdir(folder):
        print("which is %s on this machine:" % folder)
        list_files(folder)
    print("screenshot of the dialog: %s" % shot)
    return 0


if __name__ == "__main__":
    sys.exit(main())
