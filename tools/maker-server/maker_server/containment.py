"""Which file answers a request: a regular file inside its folder, reached by
a name that cannot climb out of it and by no link that ends outside."""
import errno
import os
import stat

from .answers import Refusal


def download_parts(path):
    """The components of a download path, as bytes; refuses anything that could climb."""
    if "\0" in path or "\\" in path:
        raise Refusal(404, f"path refused: {path!r}", body=False)
    parts = [part for part in path.split("/") if part]
    if not parts or any(part in (".", "..") for part in parts):
        raise Refusal(404, f"path refused: {path!r}", body=False)
    return [part.encode("latin-1") for part in parts]


def contained_path(root, parts, body):
    """The real path of root/parts..., which must lie inside root (a real path, bytes).
    Raises Refusal when it does not."""
    candidate = os.path.join(root, *parts)
    real = os.path.realpath(candidate)
    if real == root or os.path.commonpath([root, real]) != root:
        raise Refusal(404, f"{os.fsdecode(candidate)!r} leads outside its folder", body)
    return real


def open_inside(root, parts, body):
    """Open root/parts... as a regular file, or return None when it is missing.
    Raises Refusal when the name resolves outside root."""
    real = contained_path(root, parts, body)
    try:
        # Non-blocking so that a FIFO planted in the folder cannot stall the open.
        fd = os.open(real, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except FileNotFoundError:
        return None
    except OSError as error:
        # A name too long for the file system names no file it could hold.
        if error.errno in (errno.ENOTDIR, errno.ELOOP, errno.ENAMETOOLONG):
            return None
        raise Refusal(500, f"cannot open {os.fsdecode(real)!r}: {error.strerror}", body) from None
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        return None
    return os.fdopen(fd, "rb")


def script_file(scripts, runtime_id):
    """scripts/ID opened, or None; runtime_id has passed check_id."""
    return open_inside(scripts, [runtime_id.encode("ascii")], body=True)


def mirror_file(mirror, host, path):
    """mirror/HOST/PATH, else mirror/ and the last name of PATH: (file, name served
    relative to mirror), or (None, None) when neither is there. host is a plain name."""
    parts = download_parts(path)
    for candidate in ([host.encode("ascii"), *parts], [parts[-1]]):
        file = open_inside(mirror, candidate, body=False)
        if file is not None:
            return file, os.fsdecode(os.path.join(*candidate))
    return None, None
