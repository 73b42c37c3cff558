"""The connections, on one event loop: the request line and headers read within
a short deadline, the answer sent in the form the request came in, one access
log line each. The installer speaks a bare "GET path" line with no version and
no headers, and takes everything up to the close as the body, so an answer
that cannot be finished ends in a TCP reset, never in a close."""
import asyncio
import datetime
import errno
import json
import os
import signal
import socket
import struct
import sys
import time

from .admission import HANDLE, REFUSE, AddressGate
from .answers import Response, Refusal, refusal_response, response_head
from .containment import mirror_file, script_file
from .reports import LateReport, ReportLog, report_entry, report_line
from .request import (MAX_REQUEST_LINE, MIRROR_PATH, REPORT_PATH, SCRIPT_PATH, SIGNATURE_PATH, check_method,
                      mirror_request, parse_request_line, report_request, request_line_text,
                      script_request, split_target)
from .script_check import check_folder, check_script, faults, is_signature_name, printable, read_script

MAX_HEADER_BYTES = 16384
# What a client that stops reading or sending gets before its connection is dropped.
LINGER_SECONDS = 2.0
LINGER_BYTES = 65536
# What answers under way get to finish once a stop is asked for.
STOP_GRACE_SECONDS = 2.0
RECEIVE_PIECE = 4096
SEND_PIECE = 1 << 20
COPY_PIECE = 1 << 16
# What os.sendfile raises where the file's file system does not support it.
COPY_INSTEAD = (errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP)
# Pauses of the accept loop when the process is out of file descriptors.
ACCEPT_RETRY_SECONDS = 0.1
LISTEN_BACKLOG = 4096
RESET_ON_CLOSE = struct.pack("ii", 1, 0)
# A script's check is kept only once its file has not changed for this long: file
# times advance in ticks, so two writes in one tick would look like one version.
SETTLED_NS = 2 * 10**9
# A hang-up (a closed terminal, a session that ends) stops the server as SIGTERM does:
# the alternative, going on with a log that nobody can read, hides every failure.
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class CutShort(Exception):
    """A file that became shorter while it was sent: the answer cannot be whole."""


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds").replace(
        "+00:00", "Z")


def access_log_line(time_text, peer, raw_line, http_version, status, sent, note):
    form = http_version or "bare"
    return f"{time_text} {peer} {json.dumps(raw_line)} {form} {status} {sent} {note}".rstrip()


def log(line):
    sys.stderr.write(line + "\n")
    sys.stderr.flush()


def log_script_problems(scripts):
    """One log line for each reason a script in the folder will not be served."""
    for entry, problems in check_folder(scripts):
        name = printable(entry.decode("latin-1"))
        for problem in faults(problems):
            log(f"{utc_now()} - will not serve {problem.format(name)}")


def file_version(file):
    status = os.fstat(file.fileno())
    return status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns, status.st_ctime_ns


def read_and_check(runtime_id, file):
    """(bytes served, problems) of an open script file, which it closes."""
    data, size = read_script(file)
    return data, check_script(runtime_id, data, size)


