#!/usr/bin/env python3
"""Command-line tests of morla-pack's threads and compression levels: extract
and verify give the same files and verdicts for any -j, damage met on many
threads still stops cleanly, and every level builds the same bytes for any -j
and reads back.

MORLA_PACK names the tool, MORLA_HASH_SEED the password hash's starting value.
"""
import os
import struct
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_pack import (EXIT_DAMAGED, EXIT_OK, EXIT_USAGE, Package, Scratch,  # noqa: E402
                       noise, run, write)

THREADS = ("1", "2", "8")


def text(size, seed):
    """Compressible lines, different for every seed."""
    out = bytearray()
    i = 0
    while len(out) < size:
        out += b"%d line %d of a file that compresses well %d\n" % (seed, i, i * seed % 977)
        i += 1
    return bytes(out[:size])


def make_tree(scratch):
    """Files of 0, 1 and chunk-edge sizes, many small ones, two of many chunks,
    nested and empty folders; returns the input folder."""
    root = scratch.path("in")
    sizes = [0, 1, 9999, 10000, 10001, 20000, 20001]
    for i, size in enumerate(sizes):
        write(os.path.join(root, "edge", "s%05d.bin" % size), noise(size, seed=i + 1))
    for i in range(150):
        write(os.path.join(root, "small", "d%d" % (i % 7), "f%03d.txt" % i), text(37 * i + 5, i))
    write(os.path.join(root, "big", "mixed.bin"), noise(700000, seed=9) + text(900000, 3))
    write(os.path.join(root, "big", "text.log"), text(1300000, 5))
    os.makedirs(os.path.join(root, "empty", "deeper"))
    write(os.path.join(root, "zz last.txt"), b"the last entry")
    return root


def fix_crc(data, package):
    data[-4:] = struct.pack("<I", zlib.crc32(bytes(data[package.start:-4])))
    return bytes(data)


