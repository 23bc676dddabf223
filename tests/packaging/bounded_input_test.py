#!/usr/bin/python3
"""Hostile or moving inputs meet limits, not exhausted memory: icons that no
real icon resembles, blocks that decode to floods of records, files that
change while they are packed, a failed allocation. Each table crafts its
inputs at test time and runs the Linux tavrin on them.

usage: bounded_input_test.py BUILD_DIR   (the tree that holds host/ and win/)
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

BUILD = os.path.realpath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__)))), "build")
APP_DIR = os.path.join(BUILD, "win", "examples", "app")
TOOL = os.path.join(BUILD, "host", "packer", "tavrin")
# tavrin that changes a file as it packs (packer/tests/changing_tavrin.cpp).
CHANGING_TOOL = os.path.join(BUILD, "host", "packer", "tests", "tavrin-changing")
CRAFT = os.path.join(BUILD, "host", "tests", "fixtures", "craft_block")
MAKE_CERTIFICATE = os.path.join(os.path.dirname(os.path.realpath(__file__)), "make_test_certificate.sh")


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL, **kwargs)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def png_image(side):
    """The start of a PNG: its signature and a whole IHDR chunk (no pixels:
    the launcher's resources take it as it is)."""
    ihdr = struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + struct.pack(">I", len(ihdr)) + b"IHDR" + ihdr + b"\0\0\0\0"


def dib_image(side, bits=32, header_bytes=40, planes=1, compression=0, cut=0):
    """An icon's DIB: BITMAPINFOHEADER (height doubled for the mask), then
    the colour rows and the mask rows, `cut` bytes short."""
    header = struct.pack("<IiiHHIIiiII", header_bytes, side, 2 * side, planes, bits, compression, 0, 0, 0, 0, 0)
    header += b"\0" * (header_bytes - len(header))
    palette = b"\0" * (4 << bits) if bits <= 8 else b""
    rows = (side * bits + 31) // 32 * 4 * side + (side + 31) // 32 * 4 * side
    data = header + palette + b"\x7f" * rows
    return data[:len(data) - cut]


def icon_file(images, entries=None):
    """An .ico file: the directory, then the images; `entries` lists, per
    directory entry, the index of the image it points at (default: one
    entry per image)."""
    entries = list(range(len(images))) if entries is None else entries
    offsets = []
    at = 6 + 16 * len(entries)
    for image in images:
        offsets.append(at)
        at += len(image)
    out = struct.pack("<HHH", 0, 1, len(entries))
    for index in entries:
        out += struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(images[index]), offsets[index])
    return out + b"".join(images)


