"""The installers' error reports: one JSON object per line, ASCII only, each
character of a value one byte the installer sent; appended in batches, each
on disk before any of its installers hears OK."""
import asyncio
import errno
import json
import os
import stat
import threading


def report_entry(request, target, peer, time):
    """The record of one report; the keys keep this order in the file."""
    return {"time": time, "peer": peer, "id": request.runtime_id, "verb": request.verb,
            "parms": request.parms, "path": target}


def report_line(entry):
    return json.dumps(entry, ensure_ascii=True) + "\n"


def open_reports(reports, wait=True):
    """(descriptor, created) of the reports file opened for appending, created
    when missing: it needs write access only. Without `wait` a FIFO that
    nobody reads is refused rather than waited for."""
    flags = os.O_WRONLY | os.O_APPEND | os.O_CLOEXEC | (0 if wait else os.O_NONBLOCK)
    try:
        try:
            fd, created = os.open(reports, flags), False
        except FileNotFoundError:
            fd, created = os.open(reports, flags | os.O_CREAT, 0o644), True
    except OSError as error:
        if error.errno != errno.ENXIO:
            raise
        # What a FIFO without a reader (or a socket) answers an open that will not wait.
        raise OSError(errno.EINVAL, "not a regular file", reports) from None
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        raise OSError(errno.EINVAL, "not a regular file", reports)
    return fd, created


def last_byte(reports, fd, end):
    """The last byte of the file open as `fd`, `end` bytes long, or None where
    the service may not read it."""
    try:
        reader = os.open(reports, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return None
    try:
        # Another file when the name was moved away (rotated) in between.
        if not os.path.samestat(os.fstat(reader), os.fstat(fd)):
            return None
        return os.pread(reader, 1, end - 1)
    finally:
        os.close(reader)


def append_report(reports, text):
    """Append whole lines to the reports file, opened anew so that it can be
    rotated by moving it; they are on disk when this returns. When they cannot
    all be written and synced, the file is left as it was."""
    data = text.encode("ascii")
    fd, created = open_reports(reports)
    try:
        end = os.fstat(fd).st_size
        # A line cut short by a crash must not swallow the first line appended
        # after it. Finding one takes read access, which the service may lack.
        if end and last_byte(reports, fd, end) not in (b"\n", None):
            data = b"\n" + data
        try:
            while data:
                data = data[os.write(fd, data):]
            os.fsync(fd)
        except OSError:
            # A full disk (ENOSPC, EFBIG, EDQUOT) or a failed sync: no part of the
            # batch may stay, or the next line would be glued to a fragment.
            try:
                os.ftruncate(fd, end)
                os.fsync(fd)
            except OSError:
                pass
            raise
    finally:
        os.close(fd)
    if created:
        sync_folder(os.path.dirname(os.path.abspath(reports)))


def sync_folder(folder):
    """Puts a new file's name on disk as well as its lines. A folder the service
    may write in but not read cannot be opened for that: the file's own sync,
    which journaling file systems take for its name too, has to do."""
    try:
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except PermissionError:
        return
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


class LateReport(Exception):
    """A report that was not on disk within the time limit."""

    def __init__(self, time_limit, withdrawn):
        super().__init__(f"not on disk within {time_limit:g} s"
                         + ("" if withdrawn else "; it may still reach the file"))


class ReportLog:
    """Appends report lines from one thread, all the lines that arrived while
    the last batch was written in one go, so that one fsync serves many
    installers. `append` is awaited on the event loop, at most `time_limit`
    seconds (None: as long as it takes)."""

    def __init__(self, reports, loop, time_limit=None):
        self.reports = reports
        self.loop = loop
        self.time_limit = time_limit
        self.pending = []
        self.ready = threading.Condition()
        threading.Thread(target=self.write_batches, name="reports", daemon=True).start()

    async def append(self, line):
        """Returns once the line is on disk; raises OSError when it could not be
        written, and LateReport when it was not on disk within the time limit."""
        written = self.loop.create_future()
        entry = (line, written)
        with self.ready:
            self.pending.append(entry)
            self.ready.notify()
        try:
            async with asyncio.timeout(self.time_limit):
                await written
        except TimeoutError:
            # A stalled disk holds the batch before it; this line is taken
            # back unless it is being written already.
            with self.ready:
                withdrawn = entry in self.pending
                if withdrawn:
                    self.pending.remove(entry)
            raise LateReport(self.time_limit, withdrawn) from None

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
