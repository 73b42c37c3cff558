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


def archive(name, entries, damage=None):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for entry_name, data, method in entries:
            info = zipfile.ZipInfo(entry_name, (2001, 2, 3, 4, 5, 6))
            info.compress_type = method
            z.writestr(info, data)
    data = bytearray(buffer.getvalue())
    if damage:
        damage(data)
    (out / name).write_bytes(bytes(data))


def flip_crcs(data):
    # Both copies of the first entry's CRC-32, so only the data check fails.
    local = 0
    central = data.index(b"PK\x01\x02")
    for at in (local + 14, central + 16):
        struct.pack_into("<I", data, at, struct.unpack_from("<I", data, at)[0] ^ 1)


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