class MakerServer:
    """Serves one listening socket until a stop signal arrives."""

    def __init__(self, listener, settings, max_open):
        self.listener = listener
        self.settings = settings
        self.scripts = os.fsencode(os.path.realpath(settings.scripts))
        self.mirror = os.fsencode(os.path.realpath(settings.mirror))
        self.request_timeout = min(settings.request_timeout, settings.timeout)
        self.max_open = max_open
        self.gate = AddressGate(settings.max_per_address, settings.max_per_address)
        self.connections = set()
        # Runtime id -> (file version, bytes served, problems): each version is checked once.
        self.checked = {}

    async def run(self, announce, stop_requested):
        """Serves until a signal; `announce` is called once it is ready, and a
        stop asked for before that (`stop_requested`, a threading.Event) is kept."""
        loop = asyncio.get_running_loop()
        self.stopping = asyncio.Event()
        self.room = asyncio.Event()
        for signum in STOP_SIGNALS:
            loop.add_signal_handler(signum, self.stopping.set)
        if stop_requested.is_set():
            self.stopping.set()
        self.report_log = ReportLog(self.settings.reports, loop, self.settings.timeout)
        self.listener.setblocking(False)
        accepting = asyncio.create_task(self.accept())
        announce()
        await self.stopping.wait()
        accepting.cancel()
        self.listener.close()
        await self.finish()

    async def finish(self):
        # What has no answer under way ends at once; answers get a moment, then are cut.
        for connection in list(self.connections):
            if not connection.answering or connection.answered:
                connection.task.cancel()
        tasks = [connection.task for connection in self.connections]
        if tasks:
            await asyncio.wait(tasks, timeout=STOP_GRACE_SECONDS)
        for connection in list(self.connections):
            connection.task.cancel()
        tasks = [connection.task for connection in self.connections]
        if tasks:
            await asyncio.wait(tasks)

    async def accept(self):
        loop = asyncio.get_running_loop()
        while True:
            # Past the limit, new connections wait in the listen queue rather than being closed.
            while len(self.connections) >= self.max_open:
                self.room.clear()
                await self.room.wait()
            try:
                sock, address = await loop.sock_accept(self.listener)
            except (ConnectionAbortedError, InterruptedError):
                continue
            except OSError as error:
                log(f"{utc_now()} - cannot accept a connection: {error.strerror or error}")
                await asyncio.sleep(ACCEPT_RETRY_SECONDS)
                continue
            connection = Connection(self, sock, address[0])
            self.connections.add(connection)
            connection.task = asyncio.create_task(connection.run())

    def ended(self, connection):
        self.connections.discard(connection)
        self.room.set()

    async def checked_script(self, runtime_id, file):
        """(bytes served, problems) of the open script file, which it closes. A
        version seen before is not read again; a new one is read and checked
        off the event loop. A change after the read gives the file a new
        version, so taking the version before it never pairs it with older bytes."""
        version = file_version(file)
        known = self.checked.get(runtime_id)
        if known and known[0] == version:
            file.close()
            return known[1:]
        settled = time.time_ns() - version[-1] > SETTLED_NS
        data, problems = await asyncio.to_thread(read_and_check, runtime_id, file)
        if settled:
            self.checked[runtime_id] = (version, data, problems)
        else:
            self.checked.pop(runtime_id, None)
        return data, problems


