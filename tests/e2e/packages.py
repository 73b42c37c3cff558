"""Test packages: built with the native morla-pack, read back, and damaged on purpose."""

import calendar
import os
import struct
import subprocess
import zlib

TRAILER_SIZE = 12
# The settings strings after the entries: publisher, setup command, prompt,
# target folder, runtime id, runtime description, requirements.
RUNTIME_ID_STRING = 4


class PackageEntry:
    def __init__(self, name, stored_size, attributes, write_date, write_time, create_date, create_time):
        self.name = name
        self.stored_size = stored_size
        self.attributes = attributes
        self.write_date = write_date
        self.write_time = write_time
        self.create_date = create_date
        self.create_time = create_time
        self.chunks_at = 0  # offset of the first chunk in the file
        self.entry_at = 0   # offset of the directory entry in the file

    @property
    def last_write_utc(self):
        return dos_to_unix(self.write_date, self.write_time)


class PackageInfo:
    def __init__(self, entries, strings, password_hash, package_start, file_size):
        self.entries = entries
        self.strings = strings
        self.password_hash = password_hash
        self.package_start = package_start
        self.file_size = file_size
        self.strings_at = []  # offset of each settings string's length byte

    def entry(self, name):
        return next(e for e in self.entries if e.name == name)


def dos_to_unix(date, time):
    """An MS-DOS date and time taken as UTC, in seconds since 1970."""
    return calendar.timegm(((date >> 9) + 1980, (date >> 5) & 15, date & 31,
                            time >> 11, (time >> 5) & 63, (time & 31) * 2, 0, 0, 0))


def build(pack, stub, output, inputs, log_dir, publisher=None, setup_command=None, prompt=None,
          target_dir=None, password=None, env=None, extra=()):
    """Runs `morla-pack build`; its output goes to files in `log_dir`. `extra`
    holds further options, such as the runtime settings."""
    argv = [pack, "build", "--stub", stub, "-o", output]
    for flag, value in (("--publisher", publisher), ("--setup-command", setup_command),
                        ("--prompt", prompt), ("--target-dir", target_dir), ("--password", password)):
        if value is not None:
            argv += [flag, value]
    argv += list(extra) + list(inputs)
    base = os.path.join(log_dir, "pack-" + os.path.basename(output))
    with open(base + ".out", "wb") as out, open(base + ".err", "wb") as err:
        result = subprocess.run(argv, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                env=env, timeout=300)
    if result.returncode != 0:
        with open(base + ".err", encoding="utf-8", errors="replace") as f:
            raise RuntimeError("morla-pack build failed (%d): %s" % (result.returncode, f.read()))
    return output


def read(path):
    """Reads the directory of a package that ends its file (no signature after it)."""
    with open(path, "rb") as f:
        data = f.read()
    size = len(data)
    directory_size, count, _crc = struct.unpack_from("<III", data, size - TRAILER_SIZE)
    at = size - TRAILER_SIZE - directory_size
    entries = []
    for _ in range(count):
        entry_at = at
        n = data[at]
        name = data[at + 1:at + 1 + n].decode("latin-1")
        stored, attributes, wd, wt, cd, ct = struct.unpack_from("<IBHHHH", data, at + 1 + n)
        entry = PackageEntry(name, stored, attributes, wd, wt, cd, ct)
        entry.entry_at = entry_at
        entries.append(entry)
        at += 14 + n
    strings = []
    strings_at = []
    for _ in range(7):
        n = data[at]
        strings_at.append(at)
        strings.append(data[at + 1:at + 1 + n].decode("latin-1"))
        at += 1 + n
    (password_hash,) = struct.unpack_from("<I", data, at)
    start = size - TRAILER_SIZE - directory_size - sum(e.stored_size for e in entries)
    chunk = start
    for entry in entries:
        entry.chunks_at = chunk
        chunk += entry.stored_size
    info = PackageInfo(entries, strings, password_hash, start, size)
    info.strings_at = strings_at
    return info


