"""What the installer asks for: the request line, the query of each request
path with its values as the installer sends them, and the names it may carry."""
import re
import urllib.parse
from typing import NamedTuple

from .answers import Refusal
from .runtime_id import runtime_id_problem

SCRIPT_PATH = "/cgi-sys/cgiwrap/zip/getScript.pl"
MIRROR_PATH = "/cgi-sys/cgiwrap/zip/ftp_error.pl"
REPORT_PATH = "/cgi-sys/cgiwrap/zip/scriptError.pl"
SIGNATURE_PATH = "/cgi-sys/cgiwrap/zip/getSignature.pl"

MAX_REQUEST_LINE = 4096
MAX_HOST_LENGTH = 253
# Mirror host names: plain names that cannot climb or hide.
NAME_PATTERN = re.compile(r"[A-Za-z0-9_-][A-Za-z0-9._-]*\Z")
HTTP_SUFFIX = re.compile(r"(.*) (HTTP/\d\.\d)\Z")


class MirrorRequest(NamedTuple):
    host: str
    path: str
    runtime_id: str

    def describe(self):
        return f"mirror server={self.host!r} fileURL={self.path!r} id={self.runtime_id!r}"


class ReportRequest(NamedTuple):
    runtime_id: str
    verb: str
    parms: str


def request_line_text(line):
    """The received line (bytes, without its line feed) as text: one character
    per byte, so nothing the installer sent is lost or refused here."""
    if line.endswith(b"\r"):
        line = line[:-1]
    return line.decode("latin-1")


def parse_request_line(line):
    """(method, target, HTTP version or None) of "METHOD target[ HTTP/x.y]"."""
    if "\0" in line:
        raise Refusal(400, "NUL in request line")
    method, sep, rest = line.partition(" ")
    if not sep or not rest:
        raise Refusal(400, "not a request line")
    version = None
    match = HTTP_SUFFIX.match(rest)
    if match:
        rest, version = match.group(1), match.group(2)
    if not rest.startswith("/"):
        raise Refusal(400, "the path must begin with '/'")
    return method, rest, version


def check_method(method, http_version):
    # HEAD only makes sense with headers; the installer never sends it.
    if method not in ("GET", "HEAD") or (method == "HEAD" and not http_version):
        raise Refusal(405, f"method {method!r} not supported")


def split_target(target):
    """(unescaped path, raw query) of a request target."""
    path, _, query = target.partition("?")
    return unescape(path), query


def unescape(text):
    # Latin-1 keeps every byte as it came: the installer sends its ANSI code page.
    return urllib.parse.unquote(text, encoding="latin-1")


def split_query(query, keys, free):
    """Split "k1=v1&k2=v2..." where values arrive unescaped. The free-form key's
    value may itself hold '&' and '=': separators before it are found from the
    left, those after it from the right. Falls back to plain '&' splitting when
    the keys come in another order. Returns raw (still %-escaped) values."""
    values = {}
    rest = query
    position = keys.index(free)
    head, tail = keys[:position + 1], keys[position + 1:]
    if rest.startswith(head[0] + "="):
        rest = rest[len(head[0]) + 1:]
        ok = True
        for key in reversed(tail):
            cut = rest.rfind("&" + key + "=")
            if cut < 0:
                ok = False
                break
            values[key] = rest[cut + len(key) + 2:]
            rest = rest[:cut]
        if ok:
            for current, following in zip(head, head[1:]):
                cut = rest.find("&" + following + "=")
                if cut < 0:
                    ok = False
                    break
                values[current] = rest[:cut]
                rest = rest[cut + len(following) + 2:]
        if ok:
            values[free] = rest
            return values
    values = {}
    for pair in query.split("&"):
        key, sep, value = pair.partition("=")
        if sep and key in keys and key not in values:
            values[key] = value
    missing = [key for key in keys if key not in values]
    if missing:
        raise Refusal(400, "query lacks " + ", ".join(missing))
    return values


def is_plain_name(name, limit):
    return len(name) <= limit and NAME_PATTERN.match(name) is not None


def check_id(runtime_id):
    problem = runtime_id_problem(runtime_id)
    if problem is not None:
        raise Refusal(404, f"runtime id refused: {runtime_id!r} {problem}")
    return runtime_id


def script_request(query):
    """The runtime id of a script request."""
    return check_id(unescape(split_query(query, ["id"], "id")["id"]))


def mirror_request(query):
    """The values of a mirror request; a host that is not a plain name is refused."""
    values = split_query(query, ["server", "fileURL", "id"], "fileURL")
    request = MirrorRequest(unescape(values["server"]), unescape(values["fileURL"]),
                            unescape(values["id"]))
    if not is_plain_name(request.host, MAX_HOST_LENGTH):
        raise Refusal(404, f"{request.describe()}: host refused", body=False)
    return request


def report_request(query):
    """The values of an error report, unescaped; parms may hold '&' and '='."""
    values = split_query(query, ["id", "verb", "parms"], "parms")
    return ReportRequest(unescape(values["id"]), unescape(values["verb"]), unescape(values["parms"]))
