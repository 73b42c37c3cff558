"""Loopback addresses of this process's own: a /24 of 127.0.0.0/8 chosen at
random when a suite starts, so that the port-80 servers of suites that share
a machine's loopback (another checkout's run, a second suite at once) never
take each other's address."""

import errno
import random
import socket
import subprocess

_NET = None


def _bindable(address):
    probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        probe.bind((address, 80))
        return True
    except OSError as error:
        if error.errno == errno.EADDRINUSE:
            return False
        raise
    finally:
        probe.close()


def address(host):
    """127.A.B.host of this process's net (host 1 to 254)."""
    global _NET
    if _NET is None:
        chooser = random.SystemRandom()
        for _ in range(50):
            net = "127.%d.%d" % (chooser.randrange(100, 250), chooser.randrange(1, 255))
            if _bindable(net + ".1"):
                _NET = net
                break
        else:
            raise RuntimeError("no free loopback net for port 80:\n" + listeners())
    return "%s.%d" % (_NET, host)


def listeners():
    """What listens on port 80 and who holds it, for an error that says why."""
    try:
        return subprocess.run(["ss", "-Hltnp", "sport = :80"], capture_output=True, text=True,
                              timeout=10).stdout or "(nothing)"
    except (OSError, subprocess.SubprocessError) as error:
        return "(ss failed: %s)" % error
