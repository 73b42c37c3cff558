"""Writes the ZIP fuzzer's seed corpus: small archives of every shape the
unpacker meets, sound, hostile and damaged, into the folder given."""
import io
import struct
import sys
import warnings
import zipfile
from pathlib import Path

out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
warnings.simplefilter("ignore")  # duplicate names are meant


def archive(name, entries, damage=None, prefix=b"", comment=b"", trailing=b"", zip64=False):
    buffer = io.BytesIO()
    # zipfile writes zip64 records and extra fields for what passes these limits.
    limits = zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT
    if zip64:
        zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = 0, 0
    try:
        with zipfile.ZipFile(buffer, "w") as z:
            z.comment = comment
            for entry_name, data, method in entries:
                info = zipfile.ZipInfo(entry_name, (2001, 2, 3, 4, 5, 6))
                info.compress_type = method
                z.writestr(info, data)
    finally:
        zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = limits
    data = bytearray(buffer.getvalue())
    if damage:
        damage(data)
    (out / name).write_bytes(prefix + bytes(data) + trailing)


def flip_crcs(data):
    # Both copies of the first entry's CRC-32, so only the data check fails.
    local = 0
    central = data.index(b"PK\x01\x02")
    for at in (local + 14, central + 16):
        struct.pack_into("<I", data, at, struct.unpack_from("<I", data, at)[0] ^ 1)


def repeat_first_record(data):
    # Three more directory records over the first entry's local header.
    end = data.rindex(b"PK\x05\x06")
    count, size, start = struct.unpack_from("<HIIH", data, end + 10)[:3]
    name, extra, note = struct.unpack_from("<HHH", data, start + 28)
    record = bytes(data[start:start + 46 + name + extra + note])
    data[start:start] = record * 3
    end += 3 * len(record)
    struct.pack_into("<HHI", data, end + 8, count + 3, count + 3, size + 3 * len(record))


S, D = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
text = b"".join(b"line %d of the readme\n" % i for i in range(600))
archive("stored.zip", [("a.txt", b"stored entry\n", S)])
archive("deflated.zip", [("readme.txt", text, D)])
archive("tree.zip", [("d/", b"", S), ("d/e/", b"", S), ("d/e/f.txt", b"f", D), ("g/h/i.txt", b"i", D),
                     ("win\\j.txt", b"j", S)])
archive("same-names.zip", [("same.txt", b"1", D), ("same.txt", b"2", S), ("d/same.txt", b"3", D),
                           ("d/same.txt", b"4", D), ("same.txt", b"5", D)])
archive("names.zip", [("../up.txt", b"x", S), ("/abs.txt", b"x", S), ("\\abs.txt", b"x", S), ("C:drive.txt", b"x", S),
                      ("a\\..\\..\\up.txt", b"x", S), (".. /up.txt", b"x", S), ("NUL", b"x", S),
                      ("after.txt", b"after", S)])
archive("long-names.zip", [("n" * 255, b"255", S), ("o" * 256, b"256", S), ("after.txt", b"after", S)])
archive("empty.zip", [])
archive("bad-crc.zip", [("bad.txt", text[:2000], D), ("after.txt", b"after", S)], flip_crcs)
archive("same-local-entry.zip", [("a.txt", text, D), ("b.txt", b"b", S)], repeat_first_record)
archive("zip64.zip", [("d/", b"", S), ("d/a.txt", text, D), ("b.txt", b"b", S)], zip64=True)
archive("zip64-prefix.zip", [("a.txt", text, D), ("b.txt", b"b", S)], prefix=b"MZ" + bytes(998), zip64=True)
archive("prefix.zip", [("a.txt", b"a", D)], prefix=b"MZ" + bytes(998))
archive("empty-trailing.zip", [], comment=b"a comment", trailing=b"trailing bytes")