class ParallelExtract(Scratch):
    def test_any_thread_count_gives_the_same_files_and_times(self):
        root = make_tree(self)
        setup = self.build(root)
        expected = self.tree(root)
        times = None
        for jobs in THREADS:
            with self.subTest(jobs=jobs):
                out = self.path("out-" + jobs)
                self.extract(setup, "-C", out, "-j", jobs)
                self.assertEqual(self.tree(out), expected)
                found = {}
                for base, _, files in os.walk(out):
                    for f in files:
                        p = os.path.join(base, f)
                        found[os.path.relpath(p, out)] = os.stat(p).st_mtime
                if times is None:
                    times = found
                self.assertEqual(found, times)

    def test_verify_takes_jobs(self):
        setup = self.build(make_tree(self))
        for jobs in THREADS:
            with self.subTest(jobs=jobs):
                result = run("verify", "-j", jobs, setup)
                self.assertEqual(result.returncode, EXIT_OK, result.stderr)
        for bad in ("0", "x", "1025", ""):
            with self.subTest(bad=bad):
                self.assertEqual(run("verify", "-j", bad, setup).returncode, EXIT_USAGE)
                self.assertEqual(run("extract", setup, "-C", self.path("never"), "-j", bad).returncode, EXIT_USAGE)
        self.assertFalse(os.path.exists(self.path("never")))

    def test_damage_in_the_middle_of_a_big_file_stops_cleanly_on_eight_threads(self):
        write(self.path("in", "a first.txt"), b"first")
        write(self.path("in", "b big.bin"), text(1500000, 8))  # 150 chunks: several windows
        write(self.path("in", "c after.txt"), b"after")
        setup = self.build(self.path("in"))
        with open(setup, "rb") as f:
            good = f.read()
        package = Package(setup)
        big = package.entries[1]
        middle = big["chunk_offsets"][len(big["chunk_offsets"]) // 2]

        def stream_byte():
            data = bytearray(good)
            data[middle + 2 + 30] ^= 0xFF
            return fix_crc(data, package)

        def length_over_the_limit():
            data = bytearray(good)
            data[middle:middle + 2] = struct.pack("<H", 10102)
            return fix_crc(data, package)

        def length_past_the_entry():
            data = bytearray(good)
            last = big["chunk_offsets"][-1]
            data[last:last + 2] = struct.pack("<H", struct.unpack_from("<H", good, last)[0] + 3)
            return fix_crc(data, package)

        for name, data in (("stream byte", stream_byte()), ("length over 10101", length_over_the_limit()),
                           ("length past the entry", length_past_the_entry())):
            with self.subTest(case=name):
                damaged = write(self.path("damaged.exe"), data)
                out = self.path("out")
                result = self.extract(damaged, "-C", out, "-j", "8", expect=EXIT_DAMAGED)
                self.assertIn(b"'b big.bin' does not decompress", result.stderr)
                self.assertEqual(self.tree(out), {"a first.txt": b"first"})
                verdict = run("verify", "-j", "8", damaged)
                self.assertEqual(verdict.returncode, EXIT_DAMAGED)
                self.assertIn(b"'b big.bin' does not decompress", verdict.stderr)
                for base, dirs, files in os.walk(out, topdown=False):
                    for f in files:
                        os.remove(os.path.join(base, f))
                    os.rmdir(base)

    def test_a_skipped_file_is_not_inflated_as_in_the_installer(self):
        write(self.path("in", "keep.bin"), text(80000, 2))
        write(self.path("in", "new.txt"), b"new")
        setup = self.build(self.path("in"))
        with open(setup, "rb") as f:
            data = bytearray(f.read())
        package = Package(setup)
        offset = package.entries[0]["chunk_offsets"][3]
        data[offset + 2 + 30] ^= 0xFF
        damaged = write(self.path("damaged.exe"), fix_crc(data, package))
        write(self.path("out", "keep.bin"), b"mine")
        self.extract(damaged, "-C", self.path("out"), "--skip-existing", "-j", "8")
        self.assertEqual(self.tree(self.path("out")), {"keep.bin": b"mine", "new.txt": b"new"})


class Levels(Scratch):
    def make_inputs(self):
        root = self.path("in")
        write(os.path.join(root, "text.log"), text(123457, 1))
        write(os.path.join(root, "noise.bin"), noise(45678, seed=2))
        write(os.path.join(root, "zeros.bin"), b"\0" * 30001)
        write(os.path.join(root, "one.txt"), b"x")
        write(os.path.join(root, "empty.txt"), b"")
        return root

    def test_every_level_reads_back_and_ignores_the_thread_count(self):
        root = self.make_inputs()
        expected = self.tree(root)
        sizes = {}
        for level in range(13):
            with self.subTest(level=level):
                builds = {}
                for jobs in ("1", "2", "8") if level in (0, 6, 12) else ("8",):
                    out = self.build(root, out="l%d-j%s.exe" % (level, jobs), options=["--level", str(level), "-j", jobs])
                    with open(out, "rb") as f:
                        builds[jobs] = f.read()
                self.assertEqual(len(set(builds.values())), 1, "the thread count changed the output")
                setup = self.path("l%d-j8.exe" % level)
                package = Package(setup)  # inflates every chunk with Python's zlib
                self.assertTrue(package.crc_ok())
                sizes[level] = len(builds["8"])
                out = self.path("out%d" % level)
                self.extract(setup, "-C", out, "-j", "2")
                self.assertEqual(self.tree(out), expected)
                if level == 0:
                    # Stored blocks: a 10000-byte piece takes its bytes and 11 more.
                    noise_entry = [e for e in package.entries if e["name"] == b"noise.bin"][0]
                    first = noise_entry["chunk_offsets"][0]
                    self.assertEqual(struct.unpack_from("<H", package.data, first)[0], 10011)
        self.assertLess(sizes[12], sizes[6])
        self.assertLess(sizes[6], sizes[0])

    def test_levels_outside_0_to_12_are_refused(self):
        root = self.make_inputs()
        for level in ("-1", "13", "99", "six", ""):
            with self.subTest(level=level):
                result = run("build", "--stub", self.stub, "-o", self.path("never.exe"), "--level", level, root)
                self.assertEqual(result.returncode, EXIT_USAGE)
                self.assertIn(b"--level", result.stderr)
                self.assertFalse(os.path.exists(self.path("never.exe")))


if __name__ == "__main__":
    unittest.main()
