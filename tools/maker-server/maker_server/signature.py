"""The publisher's signatures of runtime scripts, as the installer checks
them: the public key files, the 80-byte signature files, and ECDSA P-256
verification. Verification only, on public data, so the standard library's
integers do it; keys and signatures are made by morla-pack."""
import hashlib

KEY_PREFIX = "morla-runtime-key-1 "
SIGNATURE_MAGIC = b"MorlaSg1"
SIGNATURE_SIZE = 80
DOMAIN = b"Morla runtime file 1\n"

# The curve P-256 (secp256r1).
_P = 0xFFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF
_A = _P - 3
_B = 0x5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B
_N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
_G = (0x6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296,
      0x4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5)


def key_id(point):
    """The id of a public point (X then Y, 64 bytes): the first 8 bytes of its SHA-256."""
    return hashlib.sha256(point).digest()[:8]


def read_public_key(path):
    """The 64-byte point of a public key file; ValueError says what is wrong."""
    with open(path, "rb") as f:
        text = f.read(4096).decode("ascii", "replace")
    if text.endswith("\n"):
        text = text[:-1]
    if not text.startswith(KEY_PREFIX):
        raise ValueError(f"not a runtime public key (it does not start with {KEY_PREFIX.strip()!r})")
    digits = text[len(KEY_PREFIX):]
    if len(digits) != 128 or any(c not in "0123456789abcdefABCDEF" for c in digits):
        raise ValueError("the key is not 128 hex digits")
    point = bytes.fromhex(digits)
    if not _on_curve(_coordinates(point)):
        raise ValueError("the key is no point of P-256")
    return point


def _coordinates(point):
    return int.from_bytes(point[:32], "big"), int.from_bytes(point[32:], "big")


def _on_curve(q):
    x, y = q
    return 0 <= x < _P and 0 <= y < _P and (y * y - x * x * x - _A * x - _B) % _P == 0


def _add(p, q):
    if p is None:
        return q
    if q is None:
        return p
    (x1, y1), (x2, y2) = p, q
    if x1 == x2:
        if (y1 + y2) % _P == 0:
            return None
        slope = (3 * x1 * x1 + _A) * pow(2 * y1, -1, _P)
    else:
        slope = (y2 - y1) * pow(x2 - x1, -1, _P)
    x3 = (slope * slope - x1 - x2) % _P
    return x3, (slope * (x1 - x3) - y1) % _P


def _multiply(k, p):
    result = None
    while k:
        if k & 1:
            result = _add(result, p)
        p = _add(p, p)
        k >>= 1
    return result


def verifies(point, digest, r, s):
    """True when (r, s) is an ECDSA P-256 signature of the SHA-256 `digest` by `point`."""
    q = _coordinates(point)
    if not (0 < r < _N and 0 < s < _N) or not _on_curve(q):
        return False
    w = pow(s, -1, _N)
    z = int.from_bytes(digest, "big")
    total = _add(_multiply(z * w % _N, _G), _multiply(r * w % _N, q))
    return total is not None and total[0] % _N == r


def signature_problem(data, name, signature, keys):
    """Why `signature` (the bytes of the signature file, or None when there is
    none) does not make `data`, known by `name`, the publisher's: None when it
    does. `keys` maps key ids to points. The installer's reasons."""
    if signature is None:
        return "missing signature"
    if len(signature) != SIGNATURE_SIZE or not signature.startswith(SIGNATURE_MAGIC):
        return "bad signature"
    point = keys.get(signature[8:16])
    if point is None:
        return "unknown key"
    digest = hashlib.sha256(DOMAIN + name + b"\n" + data).digest()
    r, s = int.from_bytes(signature[16:48], "big"), int.from_bytes(signature[48:80], "big")
    return None if verifies(point, digest, r, s) else "bad signature"
