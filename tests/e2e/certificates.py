"""A test CA and a code-signing leaf made with openssl, programs signed with
osslsigncode, and the CA added to and removed from a prefix's Root store.

The leaf is signed with SHA-1 on purpose: Wine takes a leaf signed with
SHA-256 as trusted without checking its chain. The CA travels in the
signature. Wine's certutil adds nothing to its stores, so a small helper
program adds the CA with CertAddEncodedCertificateToStore."""

import hashlib
import os
import shutil
import subprocess

from wine_session import windows_path


def _run(argv, log_dir, name):
    base = os.path.join(log_dir, name)
    with open(base + ".out", "wb") as out, open(base + ".err", "wb") as err:
        result = subprocess.run(argv, stdout=out, stderr=err, stdin=subprocess.DEVNULL, timeout=120)
    if result.returncode != 0:
        with open(base + ".err", encoding="utf-8", errors="replace") as f:
            raise RuntimeError("%s failed (%d): %s" % (argv[0], result.returncode, f.read()))


class TestSigning:
    def __init__(self, folder, log_dir, root_store_helper):
        self.folder = folder
        self.log_dir = log_dir
        self.root_store_helper = root_store_helper
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        path = self.path
        _run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2",
              "-keyout", path("ca.key"), "-out", path("ca.pem"), "-subj", "/CN=Morla Test Root %d" % os.getpid(),
              "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"], log_dir, "openssl-ca")
        _run(["openssl", "x509", "-in", path("ca.pem"), "-outform", "DER", "-out", path("ca.der")],
             log_dir, "openssl-der")
        _run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", path("leaf.key"),
              "-out", path("leaf.csr"), "-subj", "/CN=Morla Test Publisher"], log_dir, "openssl-leaf-request")
        with open(path("leaf.ext"), "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=codeSigning\n")
        _run(["openssl", "x509", "-req", "-sha1", "-days", "2", "-in", path("leaf.csr"), "-CA", path("ca.pem"),
              "-CAkey", path("ca.key"), "-CAcreateserial", "-extfile", path("leaf.ext"),
              "-out", path("leaf.pem")], log_dir, "openssl-leaf")
        with open(path("chain.pem"), "w") as chain:
            for name in ("leaf.pem", "ca.pem"):
                with open(path(name)) as f:
                    chain.write(f.read())
        with open(path("ca.der"), "rb") as f:
            self.thumbprint = hashlib.sha1(f.read()).hexdigest().upper()

    def path(self, name):
        return os.path.join(self.folder, name)

    def sign(self, source, output):
        _run(["osslsigncode", "sign", "-certs", self.path("chain.pem"), "-key", self.path("leaf.key"),
              "-h", "sha256", "-n", "Morla test", "-in", source, "-out", output], self.log_dir,
             "osslsigncode-" + os.path.basename(output))
        return output

    def root_key(self, hive):
        return "%s\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\%s" % (hive, self.thumbprint)

    def root_listed(self, session, hive):
        try:
            session.wine_command(["reg", "query", self.root_key(hive)], "reg-query-root", timeout=60)
            return True
        except RuntimeError:
            return False

    def trust(self, session):
        """Adds the CA to the prefix's Root store (the current user's)."""
        session.wine_command([self.root_store_helper, windows_path(self.path("ca.der"))], "root-store-add",
                             timeout=60)

    def distrust(self, session):
        for hive in ("HKLM", "HKCU"):
            if self.root_listed(session, hive):
                session.wine_command(["reg", "delete", self.root_key(hive), "/f"], "reg-delete-root", timeout=60)
