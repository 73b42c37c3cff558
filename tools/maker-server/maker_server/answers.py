"""What a request gets back: a file or a short body, or a refusal turned into
an error page (or into nothing, where an empty answer tells the installer more)."""
import os

REASONS = {200: "OK", 400: "Bad Request", 404: "Not Found", 405: "Method Not Allowed",
           500: "Internal Server Error"}
ERROR_TYPE = "text/html; charset=us-ascii"


class Refusal(Exception):
    """A request that is answered with an error page; the text goes to the access log."""

    def __init__(self, status, reason, body=True):
        super().__init__(reason)
        self.status = status
        self.reason = reason
        # Without a body a bare client sees a connection closed before any byte: a failed fetch.
        self.body = body


class Response:
    def __init__(self, status, content_type, body=b"", file=None, note=""):
        self.status = status
        self.content_type = content_type
        self.body = body
        self.file = file
        self.note = note
        self.head_only = False

    def length(self):
        return os.fstat(self.file.fileno()).st_size if self.file else len(self.body)


def html_page(status, message):
    title = f"{status} {REASONS[status]}"
    return (f"<!DOCTYPE html>\n<html><head><title>{title}</title></head>"
            f"<body><h1>{title}</h1><p>{message}</p></body></html>\n").encode("ascii")


def refusal_response(refusal, http_version):
    """The answer to a refused request; a bare request refused without a body gets nothing."""
    body = html_page(refusal.status, "The request was refused.")
    if not refusal.body and not http_version:
        body = b""
    return Response(refusal.status, ERROR_TYPE, body, note=refusal.reason)


def response_head(status, content_type, length):
    """Status line and headers for a request that named an HTTP version."""
    return (f"HTTP/1.0 {status} {REASONS[status]}\r\n"
            f"Content-Type: {content_type}\r\n"
            f"Content-Length: {length}\r\n"
            "Connection: close\r\n\r\n").encode("ascii")