def chunk_offsets(path, entry):
    """Offsets of the length fields of an entry's chunks."""
    with open(path, "rb") as f:
        f.seek(entry.chunks_at)
        data = f.read(entry.stored_size)
    offsets = []
    at = 0
    while at < len(data):
        offsets.append(entry.chunks_at + at)
        (length,) = struct.unpack_from("<H", data, at)
        at += 2 + length
    return offsets


def patch(path, output, changes, fix_crc):
    """Copies a package with bytes replaced ({offset: bytes}); with `fix_crc`
    the trailer's CRC is made to match again, so only the change is wrong."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    for offset, replacement in changes.items():
        data[offset:offset + len(replacement)] = replacement
    if fix_crc:
        info = read(path)
        crc = zlib.crc32(bytes(data[info.package_start:len(data) - 4]))
        struct.pack_into("<I", data, len(data) - 4, crc)
    with open(output, "wb") as f:
        f.write(data)
    os.chmod(output, 0o755)
    return output


def break_chunk(path, output, entry_name, chunk_index):
    """A package whose chunk does not inflate (a reserved deflate block type)
    while its CRC is right: only extraction can notice."""
    info = read(path)
    at = chunk_offsets(path, info.entry(entry_name))[chunk_index]
    with open(path, "rb") as f:
        f.seek(at + 2 + 2)  # length field, zlib header
        first = f.read(1)[0]
    return patch(path, output, {at + 4: bytes([first | 0x06])}, fix_crc=True)


def set_attributes(path, output, entry_name, attributes):
    """A package with one entry's attribute byte changed and a matching CRC."""
    info = read(path)
    entry = info.entry(entry_name)
    at = entry.entry_at + 1 + len(entry.name) + 4
    return patch(path, output, {at: bytes([attributes])}, fix_crc=True)


def set_runtime_id(path, output, runtime_id):
    """A package whose runtime id is replaced by one of the same length, with a
    matching CRC: an id that morla-pack refuses to write."""
    info = read(path)
    stored = runtime_id.encode("ascii")
    if len(stored) != len(info.strings[RUNTIME_ID_STRING]):
        raise ValueError("the runtime id %r is not as long as %r" % (runtime_id, info.strings[RUNTIME_ID_STRING]))
    return patch(path, output, {info.strings_at[RUNTIME_ID_STRING] + 1: stored}, fix_crc=True)


def flip_byte(path, output, offset):
    """A package with one byte changed and the stored CRC left as it was."""
    with open(path, "rb") as f:
        f.seek(offset)
        value = f.read(1)[0]
    return patch(path, output, {offset: bytes([value ^ 0x55])}, fix_crc=False)


def truncate(path, output, count):
    """The file without its last `count` bytes."""
    with open(path, "rb") as f:
        data = f.read()
    with open(output, "wb") as f:
        f.write(data[:-count])
    return output


def sign(path, output, work_dir, log_dir):
    """Signs with a throwaway self-signed certificate, as a publisher would
    sign the built installer; the signature's table then ends the file."""
    key = os.path.join(work_dir, "sign-key.pem")
    cert = os.path.join(work_dir, "sign-cert.pem")
    log = os.path.join(log_dir, "sign")
    with open(log + ".out", "wb") as out, open(log + ".err", "wb") as err:
        if not os.path.exists(cert):
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                            "-out", cert, "-days", "2", "-subj", "/CN=Morla end-to-end test"],
                           stdout=out, stderr=err, stdin=subprocess.DEVNULL, timeout=120, check=True)
        if os.path.exists(output):
            os.remove(output)
        subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-h", "sha256",
                        "-n", "Morla test", "-in", path, "-out", output],
                       stdout=out, stderr=err, stdin=subprocess.DEVNULL, timeout=120, check=True)
    os.chmod(output, 0o755)
    return output


def certificate_table(path):
    """(offset, size) of a PE file's certificate table, (0, 0) when unsigned."""
    with open(path, "rb") as f:
        data = f.read(4096)
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    directories = pe + 24 + (112 if magic == 0x20B else 96)
    return struct.unpack_from("<II", data, directories + 8 * 4)
