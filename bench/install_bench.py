#!/usr/bin/env python3
"""Times the installer under wine64, for scripts/bench: the x86_64 stub, or
with --arch i686 the release stub in i386 Wine under qemu-user emulation,
whose figures are named `install_i686_emulated_*` and carry no target:
emulation says nothing of speed on Windows.

For each payload, packed with the native morla-pack: the engine alone on one
thread (the Windows build of morla-bench-extract: same engine, no window, no
inflate stage: the floor that the installer's two stages must beat), the
engine alone with its two stages, the stub with /S /D=, and the stub driven through its
dialog by the UI driver; with --baseline-stub the stub given there as well,
on packages rebuilt with it. One untimed warm-up round, then --runs rounds,
each round one run of every mode so that a change in the machine's load
falls on all of them; medians are reported.

Times come from Windows' records of the process (created, exited) and from
the driver's clock (dialog ready, click), which under Wine are the host's
real-time clock; a file's first appearance is seen by polling the target
folder from a thread here. No processor times: Wine does not keep them for
another process. Figures go to stdout as `name: value`, progress and each
run's times to stderr.
"""

import argparse
import os
import shutil
import statistics
import sys
import threading
import time
import zlib

# The source tree stays free of compiled files.
sys.dont_write_bytecode = True
E2E = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e")
sys.path.insert(0, os.path.abspath(E2E))

import packages  # noqa: E402
from stub_case import IDC_DIRECTORY, IDC_MAIN_BUTTON, IDC_STATUS  # noqa: E402
from wine_session import ARCHITECTURES, DriverError, WineSession, windows_path  # noqa: E402

PROMPT = "Morla benchmark."
CAPTION = "Morla"
# Limits that only a broken run reaches.
RUN_WAIT = 600
WINDOW_WAIT = 120
# Windows system times count 100 ns units from 1601.
UNIX_EPOCH_IN_FILETIME = 116444736000000000

# The most an installer run may take, as a multiple of the engine alone on
# one thread, for each payload.
ENGINE_TARGETS = {"bench_payload": 0.8, "small_files": 0.95}

SMALL_FILES = 3000
SMALL_FILE_BYTES = 1024
SMALL_FOLDERS = 6
SMALL_SEED = 1
WORDS = [w.encode() for w in (
    "alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike "
    "november oscar papa quebec romeo sierra tango uniform victor whiskey xray yankee "
    "zulu install package folder entry chunk window").split()]


def note(text):
    print("install bench: " + text, file=sys.stderr, flush=True)


def figure(name, value):
    print("%s: %s" % (name, value), flush=True)


def seconds(value):
    return "%.3f" % value


def ratio(a, b):
    return "%.2f" % (a / b) if b > 0 else "n/a"


def verdict(value, limit):
    return "met" if value <= limit else "missed"


def unix_time(filetime):
    return (filetime - UNIX_EPOCH_IN_FILETIME) / 1e7


# -- payloads ----------------------------------------------------------------

def small_file(index):
    """SMALL_FILE_BYTES of words picked by a xorshift generator: the same on
    every machine, and compressible about as text is."""
    # xorshift never leaves 0.
    state = (SMALL_SEED * 0x9E3779B9 + index * 0x85EBCA6B) & 0xFFFFFFFF or 1
    out = bytearray()
    while len(out) < SMALL_FILE_BYTES:
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        out += WORDS[state % len(WORDS)]
        out += b"\r\n" if (state & 0x700) == 0 else b" "
    return bytes(out[:SMALL_FILE_BYTES])


def small_files_payload(folder):
    """SMALL_FILES files in SMALL_FOLDERS folders, made again only when the
    recipe changed."""
    recipe = "%d %d %d %d %08x" % (SMALL_FILES, SMALL_FILE_BYTES, SMALL_FOLDERS, SMALL_SEED,
                                   zlib.crc32(small_file(0) + small_file(SMALL_FILES - 1)))
    stamp = folder + ".stamp"
    if os.path.isfile(stamp) and open(stamp).read() == recipe:
        return folder
    note("generating %d files of %d bytes" % (SMALL_FILES, SMALL_FILE_BYTES))
    shutil.rmtree(folder, ignore_errors=True)
    for index in range(SMALL_FILES):
        path = os.path.join(folder, "folder%d" % (index % SMALL_FOLDERS), "file%04d.txt" % index)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(small_file(index))
    with open(stamp, "w") as f:
        f.write(recipe)
    return folder


