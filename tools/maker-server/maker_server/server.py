"""The connections: one thread each, the request line and headers read within
the timeout, the answer sent in the form the request came in, one access log
line each. The installer speaks a bare "GET path" line with no version and no
headers, and takes everything up to the close as the body."""
import datetime
import json
import os
import socket
import socketserver
import sys
import threading
import time

from .answers import Response, Refusal, refusal_response, response_head
from .containment import mirror_file, script_file
from .reports import append_report, report_entry, report_line
from .request import (MAX_REQUEST_LINE, MIRROR_PATH, REPORT_PATH, SCRIPT_PATH, check_method,
                      mirror_request, parse_request_line, report_request, request_line_text,
                      script_request, split_target)

MAX_HEADER_BYTES = 16384
# What a client that stops reading or sending gets before its connection is dropped.
LINGER_SECONDS = 2.0
LINGER_BYTES = 65536


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds").replace(
        "+00:00", "Z")


def access_log_line(time_text, peer, raw_line, http_version, status, sent, note):
    form = http_version or "bare"
    return f"{time_text} {peer} {json.dumps(raw_line)} {form} {status} {sent} {note}".rstrip()


class MakerServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, settings):
        super().__init__(address, Handler, bind_and_activate=False)
        self.settings = settings
        self.scripts = os.fsencode(os.path.realpath(settings.scripts))
        self.mirror = os.fsencode(os.path.realpath(settings.mirror))
        self.reports = settings.reports
        self.report_lock = threading.Lock()
        self.log_lock = threading.Lock()
        self.slots = threading.BoundedSemaphore(settings.max_connections)

    def log(self, line):
        with self.log_lock:
            sys.stderr.write(line + "\n")
            sys.stderr.flush()

    def process_request(self, request, client_address):
        if not self.slots.acquire(blocking=False):
            self.log(f"{utc_now()} {client_address[0]} - refused: too many connections")
            self.shutdown_request(request)
            return
        try:
            super().process_request(request, client_address)
        except Exception:
            self.slots.release()
            raise

    def process_request_thread(self, request, client_address):
        try:
            super().process_request_thread(request, client_address)
        finally:
            self.slots.release()

    def handle_error(self, request, client_address):
        self.log(f"{utc_now()} {client_address[0]} - internal error: {sys.exc_info()[1]!r}")

    def record_report(self, entry):
        line = report_line(entry)
        with self.report_lock:
            append_report(self.reports, line)


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        self.peer = self.client_address[0]
        self.timeout = self.server.settings.timeout
        self.request.settimeout(self.timeout)
        self.buffer = b""

    def receive_until(self, done, limit, deadline):
        """Receive until done(buffer) holds; False when the client closed first."""
        while not done(self.buffer):
            if len(self.buffer) > limit:
                raise Refusal(400, "request too long")
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError
            self.request.settimeout(remaining)
            piece = self.request.recv(4096)
            if not piece:
                return False
            self.buffer += piece
        return True

    def handle(self):
        deadline = time.monotonic() + self.timeout
        raw_line, http_version, response, sent = "", None, None, 0
        # Until a response is chosen, a failure means the request never arrived whole.
        status, note = 408, "no request"
        try:
            try:
                complete = self.receive_until(lambda data: b"\n" in data, MAX_REQUEST_LINE,
                                              deadline)
                line, _, self.buffer = self.buffer.partition(b"\n")
                if len(line) > MAX_REQUEST_LINE:
                    raise Refusal(400, "request too long")
                if not complete and not line:
                    self.server.log(f"{utc_now()} {self.peer} - closed without a request")
                    return
                raw_line = request_line_text(line)
                method, target, http_version = parse_request_line(raw_line)
                if http_version and not self.receive_headers(deadline):
                    raise Refusal(400, "headers incomplete")
                check_method(method, http_version)
                response = self.dispatch(target)
                response.head_only = method == "HEAD"
            except Refusal as refusal:
                response = refusal_response(refusal, http_version)
            status, note = response.status, response.note
            sent = self.send(response, http_version)
            self.linger()
        except TimeoutError:
            note += "; timed out"
        except OSError as error:
            note += f"; connection error: {error.strerror or error}"
        finally:
            if response and response.file:
                response.file.close()
        self.server.log(access_log_line(utc_now(), self.peer, raw_line, http_version, status,
                                        sent, note))

    def receive_headers(self, deadline):
        # The request line's own line feed is already gone, so a blank line
        # right at the start of the buffer ends an empty header block too.
        def ended(data):
            data = b"\n" + data
            return b"\n\r\n" in data or b"\n\n" in data
        return self.receive_until(ended, MAX_HEADER_BYTES, deadline)

    def dispatch(self, target):
        path, query = split_target(target)
        if path == SCRIPT_PATH:
            return self.serve_script(query)
        if path == MIRROR_PATH:
            return self.serve_mirror(query)
        if path == REPORT_PATH:
            return self.record_report(query, target)
        if path == "/" and not query:
            return Response(200, "text/plain; charset=us-ascii", b"morla maker server\n", note="root")
        raise Refusal(404, "unknown path")

    def serve_script(self, query):
        runtime_id = script_request(query)
        file = script_file(self.server.scripts, runtime_id)
        if file is None:
            raise Refusal(404, f"no script for id {runtime_id!r}")
        return Response(200, "text/plain", file=file, note=f"script {runtime_id}")

    def serve_mirror(self, query):
        request = mirror_request(query)
        file, name = mirror_file(self.server.mirror, request.host, request.path)
        if file is None:
            raise Refusal(404, f"{request.describe()}: MISSING from the mirror", body=False)
        return Response(200, "application/octet-stream", file=file,
                        note=f"{request.describe()} -> {name}")

    def record_report(self, query, target):
        entry = report_entry(report_request(query), target, self.peer, utc_now())
        try:
            self.server.record_report(entry)
        except OSError as error:
            raise Refusal(500, f"report NOT recorded: {error}") from None
        return Response(200, "text/plain; charset=us-ascii", b"OK",
                        note=f"report id={entry['id']!r} verb={entry['verb']!r}")

    def send(self, response, http_version):
        sent = 0
        if http_version:
            self.request.sendall(response_head(response.status, response.content_type,
                                               response.length()))
        self.request.settimeout(self.timeout)
        if response.head_only:
            pass
        elif response.file:
            sent = self.request.sendfile(response.file)
        elif response.body:
            self.request.sendall(response.body)
            sent = len(response.body)
        return sent

    def linger(self):
        """Close our side and read what the client still sends, so that unread
        input does not turn the close into a reset that loses the response."""
        try:
            self.request.shutdown(socket.SHUT_WR)
            self.request.settimeout(LINGER_SECONDS)
            drained = 0
            while drained < LINGER_BYTES:
                piece = self.request.recv(4096)
                if not piece:
                    break
                drained += len(piece)
        except OSError:
            pass
