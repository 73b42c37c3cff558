"""The harness's reading of exit codes: in full through a Windows parent, the
run's time, and a run that overstays its limit ended with all it started."""

import os
import shutil
import time

from stub_case import SETUP_HELPER, Config, StubCase, IDC_STATUS
from wine_session import DriverError, windows_path

PROMPT = "Exit code test."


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
        with self.assertRaises(DriverError):
            self.session.call("exitcode", 999999, 0)
