#!/usr/bin/env python3
"""Runs a built installer under wine64 as a user would, for scripts/demo.

With $DISPLAY set the dialog opens on that screen and waits for the person at
it; without, it opens in a private Xvfb and the UI driver presses its button
and answers the runtime question with Yes. Either way it prints where the
files went and where the screenshot of the dialog is.

With --runtime-program the package's runtime is served too: the maker server
listens on the stub's web host with a script that downloads a ZIP holding
that program (signed by a test CA that the demo's prefix trusts), unpacks it
and runs it; the demo prints what the server saw.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time
import zipfile

# The source tree stays free of compiled files.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from wine_session import DriverError, WineSession, windows_path  # noqa: E402
import certificates  # noqa: E402

IDC_DIRECTORY = 1012
IDC_MAIN_BUTTON = 1013
IDYES = 6
# Nothing listens here, so the download goes through the maker's mirror.
DOWNLOAD_HOST = "127.77.0.9"
DOWNLOAD_PATH = "/demo/runtime.zip"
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


class Maker:
    """The maker server with a script for `runtime_id` that installs `program`."""

    def __init__(self, args, work):
        self.folder = os.path.join(work, "maker")
        shutil.rmtree(self.folder, ignore_errors=True)
        scripts = os.path.join(self.folder, "scripts")
        mirror = os.path.join(self.folder, "mirror", DOWNLOAD_HOST, os.path.dirname(DOWNLOAD_PATH).lstrip("/"))
        os.makedirs(scripts)
        os.makedirs(mirror)
        logs = os.path.join(self.folder, "logs")
        os.makedirs(logs)
        self.signing = certificates.TestSigning(os.path.join(self.folder, "signing"), logs, args.root_store_helper)
        program = self.signing.sign(args.runtime_program, os.path.join(self.folder, "rtsetup.exe"))
        archive = os.path.join(mirror, os.path.basename(DOWNLOAD_PATH))
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.write(program, "rtsetup.exe")
            # The runtime program creates the key it names, the package's requirement.
            z.writestr("rtsetup.exe.key", args.runtime_key)
            z.writestr("readme.txt", "The Morla demo runtime.\r\n")
        with open(os.path.join(scripts, args.runtime_id), "w", newline="\n") as f:
            f.write("DOWNLOAD %s %s runtime.zip %d\nUNZIP runtime.zip\nRUN temp\\rtsetup.exe\n"
                    % (DOWNLOAD_HOST, DOWNLOAD_PATH, os.path.getsize(archive)))
        self.reports = os.path.join(self.folder, "reports.jsonl")
        self.log = os.path.join(self.folder, "server.log")
        with open(os.path.join(self.folder, "server.out"), "wb") as out, open(self.log, "wb") as err:
            self.process = subprocess.Popen(
                [sys.executable, args.maker_server, "--address", args.maker_host, "--scripts", scripts,
                 "--mirror", os.path.join(self.folder, "mirror"), "--reports", self.reports],
                stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        print("maker server on %s:80, serving %s" % (args.maker_host, self.folder), flush=True)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(20)

    def summary(self):
        print("the maker server answered:")
        with open(self.log, encoding="latin-1") as f:
            for line in f:
                print("  " + line.rstrip())
        if os.path.exists(self.reports):
            with open(self.reports) as f:
                for line in f:
                    report = json.loads(line)
                    print("  error report: %s %s" % (report["verb"], report["parms"]))


def answer_runtime_question(session, pid):
    """Presses Yes in the runtime question, if the installer asks it."""
    try:
        box = session.call_ms("findwith", pid, "Morla", IDYES, wait=60)
    except DriverError:
        return False
    print("the installer asks: %s" % session.call("text", box, 0xFFFF), flush=True)
    session.call("click", box, IDYES)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--setup", required=True, help="the installer: morla-stub.exe with a package")
    parser.add_argument("--driver", required=True, help="morla-ui-driver.exe")
    parser.add_argument("--work", required=True, help="folder for the Wine prefix and logs")
    parser.add_argument("--into", required=True, help="start-up folder of the installer")
    parser.add_argument("--runtime-program", help="the sample runtime installer that the maker's script runs")
    parser.add_argument("--runtime-id", help="the package's runtime id")
    parser.add_argument("--runtime-key", help="the HKCU key that the package requires and the runtime creates")
    parser.add_argument("--maker-server", help="tools/maker-server/morla-maker-server")
    parser.add_argument("--maker-host", help="the maker host recorded in the installer, a loopback address")
    parser.add_argument("--root-store-helper", help="morla-root-store-helper.exe")
    args = parser.parse_args()
    for name in ("runtime_program", "maker_server", "root_store_helper"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))

    display = os.environ.get("DISPLAY") or None
    shutil.rmtree(args.into, ignore_errors=True)
    os.makedirs(args.into)
    session = WineSession(args.work, os.path.abspath(args.driver), display=display)
    shot = os.path.join(os.path.abspath(args.work), "dialog.png")
    maker = None
    try:
        print("starting Wine in %s%s" % (session.prefix, "" if display else " under Xvfb"), flush=True)
        session.start()
        if args.runtime_program:
            maker = Maker(args, os.path.abspath(args.work))
            maker.signing.trust(session)
            # Missing, as on a machine that never had the runtime.
            session.call("regdelkey", "HKCU", args.runtime_key)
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
            if maker is not None and answer_runtime_question(session, pid):
                print("answered Yes: the runtime is fetched, unpacked and run", flush=True)
            session.call_ms("wait", pid, wait=120)
    finally:
        if maker is not None:
            maker.stop()
            maker.signing.distrust(session)
        session.stop()
    if maker is not None:
        maker.summary()

    print("the installer put its files into %s" % directory)
    folder = host_path(directory)
    if folder and os.path.isdir(folder):
        print("which is %s on this machine:" % folder)
        list_files(folder)
    print("screenshot of the dialog: %s" % shot)
    return 0


if __name__ == "__main__":
    sys.exit(main())
