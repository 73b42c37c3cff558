"""The harness's reading of exit codes: in full through a Windows parent, the
run's time, and a run that overstays its limit ended with all it started; and
the driver's times (a process's start and end, a dialog's first showing of a
text, a click), which the benchmark sets against the host's clock."""

import os
import shutil
import time

from stub_case import SETUP_HELPER, Config, StubCase, IDC_DIRECTORY, IDC_MAIN_BUTTON, IDC_STATUS
from wine_session import DriverError, windows_path

PROMPT = "Exit code test."
# Windows system times count 100 ns units from 1601.
UNIX_EPOCH_IN_FILETIME = 116444736000000000
# How far two readings of the same host clock may seem apart: the driver's
# answer is read after the fact, so only rounding is allowed for.
CLOCK_SLACK = 0.002


def unix_time(filetime):
    return (int(filetime) - UNIX_EPOCH_IN_FILETIME) / 1e7


class ExitCodeTest(StubCase):
    def helper(self, name, exit_text=None):
        """A copy of the setup helper named `name` in the case's folder, with
        `exit_text` in the ".exit" file beside it when given."""
        path = self.path(name)
        shutil.copy(Config.setup_helper, path)
        if exit_text is not None:
            with open(path + ".exit", "w") as f:
                f.write(exit_text)
        return path

    def test_exit_codes_are_read_in_full(self):
        rows = [
            # (exit file, arguments, expected code); Wine would pass on the low byte alone
            (None, "marker.txt", 0),
            ("7", "marker.txt", 7),
            ("3010", "marker.txt", 3010),
            ("1602\r\n", "marker.txt", 1602),
            ("70000", "marker.txt", 70000),
            ("256", "marker.txt", 256),
            ("4294967295", "marker.txt", 4294967295),
            # As a runtime program, without arguments: the marker is its name with ".ran".
            ("3010", "", 3010),
            ("1641", "", 1641),
            # A code that cannot be one.
            ("", "marker.txt", 5),
            ("30x", "marker.txt", 5),
            ("-1", "marker.txt", 5),
            ("4294967296", "marker.txt", 5),
        ]
        for index, (exit_text, arguments, expected) in enumerate(rows):
            with self.subTest(exit_file=exit_text, arguments=arguments):
                name = "ends-%d.exe" % index
                exe = self.helper(name, exit_text)
                marker = self.path(arguments or name + ".ran")
                self.assertEqual(self.run_to_exit(exe, arguments, wait=60), expected)
                self.assertTrue(os.path.exists(marker), "the helper ran to its marker")

    def test_code_after_the_gate_and_the_run_time(self):
        exe = self.helper("gated.exe", "70000")
        gate = self.gate(self.dir)
        run = self.launch(exe, "marker.txt gate.txt")
        deadline = time.monotonic() + 60
        while not os.path.exists(self.path("marker.txt")):
            self.assertLess(time.monotonic(), deadline, "the helper never wrote its marker")
            time.sleep(0.05)
        self.assertEqual(self.session.call("alive", run.pid), "1", "the helper waits for its gate")
        time.sleep(1.0)
        open(gate, "w").close()
        self.assertEqual(run.exit_code(30), 70000)
        # Windows' own record of the run: at least the second the gate stayed shut.
        self.assertGreaterEqual(run.run_ms, 1000)
        self.assertLess(run.run_ms, 90000)
        self.assertEqual(self.read_marker(self.path("marker.txt"))["command"],
                         '"%s" marker.txt gate.txt' % windows_path(exe))

    def test_overstayed_run_is_ended_with_what_it_started(self):
        # A real stub whose setup command waits for a gate that never opens;
        # its window is driven while it runs, as a scenario drives a launched stub.
        payload = self.make_tree(self.path("payload"), {"a.txt": b"a\r\n"})
        self.add_setup_helper(payload)
        target = self.path("target")
        os.makedirs(target)
        setup = self.pack("setup.exe", [payload], setup_command=self.setup_command(gate="never.txt"),
                          prompt=PROMPT, target_dir=windows_path(target))
        stub = self.launch(setup)
        stub.main = stub.dialog("Morla")
        stub.main.wait_text(IDC_STATUS, PROMPT)
        stub.press()
        marker = os.path.join(target, "marker.txt")
        self.wait_for_file(marker, stub)
        helper_pid = self.read_marker(marker)["pid"]
        self.assertEqual(self.session.call("running", helper_pid), "1")

        self.assertIsNone(stub.wait_for_exit(2), "the stub waits for its setup command")
        self.assertEqual(self.session.call("alive", stub.pid), "0", "the stub was ended")
        self.assertEqual(self.session.call("running", helper_pid), "0", "its setup command was ended too")

    def test_unknown_process(self):
        for fields in (("exitcode", 999999, 0), ("times", 999999)):
            with self.subTest(verb=fields[0]), self.assertRaises(DriverError):
                self.session.call(*fields)

    def assert_between(self, earlier, value, later, what):
        self.assertLessEqual(earlier - CLOCK_SLACK, value, "%s before its lower bound" % what)
        self.assertLessEqual(value, later + CLOCK_SLACK, "%s after its upper bound" % what)

    def test_process_times_are_on_the_host_clock(self):
        exe = self.helper("timed.exe")
        gate = self.gate(self.dir)
        before = time.time()
        run = self.launch(exe, "marker.txt gate.txt")
        marker = self.path("marker.txt")
        self.wait_for_file(marker, run, wait=60)
        created, exited = self.session.call("times", run.pid).split()
        self.assertEqual(exited, "0", "no end while the helper waits for its gate")
        time.sleep(0.5)
        open(gate, "w").close()
        self.assertEqual(run.exit_code(30), 0)
        after = time.time()
        again, exited = self.session.call("times", run.pid).split()
        self.assertEqual(again, created)
        self.assert_between(before, unix_time(created), after, "the start")
        # The helper wrote its marker after it started, and waited half a second before it ended.
        self.assert_between(unix_time(created), os.stat(marker).st_mtime, unix_time(exited) - 0.5, "the marker")
        self.assert_between(unix_time(created), unix_time(exited), after, "the end")
        self.assertAlmostEqual((int(exited) - int(created)) / 1e4, run.run_ms, delta=1)

    def test_dialog_ready_and_click_times(self):
        payload = self.make_tree(self.path("payload"), {"a.txt": b"a\r\n"})
        target = self.path("target")
        os.makedirs(target)
        setup = self.pack("setup.exe", [payload], prompt=PROMPT)
        stub = self.launch(setup)
        before = time.time()
        hwnd, ready = self.session.call_ms("waitready", stub.pid, "Morla", IDC_STATUS, PROMPT, wait=60).split()
        after = time.time()
        self.assertEqual(hwnd, self.session.call_ms("find", stub.pid, "Morla", wait=1))
        created = self.session.call("times", stub.pid).split()[0]
        # The driver starts looking once asked, so not before `before`.
        self.assert_between(max(before, unix_time(created)), unix_time(ready), after, "the dialog's readiness")
        # What is never there is waited for, and told apart.
        for caption, text, reason in (("Morla", "Another text.", 'text is "%s"' % PROMPT),
                                      ("No such caption", PROMPT, 'no window "No such caption"')):
            with self.subTest(caption=caption, text=text):
                with self.assertRaises(DriverError) as raised:
                    self.session.call_ms("waitready", stub.pid, caption, IDC_STATUS, text, wait=0.2)
                self.assertIn(reason, str(raised.exception))

        self.session.call("settext", hwnd, IDC_DIRECTORY, windows_path(target))
        before = time.time()
        clicked = self.session.call("click", hwnd, IDC_MAIN_BUTTON)
        after = time.time()
        self.assert_between(before, unix_time(clicked), after, "the click")
        self.assertEqual(stub.exit_code(60), 0)
        self.assert_file(os.path.join(target, "a.txt"), b"a\r\n")