class Workspace(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tavrin-bounded-test-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def app_block(self):
        block = self.path("app.block")
        result = run([TOOL, "create", "-q", "-o", block, "--main", "example_app.dll", APP_DIR])
        self.assertEqual(result.returncode, 0, result.stderr)
        return block


class Icons(Workspace):
    """An icon with more images or bytes than any real icon, or an image
    that is neither a PNG nor a DIB with a valid header, is refused before
    the launcher is built; real shapes of icons pass."""

    def test_icons_beyond_any_real_icon_are_refused(self):
        block = self.app_block()
        image_64k = dib_image(128) + b"\0" * (65536 - len(dib_image(128)))
        big = self.path("big.ico")
        with open(big, "wb") as f:
            f.write(icon_file([png_image(256)]))
            f.truncate(17 << 20)
        rows = [
            # what, the file's bytes (or its path), the refusal (None: accepted)
            ("a PNG and DIBs of every depth", icon_file([png_image(256), dib_image(48), dib_image(32, bits=24),
                                                        dib_image(16, bits=8), dib_image(16, bits=4),
                                                        dib_image(16, bits=1), dib_image(32, header_bytes=124)]),
             None),
            ("256 images", icon_file([dib_image(16)] * 256), None),
            ("257 images", icon_file([dib_image(16)] * 257), "the icon file holds 257 images; a real icon holds at most 256"),
            ("65535 entries on one 64 KiB image", icon_file([image_64k], [0] * 65535),
             "the icon file holds 65535 images; a real icon holds at most 256"),
            ("256 entries on one 64 KiB image", icon_file([image_64k], [0] * 256),
             "the icon file's images add up to more than 16777216 bytes, more than any real icon"),
            ("a file of 17 MiB", big, "the icon file: larger than 16777216 bytes (a real icon is smaller)"),
            ("an image of 27 bytes of text", icon_file([b"this is not an icon at all"[:27].ljust(27, b".")]),
             "image 1 of the icon file is neither a PNG nor a DIB (a bitmap with its header)"),
            ("an image of 40 bytes of text", icon_file([png_image(16), b"x" * 40]),
             "image 2 of the icon file is neither a PNG nor a DIB (a bitmap with its header)"),
            ("a PNG signature without IHDR", icon_file([png_image(32)[:8] + b"\0\0\0\x0dIDAT" + b"\0" * 21]),
             "image 1 of the icon file is a PNG without a valid header"),
            ("a PNG of width 0", icon_file([png_image(0)]), "image 1 of the icon file is a PNG without a valid header"),
            ("a DIB of 2 planes", icon_file([dib_image(16, planes=2)]),
             "image 1 of the icon file is a DIB without a valid header"),
            ("a DIB of 7 bits", icon_file([dib_image(16, bits=7)]),
             "image 1 of the icon file is a DIB without a valid header"),
            ("a DIB compressed as RLE", icon_file([dib_image(16, bits=8, compression=1)]),
             "image 1 of the icon file is a DIB without a valid header"),
            ("a DIB 512 pixels wide", icon_file([dib_image(512, bits=1)]),
             "image 1 of the icon file is a DIB without a valid header"),
            ("a DIB cut inside its colour rows", icon_file([dib_image(32, cut=32 * 4 + 128 + 1)]),
             "image 1 of the icon file is a DIB cut short (its header calls for 4136 bytes)"),
        ]
        for what, icon, refusal in rows:
            with self.subTest(row=what):
                path = icon if isinstance(icon, str) else self.path("icon.ico")
                if not isinstance(icon, str):
                    write(path, icon)
                output = self.path("out", "app.exe")
                write(output, b"previous")
                result = run([TOOL, "exe", "--icon", path, block, output])
                if refusal is None:
                    self.assertEqual(result.returncode, 0, f"row {what}: {result.stderr}")
                    self.assertNotEqual(read(output), b"previous", f"row {what}")
                    continue
                self.assertEqual(result.returncode, 1, f"row {what}: {result.stderr}")
                self.assertEqual(result.stderr, f"tavrin: error: {path}: {refusal}\n", f"row {what}")
                self.assertEqual(read(output), b"previous", f"row {what}")
                self.assertEqual(sorted(os.listdir(self.path("out"))), ["app.exe"], f"row {what}")


class DecompressionBombs(Workspace):
    """A small block that decodes to floods of records: the checks keep
    hashes, not names, and refuse more records or name bytes than any real
    application has, naming the limit; a repeat or a case clash among them
    is still found exactly."""

    LONG_NAME = ("n" * 249 + "\\") * 3 + "n" * 249  # 999 units in four components

    def crafted(self, *craft_args):
        block = self.path("crafted.block")
        main = "example_app.dll=" + os.path.join(APP_DIR, "example_app.dll")
        result = run([CRAFT, "-o", block, "--level", "3", "--record", main, *craft_args])
        self.assertEqual(result.returncode, 0, result.stderr)
        return block

    def test_floods_of_records_meet_limits_and_repeats_are_found(self):
        verify = lambda block, out: [TOOL, "verify", block]
        check_all = lambda block, out: [TOOL, "exe", "--check-all", block, out]
        cache = lambda block, out: [TOOL, "exe", "--product", "Bomb", "--cache", block, out]
        too_many = "the block holds more than 1048576 records, the limit no real application reaches"
        too_long = ("the record names pass 134217728 bytes (UTF-16) at record 67177, the limit no real "
                    "application reaches")
        rows = [
            # what, the craft arguments, the commands, the refusal (None: accepted)
            ("1048576 records", ["--series", "1048575:f"], [verify], None),
            ("1048577 records", ["--series", "1048576:f"], [verify, check_all, cache], too_many),
            ("a million names of 999 units", ["--copies", f"1000000:{self.LONG_NAME}=x"], [verify, check_all, cache],
             too_long),
            ("60000 names of 999 units, one repeated", ["--copies", f"60000:{self.LONG_NAME}=x"], [verify, check_all],
             f'record 2 "{self.LONG_NAME}" repeats record 1 "{self.LONG_NAME}"; Windows would keep one file'),
            ("a case clash after 100000 names", ["--series", "100000:f", "--record-text", "F77=x"],
             [verify, check_all], 'record 100001 "F77" differs only in case from record 78 "f77"; Windows would '
                                  'keep one file'),
            ("a file as a folder after 100000 names", ["--series", "100000:f", "--record-text", "F5\\inner=x"],
             [verify, check_all], 'record 100001 "F5\\inner" needs a folder "F5", but record 6 is a file of that '
                                  'name'),
        ]
        for what, craft_args, commands, refusal in rows:
            block = self.crafted(*craft_args)
            for command in commands:
                argv = command(block, self.path("out.exe"))
                with self.subTest(row=what, verb=argv[1:-1]):
                    if os.path.exists(self.path("out.exe")):
                        os.unlink(self.path("out.exe"))
                    result = run(argv)
                    if refusal is None:
                        self.assertEqual(result.returncode, 0, f"row {what}: {result.stderr}")
                        continue
                    self.assertEqual(result.returncode, 1, f"row {what}: {result.stderr}")
                    self.assertIn(refusal, result.stderr, f"row {what} {argv[1:-1]}")
                    self.assertEqual(result.stderr.count("\n"), 1, f"row {what}: one line")
                    self.assertFalse(os.path.exists(self.path("out.exe")), f"row {what}: nothing written")


class ChangingFiles(Workspace):
    """A file whose size or write time changes once it was listed, be it
    while it is read or before, is refused with its name; nothing is
    written. tavrin-changing makes the change when the file a.txt is opened
    to be read, so that no run races the tool."""

    CHANGED = "changed while packing (its size or write time is no longer what it was when listed)"

    def test_a_file_that_changes_while_packed_is_refused_by_name(self):
        app = self.path("app")
        shutil.copytree(APP_DIR, app)
        pack = lambda out: [CHANGING_TOOL, "pack", "-q", "--level", "3", app, "example_app.dll", out]
        create = lambda out: [CHANGING_TOOL, "create", "-q", "--level", "3", "-o", out, "--main",
                              "example_app.dll", app]
        rows = [
            # what, the file changed, how (None: no change)
            ("nothing changes", None, None),
            ("the file being read grows", "a.txt", "grow"),
            ("the file being read shrinks", "a.txt", "shrink"),
            ("the file being read gets another write time", "a.txt", "touch"),
            ("a file listed after it grows", "b.txt", "grow"),
            ("a file listed after it shrinks", "b.txt", "shrink"),
            ("a file listed after it gets another write time", "b.txt", "touch"),
        ]
        for what, changed, how in rows:
            for verb, command in (("pack", pack), ("create", create)):
                with self.subTest(row=what, verb=verb):
                    write(os.path.join(app, "a.txt"), b"the first file, " * 1000)
                    write(os.path.join(app, "b.txt"), b"the second file")
                    env = dict(os.environ)
                    if changed is not None:
                        env.update(TAVRIN_CHANGE_ON=os.sep + "a.txt", TAVRIN_CHANGE_FILE=os.path.join(app, changed),
                                   TAVRIN_CHANGE_HOW=how)
                    output = self.path("out", "app.out")
                    write(output, b"previous")
                    result = run(command(output), env=env)
                    if changed is None:
                        self.assertEqual(result.returncode, 0, f"row {what}: {result.stderr}")
                        self.assertEqual(run([TOOL, "verify", output]).returncode, 0, f"row {what}")
                        continue
                    self.assertEqual(result.returncode, 1, f"row {what}: {result.stderr}")
                    self.assertEqual(result.stderr, f"tavrin: error: {os.path.join(app, changed)}: {self.CHANGED}\n",
                                     f"row {what}")
                    self.assertEqual(read(output), b"previous", f"row {what}: nothing written")
                    self.assertEqual(sorted(os.listdir(self.path("out"))), ["app.out"], f"row {what}")


class FailedAllocation(Workspace):
    """Under an address-space limit, every verb whose input needs more
    memory ends with one line that says what it was doing, exit 2, and
    writes nothing; packing, which streams, fits in the limit when the
    compressor's window does."""

    LIMIT_BYTES = 256 << 20

    def test_memory_that_runs_out_is_one_line_and_exit_two(self):
        app = self.path("app")
        shutil.copytree(APP_DIR, app)
        big = os.path.join(app, "big.bin")
        with open(big, "wb") as f:
            f.truncate(300 << 20)  # sparse: 300 MiB of zeros, more than the limit
        out = self.path("out")
        result = run(["bash", MAKE_CERTIFICATE, self.path("cert")])
        self.assertEqual(result.returncode, 0, result.stderr)
        sign = ["--sign-pkcs12", self.path("cert", "signer.p12"), "--sign-password-file",
                self.path("cert", "password.txt"), "--signing-time", "1700000000"]
        rows = [
            # what, the command, what the line says was being done (None: it succeeds)
            ("pack with a 128 MiB window", [TOOL, "pack", "-q", "--level", "19", "--long", app, "example_app.dll",
                                            os.path.join(out, "app.exe")],
             f"packing {app} into {os.path.join(out, 'app.exe')}"),
            ("create with a 128 MiB window", [TOOL, "create", "-q", "--level", "19", "--long", "-o",
                                              os.path.join(out, "app.block"), "--main", "example_app.dll", app],
             f"packing the inputs into {os.path.join(out, 'app.block')}"),
            ("exe of a 300 MiB file", [TOOL, "exe", big, os.path.join(out, "app.exe")],
             f"writing {os.path.join(out, 'app.exe')} around {big}"),
            ("verify of a 300 MiB file", [TOOL, "verify", big], f"verifying {big}"),
            ("list of a 300 MiB file", [TOOL, "list", big], f"listing {big}"),
            ("extract of a 300 MiB file", [TOOL, "extract", big, os.path.join(out, "tree")],
             f"extracting {big} into {os.path.join(out, 'tree')}"),
            ("pack of 300 MiB, one thread, level 3", [TOOL, "pack", "-q", "--level", "3", "--threads", "1", app,
                                                      "example_app.dll", os.path.join(out, "app.exe")], None),
            ("the same, its DLLs signed", [TOOL, "pack", "-q", "--level", "3", "--threads", "1", *sign,
                                           "--sign-app-files", app, "example_app.dll", os.path.join(out, "app.exe")],
             None),
        ]
        for what, command, activity in rows:
            with self.subTest(row=what):
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                result = run(["prlimit", f"--as={self.LIMIT_BYTES}", *command])
                if activity is None:
                    self.assertEqual(result.returncode, 0, f"row {what}: {result.stderr}")
                    self.assertEqual(run([TOOL, "verify", os.path.join(out, "app.exe")]).returncode, 0, f"row {what}")
                    continue
                self.assertEqual(result.returncode, 2, f"row {what}: {result.stderr}")
                self.assertEqual(result.stderr, f"tavrin: error: out of memory while {activity}\n", f"row {what}")
                self.assertEqual(os.listdir(out), [], f"row {what}: nothing written")


if __name__ == "__main__":
    unittest.main(verbosity=2)
