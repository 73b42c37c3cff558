"""The runtime id rule, the same as morla-pack's (README, "Runtime ids"): the
installer saves its runtime script under the id's name in the target folder."""
import string

MAX_ID_LENGTH = 19
ID_CHARACTERS = frozenset(string.ascii_letters + string.digits + "._-")
DEVICE_NAMES = frozenset(["CON", "PRN", "AUX", "NUL"] + [f"{port}{digit}" for port in ("COM", "LPT")
                                                         for digit in "123456789"])


def quoted_character(c):
    return "'" + (c if c.isprintable() else f"\\x{ord(c):02x}") + "'"


def runtime_id_problem(runtime_id):
    """None for a runtime id, else the part of the rule that it breaks."""
    if not runtime_id:
        return f"is empty; a runtime id has 1 to {MAX_ID_LENGTH} characters"
    for c in runtime_id:
        if c not in ID_CHARACTERS:
            return (f"contains {quoted_character(c)}, but a runtime id holds only A-Z, a-z, 0-9, "
                    "'.', '_' and '-'")
    if len(runtime_id) > MAX_ID_LENGTH:
        return (f"is {len(runtime_id)} characters long; a runtime id has at most {MAX_ID_LENGTH} "
                "characters")
    if runtime_id.startswith("."):
        return ("starts with '.': the maker server keeps such names for hidden files, and Windows "
                "drops trailing dots, so '.' and '..' are folders")
    if runtime_id.split(".")[0].upper() in DEVICE_NAMES:
        return ("is a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also with an "
                "extension)")
    return None
