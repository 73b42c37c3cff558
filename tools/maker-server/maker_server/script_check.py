"""The check of a runtime script against what the installer's reader takes
from it: one rule set, so that no script is served that would fail or do less."""
import os
import re
from typing import NamedTuple

from .answers import Refusal
from .containment import download_parts, open_inside
from .request import MIRROR_PATH, REPORT_PATH, is_plain_name, unescape
from .runtime_id import runtime_id_problem
from .signature import SIGNATURE_SIZE, signature_problem

# The installer's limits.
SCRIPT_CAPACITY = 1000
PROGRAM_CAPACITY = 19
MAX_FETCH_HOST = 100
MAX_FETCH_PATH = 250
MAX_SIZE = 2**31 - 1
# Not the installer's: short lines keep a script readable in any editor and in the log.
LINE_LIMIT = 79

# Each command word with the words after it; the reader upper-cases the command
# word and passes over words beyond these.
VERBS = {
    "DOWNLOAD": ("host", "path", "file name", "size"),
    "UNZIP": ("archive",),
    "RUN": ("program",),
    "DELETE": (),
    "REBOOT": (),
}
# The verb a failure report names, and the word it carries. A DOWNLOAD is
# reported only when its file name is refused.
REPORTED = {"UNZIP": ("Unzip", "archive"), "RUN": ("Run", "program"), "DOWNLOAD": ("Download", "file name")}
# What an installer that holds keys reports of a file whose signature fails: its name and why.
SIGNATURE_REPORT = "Signature"
LONGEST_SIGNATURE_PROBLEM = "missing signature"
WINDOWS_RESERVED = set('<>:"|?*')
UPPER_ASCII = str.maketrans("abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ")


class Problem(NamedTuple):
    line: int
    rule: str
    explanation: str
    # Something the installer reads as meant (words it passes over): said, and served.
    note: bool = False

    def format(self, file):
        return f"{file}:{self.line}: {'note: ' if self.note else ''}{self.rule}: {self.explanation}"


def faults(problems):
    """The problems that keep a script from being served: all but the notes."""
    return [problem for problem in problems if not problem.note]


def printable(text):
    """A name or word for a message: every byte that is not printable ASCII
    escaped, and no bare double quote that a log reader could take for the
    start of a request line."""
    out = []
    for c in text:
        if c in "\\'\"":
            out.append("\\" + c)
        elif " " <= c <= "~":
            out.append(c)
        else:
            out.append(f"\\x{ord(c):02x}")
    return "".join(out)


def shown(text, limit=40):
    """A word quoted for a message, its middle left out when it is long."""
    if len(text) > limit:
        text = text[:limit - 10] + "..." + text[-7:]
    return "'" + printable(text) + "'"


def name_fault(name):
    """Why the installer would not write, unpack or start `name`, or None."""
    if name.startswith(("/", "\\")) or name[1:2] == ":":
        return "an absolute path or a drive"
    if ".." in re.split(r"[/\\]", name):
        return "'..' leads out of the installation folder"
    reserved = sorted(set(name) & WINDOWS_RESERVED)
    if reserved:
        return "Windows cannot create a name with " + " ".join(reserved)
    return None


