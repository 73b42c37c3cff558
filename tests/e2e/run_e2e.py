#!/usr/bin/env python3
"""Runs the end-to-end scenarios of the stub under wine64 in a private Xvfb:
the x86_64 stub, or the i686 one in i386 Wine through qemu-user.

Everything lands under --work: the Wine prefix (kept for the next run), one
folder per scenario, logs, and a screenshot of every checked dialog state.
"""

import argparse
import os
import shutil
import sys
import time
import unittest

# The source tree stays free of compiled files.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import loopback  # noqa: E402
import stub_case  # noqa: E402
from wine_session import ARCHITECTURES, WineSession, arch_result, windows_path  # noqa: E402

# Of wine_session.TIME_ZONE, nine hours east of UTC.
TIME_ZONE_BIAS = -540


def hidden_attribute_kept(session, work):
    """Whether this file system keeps Wine's hidden attribute (an extended attribute)."""
    probe = os.path.join(work, "hidden-probe.txt")
    with open(probe, "w") as f:
        f.write("probe")
    session.call("setattributes", windows_path(probe), stub_case.FILE_ATTRIBUTE_HIDDEN)
    kept = (int(session.call("attributes", windows_path(probe))) & stub_case.FILE_ATTRIBUTE_HIDDEN) != 0
    os.remove(probe)
    return kept


def timed_result(base):
    """`base` that also says how long each scenario took, so slow ones stand out."""

    class TimedResult(base):
        def startTest(self, test):
            self._started = time.monotonic()
            super().startTest(test)

        def stopTest(self, test):
            super().stopTest(test)
            self.stream.writeln("    (%.1f s)" % (time.monotonic() - self._started))
            self.stream.flush()

    return TimedResult


def remove_passed_cases(result, cases):
    """Keeps the folders of failed scenarios only: the others hold thousands of files."""
    failed = set()
    for test, _ in result.failures + result.errors:
        failed.add(getattr(test, "test_case", test).id().split(".")[-1])
    for name in os.listdir(cases) if os.path.isdir(cases) else []:
        if name not in failed:
            shutil.rmtree(os.path.join(cases, name), ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--arch", required=True, choices=ARCHITECTURES, help="the stub's architecture")
    parser.add_argument("--stub", required=True, help="morla-stub.exe of that architecture")
    parser.add_argument("--driver", required=True, help="morla-ui-driver.exe")
    parser.add_argument("--setup-helper", required=True, help="morla-e2e-setup.exe")
    parser.add_argument("--admin-setup-helper", required=True,
                        help="morla-e2e-setup-admin.exe: the same, asking for administrator rights")
    parser.add_argument("--pack", required=True, help="native morla-pack")
    parser.add_argument("--maker-server", required=True, help="tools/maker-server/morla-maker-server")
    parser.add_argument("--root-store-helper", required=True, help="morla-root-store-helper.exe")
    parser.add_argument("--work", required=True, help="folder for the prefix, cases, logs and screenshots")
    parser.add_argument("--fresh-prefix", action="store_true", help="make a new Wine prefix first")
    parser.add_argument("-k", dest="patterns", action="append", help="only scenarios matching this")
    args = parser.parse_args()

    for path in (args.stub, args.driver, args.setup_helper, args.admin_setup_helper, args.pack, args.maker_server, args.root_store_helper):
        if not os.path.isfile(path):
            print("e2e: missing %s" % path, file=sys.stderr)
            return 2

    os.makedirs(args.work, exist_ok=True)
    # Only this run's pictures, so that none is taken for a state it no longer shows.
    shutil.rmtree(os.path.join(args.work, "screenshots"), ignore_errors=True)
    started = time.monotonic()
    # Code page 1252 for the scenarios; those that need another ask for it.
    session = WineSession(args.work, os.path.abspath(args.driver), fresh_prefix=args.fresh_prefix,
                          locale="C.UTF-8")
    try:
        session.start()
        print("e2e (%s stub): prefix %s ready on display %s after %.1f s"
              % (args.arch, session.prefix, session.env["DISPLAY"], time.monotonic() - started), flush=True)
        config = stub_case.Config
        config.arch = args.arch
        config.session = session
        config.stub = os.path.abspath(args.stub)
        config.setup_helper = os.path.abspath(args.setup_helper)
        config.admin_setup_helper = os.path.abspath(args.admin_setup_helper)
        config.pack = os.path.abspath(args.pack)
        config.work = os.path.abspath(args.work)
        config.maker_server = os.path.abspath(args.maker_server)
        # Every package records it: the release stub has the real host built
        # in, and a fixed address could be another run's.
        config.maker_host = loopback.address(1)
        config.root_store_helper = os.path.abspath(args.root_store_helper)
        # The file-time checks only mean something away from UTC.
        bias = session.call("timezone")
        if bias != str(TIME_ZONE_BIAS):
            raise RuntimeError("Wine's time zone bias is %s minutes, not %d" % (bias, TIME_ZONE_BIAS))
        config.hidden_attribute_kept = hidden_attribute_kept(session, args.work)
        if not config.hidden_attribute_kept:
            print("e2e: this file system drops the hidden attribute; that check is left out", flush=True)

        loader = unittest.TestLoader()
        if args.patterns:
            loader.testNamePatterns = ["*%s*" % p for p in args.patterns]
        suite = loader.loadTestsFromNames(["test_exit_codes", "test_stub", "test_unicode_paths", "test_runtime",
                                           "test_runtime_safety", "test_signed_runtime", "test_unattended",
                                           "test_languages"])
        runner = unittest.TextTestRunner(verbosity=2, stream=sys.stdout,
                                         resultclass=timed_result(arch_result(args.arch)))
        result = runner.run(suite)
        remove_passed_cases(result, os.path.join(args.work, "cases"))
    finally:
        session.stop()
    print("e2e (%s stub): %.1f s in all; screenshots in %s" % (args.arch, time.monotonic() - started,
                                                     os.path.join(args.work, "screenshots")))
    return 0 if result.wasSuccessful() and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