def tree_size(folder):
    """(files, bytes) under a folder."""
    files = size = 0
    for root, _, names in os.walk(folder):
        for name in names:
            files += 1
            size += os.path.getsize(os.path.join(root, name))
    return files, size


# -- timing ------------------------------------------------------------------

class FirstEntry(threading.Thread):
    """Watches a folder, which may not exist yet, and keeps the host time at
    which anything first appeared in it."""

    def __init__(self, folder):
        super().__init__(daemon=True)
        self.folder = folder
        self.seen = None
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            try:
                with os.scandir(self.folder) as entries:
                    if next(entries, None) is not None:
                        self.seen = time.time()
                        return
            except FileNotFoundError:
                pass
            time.sleep(0.001)

    def stop(self):
        self.stopping.set()
        self.join()


class Run:
    """One timed run: seconds from the launch (`created`) to each event."""

    def __init__(self):
        self.total = None        # launch to exit
        self.first_file = None   # launch to the first entry in the target
        self.dialog_ready = None  # launch to the dialog showing its prompt
        self.click_to_exit = None

    def describe(self):
        parts = ["%s %.3f s" % (label, value) for label, value in (
            ("total", self.total), ("first file", self.first_file), ("dialog ready", self.dialog_ready),
            ("click to exit", self.click_to_exit)) if value is not None]
        return ", ".join(parts)


class Bench:
    def __init__(self, args, session):
        self.args = args
        self.session = session

    def launch(self, command_line):
        return self.session.call("launch", windows_path(self.args.work), command_line)

    def finish(self, pid, watcher, target, expected_files, label):
        """Waits for the process, checks what it left and fills a Run."""
        answer = self.session.call_ms("exitcode", pid, wait=RUN_WAIT).split()
        watcher.stop()
        if answer[0] != "exit":
            raise RuntimeError("%s did not end within %d s and was ended" % (label, RUN_WAIT))
        if int(answer[1]) != 0:
            raise RuntimeError("%s ended with exit code %s" % (label, answer[1]))
        files, _ = tree_size(target)
        if files != expected_files:
            raise RuntimeError("%s left %d files in %s, not %d" % (label, files, target, expected_files))
        if watcher.seen is None:
            raise RuntimeError("%s: no entry was seen in %s" % (label, target))
        created, exited = (int(x) for x in self.session.call("times", pid).split())
        run = Run()
        run.total = (exited - created) / 1e7
        run.first_file = watcher.seen - unix_time(created)
        return run, created

    def engine(self, package, target, expected_files, verb="extract-one-thread"):
        watcher = FirstEntry(target)
        watcher.start()
        pid = self.launch('"%s" %s "%s" "%s"' % (windows_path(self.args.engine), verb, windows_path(package),
                                                 windows_path(target)))
        return self.finish(pid, watcher, target, expected_files, "the engine alone (%s)" % verb)[0]

    def engine_two_stages(self, package, target, expected_files):
        return self.engine(package, target, expected_files, "extract")

    def silent(self, package, target, expected_files):
        watcher = FirstEntry(target)
        watcher.start()
        pid = self.launch('"%s" /S /D=%s' % (windows_path(package), windows_path(target)))
        return self.finish(pid, watcher, target, expected_files, "the silent installer")[0]

    def interactive(self, package, target, expected_files):
        # The dialog takes only a folder that exists.
        os.makedirs(target)
        watcher = FirstEntry(target)
        watcher.start()
        pid = self.launch('"%s"' % windows_path(package))
        try:
            hwnd, ready = self.session.call_ms("waitready", pid, CAPTION, IDC_STATUS, PROMPT,
                                               wait=WINDOW_WAIT).split()
            self.session.call("settext", hwnd, IDC_DIRECTORY, windows_path(target))
            clicked = int(self.session.call("click", hwnd, IDC_MAIN_BUTTON))
        except DriverError:
            watcher.stop()
            self.session.call("kill", pid)
            raise
        run, created = self.finish(pid, watcher, target, expected_files, "the installer's dialog")
        run.dialog_ready = (int(ready) - created) / 1e7
        run.click_to_exit = run.total - (clicked - created) / 1e7
        return run