def check_words(verb, words, runtime_id):
    """(rule, explanation[, note]) for each fault of a known command's words."""
    fields = VERBS[verb]
    if len(words) != len(fields):
        wanted = ", ".join(fields) if fields else "no word"
        more = len(words) > len(fields)
        yield "words", (f"{verb} takes {len(fields)} ({wanted}), not {len(words)}"
                        + ("; the installer passes over the rest" if more else "")), more
    values = dict(zip(fields, words))
    for field in ("file name", "archive", "program"):
        if field in values and name_fault(values[field]):
            yield "name", (f"{field} {shown(values[field])}: {name_fault(values[field])}; the "
                           "installer only writes, unpacks and starts names below its folder")
    if "host" in values and not is_plain_name(values["host"], MAX_FETCH_HOST):
        yield "host", (f"{shown(values['host'])} is not a host name or IPv4 address of at most "
                       f"{MAX_FETCH_HOST} letters, digits, '.', '_' and '-'")
    if "path" in values:
        path = values["path"]
        if len(path) > MAX_FETCH_PATH:
            yield "path", (f"{len(path)} characters; the installer fetches a path of at most "
                           f"{MAX_FETCH_PATH}")
        try:
            download_parts(unescape(path))
        except Refusal:
            yield "path", (f"{shown(path)}: the mirror serves no copy for a path with '..', a "
                           "backslash or NUL")
        if "host" in values:
            request = f"{MIRROR_PATH}?server={values['host']}&fileURL={path}&id={runtime_id}"
            if len(request) > MAX_FETCH_PATH:
                yield "mirror", (f"the request for the mirror copy would be {len(request)} "
                                 f"characters; the installer sends at most {MAX_FETCH_PATH}")
    if "size" in values:
        size = values["size"]
        if not re.fullmatch(r"[0-9]+", size, re.ASCII) or int(size) > MAX_SIZE:
            yield "size", f"{shown(size)} is not a decimal number of bytes up to {MAX_SIZE}"
    if "program" in values and len(values["program"]) > PROGRAM_CAPACITY:
        yield "run-name", (f"{shown(values['program'])} has {len(values['program'])} "
                           f"characters; the installer starts a name of at most {PROGRAM_CAPACITY}")
    if verb in REPORTED and REPORTED[verb][1] in values:
        reported, field = REPORTED[verb]
        request = f"{REPORT_PATH}?id={runtime_id}&verb={reported}&parms={values[field]}"
        if len(request) > MAX_FETCH_PATH:
            yield "report", (f"the report of a failed {verb} would be {len(request)} characters; "
                             f"the installer sends at most {MAX_FETCH_PATH}, so it would be lost")
    if verb == "DOWNLOAD" and "file name" in values:
        request = (f"{REPORT_PATH}?id={runtime_id}&verb={SIGNATURE_REPORT}&parms={values['file name']}: "
                   f"{LONGEST_SIGNATURE_PROBLEM}")
        if len(request) > MAX_FETCH_PATH:
            yield "report", (f"the report of a download's failed signature would be {len(request)} "
                             f"characters; the installer sends at most {MAX_FETCH_PATH}, so it would be lost")


def check_line(line):
    """(rule, explanation) for each fault of one line, the CR and NUL taken out."""
    odd = sorted({c for c in line if not " " <= c <= "~"})
    if odd:
        more = f" and {len(odd) - 4} more" if len(odd) > 4 else ""
        yield "byte", (", ".join(shown(c) for c in odd[:4]) + more + ": only printable ASCII; "
                       "the installer splits words at blanks alone, and installers read other "
                       "bytes in different code pages")
    if len(line) > LINE_LIMIT:
        yield "line-length", f"{len(line)} characters; at most {LINE_LIMIT}"
    if line.startswith(" "):
        yield "leading-blank", ("the line starts with a blank; the installer passes over one and "
                                "takes two as an empty command")
    body = line.lstrip(" ")
    if "  " in body or body.endswith(" "):
        yield "blanks", ("two blanks in a row or one at the end; the installer cuts words at "
                         "every blank and takes extra ones as empty words")
    if body.startswith("#"):
        yield "comment", ("the installer has no comments: it shows the first word to the user "
                          "as not a command")
        return
    words = [word for word in body.split(" ") if word]
    if not words:
        return
    verb = words[0].translate(UPPER_ASCII)
    if verb not in VERBS:
        yield "verb", (f"unknown command {shown(words[0])}; the installer knows "
                       + ", ".join(VERBS) + " and shows any other word to the user as not a command")


