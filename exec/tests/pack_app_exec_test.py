#!/usr/bin/env python3
"""tavrin pack --exec refuses what the launcher could not run.

Run by CTest on the build machine (not under Wine) with the probe's
application folder as argument; TAVRIN_BUILD_DIR names the build tree.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
PACK_APP = [os.path.join(REPO, "bin", "tavrin"), "pack"]
BUILD = os.environ.get("TAVRIN_BUILD_DIR", os.path.join(REPO, "build"))
EXEC_MODULE = os.path.join(BUILD, "win", "sdk", "exec", "tavrin-exec.dll")
APP = None  # the probe's application folder, from the command line


def i386_program():
    """The headers of a 32-bit x86 Windows executable."""
    pe = b"PE\0\0" + struct.pack("<HHIIIHH", 0x14C, 0, 0, 0, 0, 0xE0, 0x0102) + struct.pack("<H", 0x10B)
    return b"MZ" + b"\0" * 0x3A + struct.pack("<I", 0x40) + pe + b"\0" * 256


class PackAppExec(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="pack-app-exec-")
        self.app = os.path.join(self.work, "app")
        shutil.copytree(APP, self.app)
        self.out = os.path.join(self.work, "out.exe")

    def tearDown(self):
        shutil.rmtree(self.work)

    def pack(self, *args):
        return subprocess.run([*PACK_APP, *args], capture_output=True, text=True, stdin=subprocess.DEVNULL)

    def test_refuses_programs_it_could_not_run(self):
        with open(os.path.join(self.app, "bin", "old.exe"), "wb") as f:
            f.write(i386_program())
        rows = [
            ("../app/bin/exec_probe.exe", "the program must lie inside APP_DIR"),
            ("bin/../bin/exec_probe.exe", "the program must lie inside APP_DIR"),
            ("./bin/exec_probe.exe", "the program must lie inside APP_DIR"),
            ("bin//exec_probe.exe", "the program must lie inside APP_DIR"),
            ("/bin/exec_probe.exe", "the program must be a path relative to APP_DIR"),
            ("C:\\bin\\exec_probe.exe", "the program must be a path relative to APP_DIR"),
            ("bin/missing.exe", "no such file in APP_DIR"),
            ("bin", "no such file in APP_DIR"),
            ("data/note.txt", "not an x86-64 Windows executable"),
            ("bin/exec_probe_text.dll", "not an x86-64 Windows executable (a DLL"),
            ("bin/old.exe", "not an x86-64 Windows executable (built for IMAGE_FILE_MACHINE_I386)"),
        ]
        for program, message in rows:
            with self.subTest(program=program):
                result = self.pack("--exec", program, self.app, self.out)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(f"tavrin: error: {program}: {message}", result.stderr)
                self.assertFalse(os.path.exists(self.out))

    def test_refuses_leading_arguments_and_names_it_cannot_carry(self):
        # APP and OUT stand for the folder and the executable.
        rows = [
            (["--exec", "bin/exec_probe.exe", "--exec-arg", "two\nlines", "APP", "OUT"], 1,
             "cannot hold a line break"),
            (["--exec", "bin/exec_probe.exe", "--exec-arg", "carriage\rreturn", "APP", "OUT"], 1,
             "cannot hold a line break"),
            # The exec main module reads one command line's worth of record.
            (["--exec", "bin/exec_probe.exe", "--exec-arg", "x" * 32000, "--exec-arg", "y" * 1000, "APP", "OUT"], 1,
             "the launcher's command line holds at most 32768"),
            (["--exec", "", "APP", "OUT"], 2, "--exec needs a PROGRAM"),
            (["--exec-arg", "x", "APP", "OUT"], 2, "--exec-arg needs --exec"),
            (["--exec", "bin/exec_probe.exe", "APP", "main.dll", "OUT"], 2, "give APP_DIR OUT.exe with --exec"),
        ]
        for args, status, message in rows:
            with self.subTest(args=args):
                result = self.pack(*({"APP": self.app, "OUT": self.out}.get(arg, arg) for arg in args))
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(self.out))
        with open(os.path.join(self.app, "Tavrin-Exec.TXT"), "w") as f:
            f.write("mine\n")
        result = self.pack("--exec", "bin/exec_probe.exe", self.app, self.out)
        self.assertEqual(result.returncode, 1)
        self.assertIn("Tavrin-Exec.TXT: the name is taken by the launcher's own", result.stderr)
        self.assertFalse(os.path.exists(self.out))
        # A folder of that name would put files where the launcher's own go.
        os.unlink(os.path.join(self.app, "Tavrin-Exec.TXT"))
        os.makedirs(os.path.join(self.app, "TAVRIN-EXEC.DLL"))
        with open(os.path.join(self.app, "TAVRIN-EXEC.DLL", "inside.txt"), "w") as f:
            f.write("mine\n")
        result = self.pack("--exec", "bin/exec_probe.exe", self.app, self.out)
        self.assertEqual(result.returncode, 1)
        self.assertIn("TAVRIN-EXEC.DLL: the name is taken by the launcher's own", result.stderr)
        self.assertFalse(os.path.exists(self.out))

    def test_packs_the_ready_main_module_and_the_program_record_first(self):
        result = self.pack("--exec", "bin\\exec_probe.exe", "--exec-arg=--lead", "--exec-arg=", "--exec-arg=grüße",
                           "--exec-arg={APP_DIR}\\app.js", "--exec-arg={{APP_DIR}}", self.app, self.out)
        self.assertEqual(result.returncode, 0, result.stderr)
        listed = subprocess.run([PACK_APP[0], "list", self.out], capture_output=True, text=True)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        lines = listed.stdout.splitlines()
        names = [line.split("\t")[1] for line in lines if not line.startswith("# ")]
        self.assertEqual(names[0], "tavrin-exec.dll")
        # The record's items follow its line (the last: names sort before
        # it), as written: the launcher replaces {APP_DIR} at run time.
        record = next(i for i, line in enumerate(lines) if line.endswith("\ttavrin-exec.txt"))
        self.assertEqual(lines[record + 1:],
                         ["# exec program bin\\exec_probe.exe", "# exec argument --lead", "# exec argument ",
                          "# exec argument grüße", "# exec argument {APP_DIR}\\app.js", "# exec argument {{APP_DIR}}"])
        tree = os.path.join(self.work, "tree")
        extracted = subprocess.run([PACK_APP[0], "extract", self.out, tree], capture_output=True, text=True)
        self.assertEqual(extracted.returncode, 0, extracted.stderr)
        with open(os.path.join(tree, "tavrin-exec.txt"), "rb") as f:
            self.assertEqual(f.read(), "bin\\exec_probe.exe\n--lead\n\ngrüße\n{APP_DIR}\\app.js\n{{APP_DIR}}\n".encode())
        with open(os.path.join(tree, "tavrin-exec.dll"), "rb") as f, open(EXEC_MODULE, "rb") as g:
            self.assertTrue(f.read() == g.read(), "the packed main module is not the kit's tavrin-exec.dll")

    def test_help_names_the_exec_and_console_options(self):
        result = self.pack("--help")
        self.assertEqual(result.returncode, 0)
        for text in ("--exec PROGRAM", "--exec-arg ARG", "--console"):
            self.assertIn(text, result.stdout)


if __name__ == "__main__":
    APP = sys.argv.pop(1)
    unittest.main()
