"""The installers' error reports: one JSON object per line, ASCII only, each
character of a value one byte the installer sent."""
import json
import os


def report_entry(request, target, peer, time):
    """The record of one report; the keys keep this order in the file."""
    return {"time": time, "peer": peer, "id": request.runtime_id, "verb": request.verb,
            "parms": request.parms, "path": target}


def report_line(entry):
    return json.dumps(entry, ensure_ascii=True) + "\n"


def append_report(reports, line):
    """Append one line to the reports file, opened anew so that it can be
    rotated by moving it; the line is on disk before the installer hears OK."""
    with open(reports, "a", encoding="ascii") as f:
        f.write(line)
        f.flush()
        os.fsync(f.fileno())