def check_script(runtime_id, data, size=None):
    """The problems of the script served for `runtime_id`, by line: `data` is
    its text, of which the first SCRIPT_CAPACITY bytes are checked, as the
    installer reads no more, and `size` its whole length when larger."""
    size = len(data) if size is None else size
    data = data[:SCRIPT_CAPACITY]
    problems = []
    id_problem = runtime_id_problem(runtime_id)
    if id_problem is not None:
        problems.append(Problem(1, "id", f"{shown(runtime_id)} is not a runtime id: it {id_problem}; "
                                         "never served"))
    if size > SCRIPT_CAPACITY:
        cut = data.count(b"\n", 0, SCRIPT_CAPACITY) + 1
        problems.append(Problem(cut, "length", f"the script is {size} bytes; the installer "
                                               f"reads {SCRIPT_CAPACITY} and drops the rest "
                                               "from this line on"))
    lines = data.decode("latin-1").split("\n")
    if lines[-1] == "":
        lines.pop()
    commands = [number for number, raw in enumerate(lines, 1) if raw.strip("\r\0")]
    if not commands:
        cause = "takes an empty answer for a failed connection" if not data else "runs nothing"
        problems.append(Problem(1, "empty", f"no command: the installer {cause}"))
    blank_before = False
    for number, raw in enumerate(lines, 1):
        if raw == "":
            if commands and number < commands[-1]:
                problems.append(Problem(number, "blank-line", (
                    "a second blank line: the installer stops here and never runs the rest"
                    if blank_before else
                    "a blank line: the installer passes over one, but stops at two in a row")))
            blank_before = True
            continue
        blank_before = False
        if "\r" in raw:
            problems.append(Problem(number, "cr", "a carriage return: lines end with LF alone; "
                                                  "the installer keeps the CR in the last word"))
        if "\0" in raw:
            problems.append(Problem(number, "nul", "a NUL byte: the installer stops reading "
                                                   "the script there"))
        line = raw.replace("\r", "").replace("\0", "")
        problems += [Problem(number, rule, text) for rule, text in check_line(line)]
        words = [word for word in line.split(" ") if word]
        verb = words[0].translate(UPPER_ASCII) if words else ""
        if verb in VERBS:
            problems += [Problem(number, *fault) for fault in check_words(verb, words[1:], runtime_id)]
    problems.sort(key=lambda problem: problem.line)
    return problems


def read_script(file):
    """(the bytes the installer reads, size) of an open script file."""
    with file:
        return file.read(SCRIPT_CAPACITY), os.fstat(file.fileno()).st_size


def is_signature_name(entry):
    """Whether a name in the scripts folder is a script's signature (ID.sig), never a script."""
    return entry.endswith(b".sig")


def check_folder(scripts, keys=None):
    """(name, problems) for every script the folder offers (scripts is a real
    path as bytes); folders, hidden names (never a runtime id) and signatures
    are passed over. With `keys` (key id -> point), a script whose signature
    is missing or fails has a problem too. Raises OSError when the folder
    cannot be listed."""
    found = []
    for entry in sorted(os.listdir(scripts)):
        name = entry.decode("latin-1")
        if entry.startswith(b".") or is_signature_name(entry) or os.path.isdir(os.path.join(scripts, entry)):
            continue
        try:
            file = open_inside(scripts, [entry], body=True)
        except Refusal as refusal:
            found.append((entry, [Problem(1, "outside", "a link that ends outside the scripts "
                                                        "folder: never served")
                                  if refusal.status == 404 else
                                  Problem(1, "file", "cannot be opened: never served")]))
            continue
        if file is None:
            found.append((entry, [Problem(1, "file", "not a regular file: never served")]))
            continue
        problems = check_script(name, *read_script(file))
        if keys is not None:
            problem = script_signature_problem(scripts, entry, keys)
            if problem is not None:
                problems.insert(0, Problem(1, "signature", f"{problem} ({name}.sig): the installers "
                                                           "that hold these keys refuse the script"))
        found.append((entry, problems))
    return found


def script_signature_problem(scripts, entry, keys):
    """Why the script `entry` is not signed with one of `keys`, or None."""
    file = open_inside(scripts, [entry], body=True)
    if file is None:
        return "missing script"
    with file:
        data = file.read()
    signature_file = open_inside(scripts, [entry + b".sig"], body=True)
    signature = None
    if signature_file is not None:
        with signature_file:
            signature = signature_file.read(SIGNATURE_SIZE + 1)
    return signature_problem(data, entry, signature, keys)