def remove(folder):
    """Removes a folder that may not exist; an entry left behind would be
    taken for the next run's first file."""
    if os.path.lexists(folder):
        shutil.rmtree(folder)


def timed_rounds(bench, modes, runs):
    """modes: [(name, function, package)]; answers {name: [Run]} of the timed rounds."""
    results = {name: [] for name, _, _ in modes}
    target = os.path.join(bench.args.work, "target")
    for round_number in range(runs + 1):
        note("round %d of %d%s" % (round_number, runs, " (warm-up)" if round_number == 0 else ""))
        # Each round starts one mode later: a mode's place in the round
        # (the first run after another mode, a folder just removed) shows in
        # its times, and this way every mode takes every place in turn.
        shift = round_number % len(modes)
        for name, function, (package, files) in modes[shift:] + modes[:shift]:
            remove(target)
            # Writes of the last run go to disk before this one starts.
            os.sync()
            run = function(package, target, files)
            note("  %s: %s" % (name, run.describe()))
            if round_number > 0:
                results[name].append(run)
    remove(target)
    return results


def median(runs, field):
    return statistics.median(getattr(run, field) for run in runs)


def bench_payload(bench, key, folder):
    args = bench.args
    emulated = args.arch == "i686"
    if emulated:
        key = "i686_emulated_" + key
    files, size = tree_size(folder)
    figure("install_%s_file_count" % key, files)
    figure("install_%s_bytes" % key, size)
    packages_dir = os.path.join(args.work, "packages")
    os.makedirs(packages_dir, exist_ok=True)

    def pack(stub, name):
        output = os.path.join(packages_dir, "%s-%s.exe" % (key, name))
        note("packing %s with the %s stub" % (folder, name))
        packages.build(args.pack, stub, output, [folder], packages_dir, prompt=PROMPT, extra=("--level", "6"))
        return (output, files)

    new = pack(args.stub, "new")
    figure("install_%s_package_bytes" % key, os.path.getsize(new[0]))
    modes = [("engine", bench.engine, new), ("engine_two_stages", bench.engine_two_stages, new),
             ("silent", bench.silent, new), ("interactive", bench.interactive, new)]
    if args.baseline_stub:
        old = pack(args.baseline_stub, "baseline")
        modes += [("baseline_silent", bench.silent, old), ("baseline_interactive", bench.interactive, old)]
    results = timed_rounds(bench, modes, args.runs)

    m = {(name, field): median(runs, field) for name, runs in results.items()
         for field in ("total", "first_file", "dialog_ready", "click_to_exit")
         if getattr(runs[0], field) is not None}
    prefix = "install_" + key
    figure(prefix + "_engine_alone_one_thread_s", seconds(m["engine", "total"]))
    figure(prefix + "_engine_alone_one_thread_first_file_s", seconds(m["engine", "first_file"]))
    figure(prefix + "_engine_alone_two_stages_s", seconds(m["engine_two_stages", "total"]))
    figure(prefix + "_ratio_engine_two_stages_to_one_thread",
           ratio(m["engine_two_stages", "total"], m["engine", "total"]))
    for variant in ("", "baseline_") if args.baseline_stub else ("",):
        figure(prefix + "_%ssilent_s" % variant, seconds(m[variant + "silent", "total"]))
        figure(prefix + "_%ssilent_first_file_s" % variant, seconds(m[variant + "silent", "first_file"]))
        interactive = variant + "interactive"
        figure(prefix + "_%sinteractive_s" % variant, seconds(m[interactive, "click_to_exit"]))
        figure(prefix + "_%sinteractive_dialog_ready_s" % variant, seconds(m[interactive, "dialog_ready"]))
        figure(prefix + "_%sinteractive_first_file_s" % variant, seconds(m[interactive, "first_file"]))
        figure(prefix + "_%sinteractive_launch_to_exit_s" % variant, seconds(m[interactive, "total"]))
    figure(prefix + "_ratio_silent_to_engine", ratio(m["silent", "total"], m["engine", "total"]))
    figure(prefix + "_ratio_interactive_to_engine", ratio(m["interactive", "click_to_exit"], m["engine", "total"]))
    figure(prefix + "_ratio_silent_first_file_to_engine",
           ratio(m["silent", "first_file"], m["engine", "first_file"]))
    # Reported rather than enforced: the installer, with its window or
    # without, beats its engine alone on one thread, whatever the file count.
    target = ENGINE_TARGETS.get(key)
    for mode, field in () if emulated or target is None else (("silent", "total"), ("interactive", "click_to_exit")):
        figure("target_install_%s_%s_within_%sx_of_one_thread_engine" % (key, mode, target),
               verdict(m[mode, field] / m["engine", "total"], target))
    if args.baseline_stub:
        for label, name, field in (("silent", "silent", "total"),
                                   ("silent_first_file", "silent", "first_file"),
                                   ("interactive", "interactive", "click_to_exit"),
                                   ("interactive_dialog_ready", "interactive", "dialog_ready"),
                                   ("interactive_first_file", "interactive", "first_file")):
            figure("%s_ratio_%s_to_baseline" % (prefix, label),
                   ratio(m[name, field], m["baseline_" + name, field]))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--arch", choices=ARCHITECTURES, default="x86_64",
                        help="the architecture of the stub, the driver and the engine (default x86_64)")
    parser.add_argument("--stub", required=True, help="morla-stub.exe")
    parser.add_argument("--driver", required=True, help="morla-ui-driver.exe")
    parser.add_argument("--engine", required=True, help="morla-bench-extract.exe")
    parser.add_argument("--pack", required=True, help="native morla-pack")
    parser.add_argument("--payload", required=True, help="the bench payload's folder")
    parser.add_argument("--work", required=True, help="folder for the prefix, packages and targets (kept)")
    parser.add_argument("--runs", type=int, default=os.environ.get("MORLA_BENCH_RUNS", "5"),
                        help="timed rounds (default MORLA_BENCH_RUNS, else 5)")
    parser.add_argument("--baseline-stub", default=os.environ.get("MORLA_BENCH_BASELINE_STUB") or None,
                        help="another morla-stub.exe to time beside this one (default MORLA_BENCH_BASELINE_STUB)")
    args = parser.parse_args()
    for path in (args.stub, args.driver, args.engine, args.pack, args.baseline_stub):
        if path is not None and not os.path.isfile(path):
            print("install bench: missing %s" % path, file=sys.stderr)
            return 2
    if not os.path.isdir(args.payload):
        print("install bench: missing the payload folder %s" % args.payload, file=sys.stderr)
        return 2
    if args.runs < 1:
        print("install bench: --runs must be at least 1", file=sys.stderr)
        return 2
    # Wine programs start in the work folder.
    for name in ("stub", "driver", "engine", "pack", "payload", "work", "baseline_stub"):
        if getattr(args, name) is not None:
            setattr(args, name, os.path.abspath(getattr(args, name)))
    os.makedirs(args.work, exist_ok=True)

    session = WineSession(os.path.join(args.work, "wine-" + args.arch), args.driver)
    note("starting Wine (the first run makes its prefix)")
    session.start()
    try:
        bench = Bench(args, session)
        figure("install_runs", args.runs)
        bench_payload(bench, "bench_payload", args.payload)
        bench_payload(bench, "small_files", small_files_payload(os.path.join(args.work, "small-files")))
    finally:
        session.stop()
    shutil.rmtree(os.path.join(args.work, "packages"), ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