class Connection:
    def __init__(self, server, sock, peer):
        self.server = server
        self.sock = sock
        self.peer = peer
        self.buffer = b""
        # Bytes of the body sent so far, for the access log.
        self.sent = 0
        self.loop = asyncio.get_running_loop()
        # Once the request is whole, a stop lets the answer finish for a moment.
        self.answering = False
        # Once the answer is out whole, the connection may end in a close.
        self.answered = False
        self.task = None

    async def run(self):
        self.sock.setblocking(False)
        gate = self.server.gate
        turn = self.loop.create_future()
        admitted = gate.arrive(self.peer, turn)
        try:
            if admitted == REFUSE:
                log(f"{utc_now()} {self.peer} - refused: too many connections from this address")
                return
            try:
                if admitted != HANDLE:
                    await turn
            except asyncio.CancelledError:
                # The place may have come in the same moment as the stop.
                if turn.done() and not turn.cancelled():
                    gate.leave(self.peer)
                else:
                    gate.withdraw(self.peer, turn)
                raise
            try:
                await self.handle()
            finally:
                gate.leave(self.peer)
        except asyncio.CancelledError:
            pass
        except Exception as error:
            log(f"{utc_now()} {self.peer} - internal error: {error!r}")
        finally:
            self.close()
            self.server.ended(self)

    def close(self):
        """Close, with a reset when an answer was begun and not finished: a
        client that sees the connection close takes what it has for the whole."""
        try:
            if self.answering and not self.answered:
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, RESET_ON_CLOSE)
        except OSError:
            pass
        self.sock.close()

    async def receive_until(self, done, limit):
        """Receive until done(buffer) holds; False when the client closed first."""
        while not done(self.buffer):
            if len(self.buffer) > limit:
                raise Refusal(400, "request too long")
            piece = await self.loop.sock_recv(self.sock, RECEIVE_PIECE)
            if not piece:
                return False
            self.buffer += piece
        return True

    async def handle(self):
        raw_line, method, http_version, response = "", None, None, None
        # Until a response is chosen, a failure means the request never arrived whole.
        status, note = 408, "no request"
        try:
            try:
                async with asyncio.timeout(self.server.request_timeout):
                    complete = await self.receive_until(lambda data: b"\n" in data,
                                                        MAX_REQUEST_LINE)
                    line, _, self.buffer = self.buffer.partition(b"\n")
                    if len(line) > MAX_REQUEST_LINE:
                        raise Refusal(400, "request too long")
                    if not complete and not line:
                        log(f"{utc_now()} {self.peer} - closed without a request")
                        return
                    raw_line = request_line_text(line)
                    method, target, http_version = parse_request_line(raw_line)
                    if http_version and not await self.receive_headers():
                        raise Refusal(400, "headers incomplete")
                self.answering = True
                check_method(method, http_version)
                response = await self.dispatch(method, target)
            except Refusal as refusal:
                response = refusal_response(refusal, http_version)
            # A refusal too: what follows the headers of a HEAD answer is taken for the next one.
            response.head_only = method == "HEAD" and http_version is not None
            self.answering = True
            status, note = response.status, response.note
            await self.send(response, http_version)
            self.answered = True
            await self.linger()
        except TimeoutError:
            note += "; timed out"
        except CutShort as error:
            note += f"; {error}"
        except OSError as error:
            note += f"; connection error: {error.strerror or error}"
        except asyncio.CancelledError:
            note += "; cut short by the stop" if not self.answered else ""
        finally:
            if response and response.file:
                response.file.close()
        log(access_log_line(utc_now(), self.peer, raw_line, http_version, status, self.sent, note))

    async def receive_headers(self):
        # The request line's own line feed is already gone, so a blank line
        # right at the start of the buffer ends an empty header block too.
        def ended(data):
            data = b"\n" + data
            return b"\n\r\n" in data or b"\n\n" in data
        return await self.receive_until(ended, MAX_HEADER_BYTES)

    async def dispatch(self, method, target):
        path, query = split_target(target)
        if path == SCRIPT_PATH:
            return await self.serve_script(query)
        if path == MIRROR_PATH:
            return self.serve_mirror(query)
        if path == SIGNATURE_PATH:
            return self.serve_signature(query)
        if path == REPORT_PATH:
            # A look at the path (a health check, a crawler) must not pass for an installer's report.
            if method == "HEAD":
                raise Refusal(405, "HEAD records no report")
            return await self.record_report(query, target)
        if path == "/" and not query:
            return Response(200, "text/plain; charset=us-ascii", b"morla maker server\n", note="root")
        raise Refusal(404, "unknown path")

    async def serve_script(self, query):
        runtime_id = script_request(query)
        if is_signature_name(runtime_id.encode("ascii")):
            raise Refusal(404, f"{runtime_id!r} is a signature, not a script")
        file = script_file(self.server.scripts, runtime_id)
        if file is None:
            raise Refusal(404, f"no script for id {runtime_id!r}")
        data, problems = await self.server.checked_script(runtime_id, file)
        problems = faults(problems)
        if problems:
            more = f" (and {len(problems) - 1} more)" if len(problems) > 1 else ""
            raise Refusal(404, f"script {runtime_id!r} not served: "
                               f"{problems[0].format(runtime_id)}{more}")
        return Response(200, "text/plain", data, note=f"script {runtime_id}")

    def serve_signature(self, query):
        # The signature is served whatever the script's check says: the installer asks for it only
        # after a script, and a signature alone runs nothing.
        runtime_id = script_request(query)
        file = script_file(self.server.scripts, runtime_id + ".sig")
        if file is None:
            raise Refusal(404, f"no signature for id {runtime_id!r}")
        return Response(200, "application/octet-stream", file=file, note=f"signature {runtime_id}")

    def serve_mirror(self, query):
        request = mirror_request(query)
        file, name = mirror_file(self.server.mirror, request.host, request.path)
        if file is None:
            raise Refusal(404, f"{request.describe()}: MISSING from the mirror", body=False)
        return Response(200, "application/octet-stream", file=file,
                        note=f"{request.describe()} -> {name}")

    async def record_report(self, query, target):
        entry = report_entry(report_request(query), target, self.peer, utc_now())
        try:
            await self.server.report_log.append(report_line(entry))
        except (OSError, LateReport) as error:
            raise Refusal(500, f"report NOT recorded: {error}") from None
        return Response(200, "text/plain; charset=us-ascii", b"OK",
                        note=f"report id={entry['id']!r} verb={entry['verb']!r}")

    async def send_all(self, data):
        async with asyncio.timeout(self.server.settings.timeout):
            await self.loop.sock_sendall(self.sock, data)

    async def writable(self):
        """Returns once the socket takes more, or raises TimeoutError."""
        ready = self.loop.create_future()
        self.loop.add_writer(self.sock, lambda: ready.done() or ready.set_result(None))
        try:
            async with asyncio.timeout(self.server.settings.timeout):
                await ready
        finally:
            self.loop.remove_writer(self.sock)

    async def send_file(self, file, length):
        """Sends the file's first `length` bytes from the kernel's cache; the
        client must take some of it within each timeout, however slowly."""
        while self.sent < length:
            try:
                count = os.sendfile(self.sock.fileno(), file.fileno(), self.sent,
                                    min(SEND_PIECE, length - self.sent))
            except BlockingIOError:
                await self.writable()
                continue
            except OSError as error:
                if error.errno not in COPY_INSTEAD or self.sent:
                    raise
                await self.copy_file(file, length)
                return
            if not count:
                return
            self.sent += count

    async def copy_file(self, file, length):
        """For a file system the kernel cannot send from directly."""
        while self.sent < length and (piece := file.read(min(COPY_PIECE, length - self.sent))):
            await self.send_all(piece)
            self.sent += len(piece)

    async def send(self, response, http_version):
        # The length taken once: the header, the installer's size check and the send agree.
        length = response.length()
        if http_version:
            await self.send_all(response_head(response.status, response.content_type, length))
        if response.head_only:
            pass
        elif response.file:
            await self.send_file(response.file, length)
            if self.sent < length:
                # A plain close would pass the cut file off as whole.
                raise CutShort(f"the file became shorter while it was sent ({length} bytes "
                               "at the start)")
        elif response.body:
            await self.send_all(response.body)
            self.sent = len(response.body)

    async def linger(self):
        """Close our side and read what the client still sends, so that unread
        input does not turn the close into a reset that loses the response."""
        try:
            self.sock.shutdown(socket.SHUT_WR)
            drained = 0
            async with asyncio.timeout(LINGER_SECONDS):
                while drained < LINGER_BYTES:
                    piece = await self.loop.sock_recv(self.sock, RECEIVE_PIECE)
                    if not piece:
                        break
                    drained += len(piece)
        except (OSError, TimeoutError):
            pass


def listen(address, port):
    """The listening socket; raises OSError as bind or listen does."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((address, port))
        listener.listen(LISTEN_BACKLOG)
    except OSError:
        listener.close()
        raise
    return listener
