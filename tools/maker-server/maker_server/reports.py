"""The installers' error reports: one JSON object per line, ASCII only, each
character of a value one byte the installer sent; appended in batches, each
on disk before any of its installers hears OK."""
import json
import os
import threading


def report_entry(request, target, peer, time):
    """The record of one report; the keys keep this order in the file."""
    return {"time": time, "peer": peer, "id": request.runtime_id, "verb": request.verb,
            "parms": request.parms, "path": target}


def report_line(entry):
    return json.dumps(entry, ensure_ascii=True) + "\n"


def append_report(reports, text):
    """Append whole lines to the reports file, opened anew so that it can be
    rotated by moving it; they are on disk when this returns."""
    data = text.encode("ascii")
    flags = os.O_RDWR | os.O_APPEND | os.O_CLOEXEC
    try:
        fd = os.open(reports, flags)
        created = False
    except FileNotFoundError:
        fd = os.open(reports, flags | os.O_CREAT, 0o644)
        created = True
    try:
        # A line cut short by a crash must not swallow the first line appended after it.
        end = os.fstat(fd).st_size
        if end and os.pread(fd, 1, end - 1) != b"\n":
            data = b"\n" + data
        while data:
            data = data[os.write(fd, data):]
        os.fsync(fd)
    finally:
        os.close(fd)
    if created:
        # The new file's name must outlive a crash as well as its lines.
        folder = os.open(os.path.dirname(os.path.abspath(reports)), os.O_RDONLY | os.O_CLOEXEC)
        try:
            os.fsync(folder)
        finally:
            os.close(folder)


class ReportLog:
    """Appends report lines from one thread, all the lines that arrived while
    the last batch was written in one go, so that one fsync serves many
    installers. `append` is awaited on the event loop."""

    def __init__(self, reports, loop):
        self.reports = reports
        self.loop = loop
        self.pending = []
        self.ready = threading.Condition()
        threading.Thread(target=self.write_batches, name="reports", daemon=True).start()

    async def append(self, line):
        """Returns once the line is on disk; raises OSError when it could not be written."""
        written = self.loop.create_future()
        with self.ready:
            self.pending.append((line, written))
            self.ready.notify()
        await written

    def write_batches(self):
        while True:
            with self.ready:
                while not self.pending:
                    self.ready.wait()
                batch, self.pending = self.pending, []
            try:
                append_report(self.reports, "".join(line for line, _ in batch))
                error = None
            except OSError as failure:
                error = failure
            try:
                self.loop.call_soon_threadsafe(settle, [written for _, written in batch], error)
            except RuntimeError:
                return  # the loop has ended: nobody waits any more


def settle(futures, error):
    for future in futures:
        if not future.done():
            if error is None:
                future.set_result(None)
            else:
                future.set_exception(error)
