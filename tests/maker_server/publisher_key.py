"""A publisher's P-256 key for the tests, made and used by the openssl command
(independent of the code under test), and signature files in the installer's
format."""
import hashlib
import os
import subprocess

DOMAIN = b"Morla runtime file 1\n"


def _der_integers(der):
    """The two INTEGERs of a DER ECDSA-Sig-Value."""
    assert der[0] == 0x30
    at = 2 if der[1] < 0x80 else 3
    values = []
    for _ in range(2):
        assert der[at] == 0x02
        size = der[at + 1]
        values.append(int.from_bytes(der[at + 2:at + 2 + size], "big"))
        at += 2 + size
    return values


class PublisherKey:
    def __init__(self, folder, name="publisher"):
        os.makedirs(folder, exist_ok=True)
        self.pem = os.path.join(folder, name + ".pem")
        subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", self.pem],
                       check=True, capture_output=True)
        der = subprocess.run(["openssl", "ec", "-in", self.pem, "-pubout", "-outform", "DER"], check=True,
                             capture_output=True).stdout
        self.point = der[-64:]
        self.id = hashlib.sha256(self.point).digest()[:8]
        self.public_file = os.path.join(folder, name + ".pub")
        with open(self.public_file, "w", encoding="ascii") as f:
            f.write("morla-runtime-key-1 " + self.point.hex() + "\n")
        self.folder = folder

    def signature(self, name, data):
        """The 80-byte signature file of `data` known by `name` (bytes)."""
        message = os.path.join(self.folder, "message")
        with open(message, "wb") as f:
            f.write(DOMAIN + name + b"\n" + data)
        der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", self.pem, message], check=True,
                             capture_output=True).stdout
        r, s = _der_integers(der)
        return b"MorlaSg1" + self.id + r.to_bytes(32, "big") + s.to_bytes(32, "big")
