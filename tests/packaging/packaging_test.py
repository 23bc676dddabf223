#!/usr/bin/python3
"""The build commands as a user runs them: tavrin exe's and tavrin pack's
checks before writing, the launcher they write, outputs that are never
half-written, list/verify/extract on a written launcher, signing, progress
and help.

usage: packaging_test.py BUILD_DIR   (the tree that holds host/ and win/)
"""
import os
import pty
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
BUILD = os.path.realpath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.join(REPO, "build")
FIXTURES = os.path.join(BUILD, "win", "tests", "fixtures")
APP_DIR = os.path.join(BUILD, "win", "examples", "app")
EXE = os.path.join(REPO, "bin", "tavrin-exe")
PACK_APP = [os.path.join(REPO, "bin", "tavrin"), "pack"]
PACK_APP_WRAPPER = os.path.join(REPO, "bin", "tavrin-pack-app")
PACK = os.path.join(REPO, "bin", "tavrin-pack")
TOOL = os.path.join(BUILD, "host", "packer", "tavrin")
CRAFT = os.path.join(BUILD, "host", "tests", "fixtures", "craft_block")
MAKE_CERTIFICATE = os.path.join(REPO, "tests", "packaging", "make_test_certificate.sh")
ENVIRONMENT = dict(os.environ, TAVRIN_BUILD_DIR=BUILD)
ENVIRONMENT.pop("SOURCE_DATE_EPOCH", None)

# How long a test waits for an effect before it fails.
WAIT_LIMIT_SECONDS = 120


def run(command, env=None, **kwargs):
    return subprocess.run(command, env=env or ENVIRONMENT, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, **kwargs)


def fixture(name):
    return os.path.join(FIXTURES, name)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def tree_files(root):
    found = {}
    for parent, _, files in os.walk(root):
        for name in files:
            path = os.path.join(parent, name)
            found[os.path.relpath(path, root)] = read(path)
    return found


class Workspace(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tavrin-packaging-test-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def assert_only(self, folder, names, what):
        self.assertEqual(sorted(os.listdir(folder)), sorted(names), f"{what}: files left in {folder}")


class BuildTimeChecks(Workspace):
    def crafted(self, name, *craft_args):
        block = self.path(name + ".block")
        result = run([CRAFT, "-o", block, *craft_args])
        self.assertEqual(result.returncode, 0, result.stderr)
        return block

    def dll_for_machine(self, machine):
        """The example's main module with another machine in its header."""
        image = bytearray(read(os.path.join(APP_DIR, "example_app.dll")))
        header = int.from_bytes(image[0x3C:0x40], "little")
        image[header + 4:header + 6] = machine.to_bytes(2, "little")
        path = self.path(f"machine_{machine:04x}.dll")
        write(path, bytes(image))
        return path

    def test_a_bad_block_or_main_module_is_refused_and_nothing_is_written(self):
        good = read(fixture("example.block"))
        flipped = bytearray(good)
        flipped[len(good) // 2] ^= 0x40
        write(self.path("flipped.block"), bytes(flipped))
        main_dll = os.path.join(APP_DIR, "example_app.dll")
        # The rows after the main module's record need the whole check.
        rows = [
            ("header", fixture("header_kax.block"), 'no attached data header (a block begins with "KAY")'),
            ("a launcher, not a block", fixture("example.exe"), "is a Windows executable, not a block"),
            ("no file record", fixture("no_records.block"), "the block holds no file record"),
            ("damaged frame", ["--check-all", self.path("flipped.block")], "the frame does not decode"),
            ("window over the limit", fixture("attached_window28.block"), "exceeds the launcher's limit"),
            ("name outside the folder",
             ["--check-all", self.crafted("climb", "--record", "example_app.dll=" + main_dll,
                                          "--record-text", "..\\evil.txt=x")],
             "record 1 \"..\\evil.txt\": has a '..' component"),
            ("main module's name outside the folder",
             self.crafted("climb_main", "--record", "..\\main.dll=" + main_dll),
             "record 0 \"..\\main.dll\": has a '..' component"),
            # Cut by more than the zero padding (at most 7 bytes) could stand
            # in for, so that the frame's extent falls short whatever its length.
            ("frame cut short", self.crafted("cut", "--record", "main.dll=" + main_dll, "--cut", "9"),
             "the frame is damaged or truncated"),
            ("not a DLL", fixture("resources_default.block"), 'the main module (first record) "main.dll" is not a Windows DLL'),
            ("no run_code", fixture("child_no_entry.block"), '"no_entry_module.dll" does not export run_code'),
            ("an ARM64 DLL", self.crafted("arm64", "--record", "arm.dll=" + self.dll_for_machine(0xAA64)),
             '"arm.dll" is built for IMAGE_FILE_MACHINE_ARM64, not x86-64'),
            ("a 32-bit x86 DLL", self.crafted("i386", "--record", "x86.dll=" + self.dll_for_machine(0x14C)),
             '"x86.dll" is built for IMAGE_FILE_MACHINE_I386, not x86-64'),
            ("a program, not a DLL",
             self.crafted("program", "--record", "main.exe=" + os.path.join(BUILD, "win", "tests", "header_test.exe")),
             '"main.exe" is a program, not a DLL'),
        ]
        for what, block, message in rows:
            with self.subTest(row=what):
                output = self.path("out", "app.exe")
                write(output, b"previous")
                result = run([EXE, *(block if isinstance(block, list) else [block]), output])
                self.assertEqual(result.returncode, 1, f"row {what}: {result.stderr}")
                self.assertIn(message, result.stderr, f"row {what}")
                self.assertIn("nothing was written; --unchecked builds it anyway", result.stderr, f"row {what}")
                self.assertEqual(read(output), b"previous", f"row {what}")
                self.assert_only(self.path("out"), ["app.exe"], f"row {what}")

    def test_the_default_check_stops_after_the_main_module(self):
        """Faults past the first record are not looked for by default: the
        launcher is written. --check-all refuses them and writes nothing, and
        tavrin verify finds them in the written launcher."""
        main_dll = os.path.join(APP_DIR, "example_app.dll")
        main = ["--record", "example_app.dll=" + main_dll]
        rows = [
            ("name outside the folder", self.crafted("climb", *main, "--record-text", "..\\evil.txt=x"),
             "record 1 \"..\\evil.txt\": has a '..' component"),
            ("names equal but for case",
             self.crafted("case", *main, "--record-text", "a.txt=1", "--record-text", "A.TXT=2"),
             "record 2 \"A.TXT\" differs only in case from record 1"),
            ("checksum mismatch", self.crafted("checksum", *main, "--record-fill", "data.bin=300000", "--bad-checksum"),
             "the frame does not decode"),
            ("data after the end record",
             self.crafted("tail", *main, "--no-end-record", "--list-hex", "0000", "--list-hex", "7461696c"),
             "4 bytes after the end record"),
        ]
        for what, block, message in rows:
            with self.subTest(row=what):
                output = self.path("out", "app.exe")
                write(output, b"previous")
                result = run([TOOL, "exe", "--check-all", block, output])
                self.assertEqual(result.returncode, 1, f"row {what}: {result.stderr}")
                self.assertIn(message, result.stderr, f"row {what}")
                self.assertIn("nothing was written; --unchecked builds it anyway", result.stderr, f"row {what}")
                self.assertEqual(read(output), b"previous", f"row {what}")
                self.assert_only(self.path("out"), ["app.exe"], f"row {what}")

                result = run([TOOL, "exe", block, output])
                self.assertEqual(result.returncode, 0, f"row {what}: {result.stderr}")
                self.assertEqual(result.stderr, "", f"row {what}")
                self.assertEqual(read(output)[:2], b"MZ", f"row {what}")
                self.assert_only(self.path("out"), ["app.exe"], f"row {what}")
                verified = run([TOOL, "verify", output])
                self.assertEqual(verified.returncode, 1, f"row {what}: {verified.stdout}")
                self.assertIn(message, verified.stderr, f"row {what}")

    def test_check_all_and_unchecked_exclude_each_other(self):
        result = run([TOOL, "exe", "--check-all", "--unchecked", fixture("example.block"), self.path("app.exe")])
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("--check-all and --unchecked exclude each other", result.stderr)
        self.assertFalse(os.path.exists(self.path("app.exe")))

    def test_unchecked_builds_a_damaged_block_as_it_is(self):
        output = self.path("header.exe")
        result = run([EXE, "--unchecked", fixture("header_kax.block"), output])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read(output), read(fixture("header_kax.exe")))

    def test_pack_app_checks_the_main_module_before_packing(self):
        output = self.path("app.exe")
        # A program named as MAIN: the refusal points to --exec.
        tool_dir = self.path("tool")
        shutil.copytree(PackInOneStep.TOOL_DIR, tool_dir)
        rows = [
            (APP_DIR, "example_greeting.dll",
             "example_greeting.dll does not export run_code; the launcher calls int run_code("),
            (tool_dir, "word-count.exe", "word-count.exe is a program, not a DLL (a program is packed with --exec: "
                                         "tavrin pack --exec word-count.exe APP_DIR OUT.exe); nothing was packed"),
        ]
        for app_dir, main, message in rows:
            with self.subTest(main=main):
                result = run([*PACK_APP, app_dir, main, output])
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertIn("nothing was packed", result.stderr)
                self.assertFalse(os.path.exists(output))

    def test_pack_app_refuses_an_outside_link(self):
        app = self.path("app")
        shutil.copytree(APP_DIR, app)
        os.symlink("/etc/hostname", os.path.join(app, "host.txt"))
        result = run([*PACK_APP, app, "example_app.dll", self.path("app.exe")])
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"tavrin: error: {app}/host.txt: symbolic link to /etc/hostname, which lies outside",
                      result.stderr)
        self.assertFalse(os.path.exists(self.path("app.exe")))


class AtomicOutputs(Workspace):
    """A stand-in signer on PATH fails or hangs after writing half an
    executable: the previous output must survive, and no temporary file,
    neither beside the output nor in TMPDIR."""

    def setUp(self):
        super().setUp()
        tools = self.path("tools")
        os.makedirs(tools)
        self.marker = self.path("signing")
        fake = os.path.join(tools, "osslsigncode")
        with open(fake, "w") as f:
            f.write(f"""#!/bin/sh
while [ "$1" != -out ]; do shift; done
printf 'half an executable' > "$2"
touch {self.marker}
[ "$FAKE_SIGN" = fail ] && exit 1
exec sleep 600
""")
        os.chmod(fake, 0o755)
        self.temp = self.path("tmp")
        os.makedirs(self.temp)
        self.env = dict(ENVIRONMENT, PATH=tools + os.pathsep + os.environ["PATH"], TMPDIR=self.temp)
        write(self.path("signer.p12"), b"read by the stand-in signer only")
        self.sign = ["--sign-pkcs12", self.path("signer.p12")]
        self.out_dir = self.path("out")
        self.output = os.path.join(self.out_dir, "app.exe")
        write(self.output, b"previous")

    def test_a_failed_signing_leaves_the_previous_output(self):
        result = run([EXE, *self.sign, fixture("example.block"), self.output], env=dict(self.env, FAKE_SIGN="fail"))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(f"osslsigncode could not sign {self.output}", result.stderr)
        self.assertEqual(read(self.output), b"previous")
        self.assert_only(self.out_dir, ["app.exe"], "failed signing")
        self.assert_only(self.temp, [], "failed signing")

    def test_a_missing_signer_is_named(self):
        result = run([TOOL, "exe", *self.sign, fixture("example.block"), self.output],
                     env=dict(self.env, PATH=self.path("out")))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("osslsigncode is not installed (Debian package osslsigncode)", result.stderr)
        self.assertEqual(read(self.output), b"previous")
        self.assert_only(self.temp, [], "no signer")

    def test_an_interrupted_build_leaves_the_previous_output(self):
        # tavrin ends as the signal says (a shell shows 128+N). With
        # --sign-app-files the signer is first met on one of the
        # application's own files.
        rows = [("tavrin-exe", signal.SIGTERM, -signal.SIGTERM, [EXE, *self.sign, fixture("example.block"), self.output]),
                ("tavrin-exe", signal.SIGINT, -signal.SIGINT, [EXE, *self.sign, fixture("example.block"), self.output]),
                ("tavrin-exe", signal.SIGHUP, -signal.SIGHUP, [EXE, *self.sign, fixture("example.block"), self.output]),
                ("tavrin pack", signal.SIGTERM, -signal.SIGTERM,
                 [*PACK_APP, *self.sign, APP_DIR, "example_app.dll", self.output]),
                ("tavrin pack", signal.SIGINT, -signal.SIGINT,
                 [*PACK_APP, *self.sign, APP_DIR, "example_app.dll", self.output]),
                ("tavrin pack --sign-app-files", signal.SIGHUP, -signal.SIGHUP,
                 [*PACK_APP, *self.sign, "--sign-app-files", APP_DIR, "example_app.dll", self.output])]
        for command_name, signal_number, status, command in rows:
            with self.subTest(command=command_name, signal=signal_number.name):
                if os.path.exists(self.marker):
                    os.unlink(self.marker)
                child = subprocess.Popen(command, env=self.env,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=subprocess.STDOUT)
                deadline = time.monotonic() + WAIT_LIMIT_SECONDS
                while not os.path.exists(self.marker) and child.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.05)
                what = f"row {command_name}, {signal_number.name}"
                self.assertTrue(os.path.exists(self.marker), f"{what}: the signer never started")
                child.send_signal(signal_number)
                child.communicate(timeout=WAIT_LIMIT_SECONDS)
                self.assertEqual(child.returncode, status, what)
                self.assertEqual(read(self.output), b"previous", what)
                self.assert_only(self.out_dir, ["app.exe"], what)
                self.assert_only(self.temp, [], what)

    def test_a_finished_build_replaces_the_output(self):
        result = run([EXE, fixture("example.block"), self.output])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read(self.output), read(fixture("example.exe")))
        self.assert_only(self.out_dir, ["app.exe"], "finished build")


class PackInOneStep(Workspace):
    """tavrin pack: the launcher that tavrin create then tavrin exe write,
    its checks before the slow work, and no output but a whole one."""

    TOOL_DIR = os.path.join(BUILD, "win", "examples", "tool")
    EXEC_MODULE = os.path.join(BUILD, "win", "sdk", "exec", "tavrin-exec.dll")

    def two_steps(self, create_args, exe_options, output):
        block = self.path("two-steps.block")
        result = run([TOOL, "create", "-q", "-o", block, *create_args])
        self.assertEqual(result.returncode, 0, result.stderr)
        result = run([TOOL, "exe", *exe_options, block, output])
        self.assertEqual(result.returncode, 0, result.stderr)
        os.unlink(block)

    def test_pack_writes_what_create_then_exe_write(self):
        write(self.path("record.txt"), "word-count.exe\n--lead\n\n".encode())
        exec_inputs = ["tavrin-exec.dll=" + self.EXEC_MODULE, "tavrin-exec.txt=" + self.path("record.txt"),
                       self.TOOL_DIR]
        write(self.path("icon.png"), read(fixture("resources_icon_source.png")))
        strings = ["--product", "Pixel Fox", "--company", "Nørdlys", "--version", "2.5"]
        # what, pack's arguments but OUT.exe, create's arguments but -o BLOCK,
        # exe's options, the main module
        rows = [
            ("defaults", [APP_DIR, "example_app.dll"], ["--main", "example_app.dll", APP_DIR], [],
             "example_app.dll"),
            ("build strings, png icon, console, cached mode with hash check",
             [*strings, "--icon", self.path("icon.png"), "--console", "--cache", "--cache-check", "hash",
              "--cache-root", "{TEMP}\\x", APP_DIR, "example_app.dll"],
             ["--main", "example_app.dll", APP_DIR],
             [*strings, "--icon", self.path("icon.png"), "--console", "--cache", "--cache-check", "hash",
              "--cache-root", "{TEMP}\\x"], "example_app.dll"),
            ("packing options, main module in a folder",
             ["--level", "3", "--no-checksum", "--threads", "1", "--long", self.path("nested"), "lib\\example_app.dll"],
             ["--level", "3", "--no-checksum", "--long", "--main", "lib/example_app.dll", self.path("nested")], [],
             "lib\\\\example_app.dll"),
            ("--exec with leading arguments",
             ["--console", "--exec", "word-count.exe", "--exec-arg=--lead", "--exec-arg=", self.TOOL_DIR],
             ["--main", "tavrin-exec.dll", *exec_inputs], ["--console"], "tavrin-exec.dll"),
        ]
        shutil.copytree(APP_DIR, self.path("nested", "lib"))
        for what, pack_args, create_args, exe_options, main in rows:
            with self.subTest(row=what):
                output = self.path("pack.exe")
                result = run([*PACK_APP, *pack_args, output])
                self.assertEqual(result.returncode, 0, f"row {what}: {result.stderr}")
                self.assertRegex(result.stdout, "^" + re.escape(output) + r": \d+ files, \d+ bytes of records packed "
                                 r"into \d+ bytes; main module " + main + "\n$", f"row {what}")
                self.two_steps(create_args, exe_options, self.path("two-steps.exe"))
                self.assertTrue(read(output) == read(self.path("two-steps.exe")),
                                f"row {what}: tavrin pack and tavrin create + exe wrote different launchers")
                self.assert_only(self.dir, ["pack.exe", "two-steps.exe", "record.txt", "icon.png", "nested"],
                                 f"row {what}")
                os.unlink(output)

    def test_packing_options_reach_the_block(self):
        output = self.path("app.exe")
        result = run([*PACK_APP, "-q", "--level", "3", "--no-checksum", APP_DIR, "example_app.dll", output])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "", "--quiet prints no summary")
        verified = run([TOOL, "verify", output])
        self.assertEqual(verified.returncode, 0, verified.stderr)
        self.assertIn("no content checksum", verified.stdout)
        block = self.path("level3.block")
        run([TOOL, "create", "-q", "-o", block, "--level", "3", "--no-checksum", "--main", "example_app.dll", APP_DIR])
        self.assertEqual(section_bytes(read(output), pe_layout(read(output)), ".tavrin"), read(block))

    def test_usage_errors_exit_two_and_write_nothing(self):
        write(self.path("signer.p12"), b"not read")
        rows = [
            ([APP_DIR, "OUT"], "give APP_DIR OUT.exe with --exec, else APP_DIR MAIN OUT.exe"),
            (["--exec", "word-count.exe", APP_DIR, "example_app.dll", "OUT"], "give APP_DIR OUT.exe with --exec"),
            (["--exec-arg", "x", APP_DIR, "example_app.dll", "OUT"], "--exec-arg needs --exec"),
            (["--sign-app-files", APP_DIR, "example_app.dll", "OUT"], "--sign-app-files needs --sign-pkcs12 FILE"),
            (["--signing-time", "1", APP_DIR, "example_app.dll", "OUT"], "the signing options need --sign-pkcs12"),
            (["--sign-pkcs12", self.path("signer.p12"), "--signing-time", "soon", APP_DIR, "example_app.dll", "OUT"],
             "the signing time must be whole seconds since 1970"),
            (["--level", "23", APP_DIR, "example_app.dll", "OUT"], "--level needs a whole number from 1 to 22"),
            (["--window-log", "28", APP_DIR, "example_app.dll", "OUT"], "--window-log 28 is too large"),
            (["--console=yes", APP_DIR, "example_app.dll", "OUT"], "--console takes no value"),
            (["--cache-check", "weekly", "--cache", APP_DIR, "example_app.dll", "OUT"],
             "--cache-check takes stamp or hash"),
            (["--cache-root", "x", APP_DIR, "example_app.dll", "OUT"], "--cache-root needs --cache"),
            # Two applications that kept the default product would share one cache root.
            (["--cache", APP_DIR, "example_app.dll", "OUT"], "--cache needs --product NAME"),
            (["--cache", "--company", "Acme", APP_DIR, "example_app.dll", "OUT"], "--cache needs --product NAME"),
            (["--cache", "--product", "Tavrin Launcher", APP_DIR, "example_app.dll", "OUT"],
             "--cache needs --product NAME"),
            (["--unchecked", APP_DIR, "example_app.dll", "OUT"], "unknown option --unchecked"),
            (["--main", "x.dll", APP_DIR, "example_app.dll", "OUT"], "unknown option --main"),
            ([APP_DIR, "example_app.dll", "OUT", "--product"], "--product needs a value"),
            ([APP_DIR, "", "OUT"], "MAIN must name the main module"),
        ]
        for args, message in rows:
            with self.subTest(row=" ".join(args)):
                output = self.path("out", "app.exe")
                result = run([*PACK_APP, *(output if arg == "OUT" else arg for arg in args)])
                self.assertEqual(result.returncode, 2, f"row {args}: {result.stderr}")
                self.assertIn("tavrin: " + message, result.stderr, f"row {args}")
                self.assertIn("usage: tavrin pack [options] APP_DIR MAIN OUT.exe", result.stderr, f"row {args}")
                self.assertFalse(os.path.exists(self.path("out")), f"row {args}")

    def test_refusals_leave_the_previous_output_and_no_temporary_file(self):
        long_name = self.path("app-long")
        shutil.copytree(APP_DIR, long_name)
        write(os.path.join(long_name, "data", "COM1.txt"), b"a device name")
        rows = [
            ("APP_DIR is a file", [os.path.join(APP_DIR, "example_app.dll"), "example_app.dll"],
             os.path.join(APP_DIR, "example_app.dll") + ": not a folder"),
            ("APP_DIR is missing", [self.path("absent"), "example_app.dll"], self.path("absent") + ": not a folder"),
            ("no such main module", [APP_DIR, "missing.dll"], 'no record is named "missing.dll"'),
            ("main module named in another case", [APP_DIR, "Example_App.dll"],
             'no record is named "Example_App.dll" (there is "example_app.dll")'),
            ("a name Windows refuses", [long_name, "example_app.dll"], "COM1.txt: "),
            ("no such icon", ["--icon", self.path("absent.ico"), APP_DIR, "example_app.dll"],
             self.path("absent.ico") + ": no such icon file"),
            ("an icon that is neither .ico nor .png", ["--icon", os.path.join(APP_DIR, "example_app.dll"), APP_DIR,
                                                        "example_app.dll"], "not an .ico or .png file"),
            ("main module named through '..'", [APP_DIR, "data/../example_app.dll"], "has a '..' component"),
            ("the main module is a text file", [APP_DIR, "data/greeting.txt"],
             "data" + os.sep + "greeting.txt is not a Windows DLL (no valid PE headers); nothing was packed"),
        ]
        for what, args, message in rows:
            with self.subTest(row=what):
                output = self.path("out", "app.exe")
                write(output, b"previous")
                result = run([*PACK_APP, *args, output])
                self.assertEqual(result.returncode, 1, f"row {what}: {result.stderr}")
                self.assertIn("tavrin: error: ", result.stderr, f"row {what}")
                self.assertIn(message, result.stderr, f"row {what}")
                self.assertEqual(result.stdout, "", f"row {what}")
                self.assertEqual(read(output), b"previous", f"row {what}")
                self.assert_only(self.path("out"), ["app.exe"], f"row {what}")

    def test_a_missing_output_folder_fails_after_packing_and_leaves_nothing(self):
        output = self.path("nowhere", "app.exe")
        result = run([*PACK_APP, APP_DIR, "example_app.dll", output])
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(f"tavrin: error: {output}: cannot create a temporary file in its folder", result.stderr)
        self.assertEqual(result.stdout, "", "no summary for a launcher that was not written")
        self.assert_only(self.dir, [], "missing output folder")

    def test_an_earlier_output_inside_the_folder_is_not_packed(self):
        app = self.path("app")
        shutil.copytree(APP_DIR, app)
        output = os.path.join(app, "app.exe")
        for attempt in ("first", "second"):
            result = run([*PACK_APP, app, "example_app.dll", output])
            self.assertEqual(result.returncode, 0, f"{attempt}: {result.stderr}")
        self.assertIn(f"tavrin: warning: {output}: skipped: this is the output file", result.stderr)
        listed = run([TOOL, "list", output]).stdout
        self.assertNotIn("app.exe", listed)
        self.assertEqual(len(listed.splitlines()), len(tree_files(APP_DIR)))


def u16(data, at):
    return int.from_bytes(data[at:at + 2], "little")


def u32(data, at):
    return int.from_bytes(data[at:at + 4], "little")


def u64(data, at):
    return int.from_bytes(data[at:at + 8], "little")


def pe_layout(image):
    """The header fields and sections of a PE32+ image, read by hand."""
    nt = u32(image, 0x3C)
    optional = nt + 24
    layout = {
        "sections": u16(image, nt + 6), "magic": u16(image, optional), "optional": optional,
        "size_of_code": u32(image, optional + 4), "initialized": u32(image, optional + 8),
        "section_alignment": u32(image, optional + 32), "file_alignment": u32(image, optional + 36),
        "size_of_image": u32(image, optional + 56), "size_of_headers": u32(image, optional + 60),
        "checksum": u32(image, optional + 64), "subsystem": u16(image, optional + 68),
        "stack_reserve": u64(image, optional + 72),
        "directories": [(u32(image, optional + 112 + 8 * i), u32(image, optional + 116 + 8 * i)) for i in range(16)],
        "table": [],
    }
    table = optional + u16(image, nt + 20)
    for i in range(layout["sections"]):
        at = table + 40 * i
        layout["table"].append({"name": image[at:at + 8].rstrip(b"\0").decode(), "virtual_size": u32(image, at + 8),
                                "address": u32(image, at + 12), "raw_size": u32(image, at + 16),
                                "raw_offset": u32(image, at + 20), "flags": u32(image, at + 36)})
    return layout


def pe_checksum(image, checksum_at):
    data = image[:checksum_at] + b"\0\0\0\0" + image[checksum_at + 4:]
    if len(data) % 2:
        data += b"\0"
    total = sum(int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(image)


def section_bytes(image, layout, name):
    section = next(s for s in layout["table"] if s["name"] == name)
    return image[section["raw_offset"]:section["raw_offset"] + section["virtual_size"]]


def utf16_at(area, offset):
    end = offset
    while area[end:end + 2] != b"\0\0":
        end += 2
    return area[offset:end].decode("utf-16-le")


class CacheRootChecks(Workspace):
    """Every cache root a launcher would carry is expanded at build time
    against a sample environment, by the launcher's own scan."""

    def test_roots_the_launcher_cannot_expand_or_that_are_relative_are_refused(self):
        # path spec, what the refusal says of it
        rows = [
            ("{CACHEDIR}\\x", "unknown placeholder {CACHEDIR} (a path spec may use {TEMP}, {PROGRAM}, "),
            ("{CACHE_DIR}\\{}", "unknown placeholder {}"),
            ("{ TEMP}\\x", "unknown placeholder { TEMP}"),
            ("{TEMP}\\{PRODUCT", "unbalanced brace: the placeholder {PRODUCT has no closing '}'"),
            ("{TEMP}\\{X{PRODUCT}", "unbalanced brace: the placeholder {X has no closing '}'"),
            ("{TEMP}\\a}b", "unbalanced brace: the '}' at character 9 closes no placeholder"),
            ("relcache", "the cache root must be an absolute path (e.g. {CACHE_DIR}\\MyApp); in a sample "
                         "environment it expands to 'relcache', which would put the kept trees below the user's "
                         "current folder"),
            ("\\cache", "expands to '\\cache'"),
            ("C:cache", "expands to 'C:cache'"),
            ("{PROGRAM_DIR}\\cache", "expands to '.\\cache', which would put the kept trees below the user's "
                                     "current folder ({PROGRAM}, {PROGRAM_BASE} and {PROGRAM_DIR} give argv[0]"),
            ("C:\\" + "x" * 4093, "the expansion does not fit the launcher's 4095 characters (at x)"),
            ("C:\\" + "{PRODUCT}" * 700, "the expansion does not fit the launcher's 4095 characters "
                                          "(at placeholder {PRODUCT})"),
            ("C:\\" + "x" * 4080, "the expansion leaves no room for the kept tree's name"),
        ]
        for spec, message in rows:
            for verb in ("pack", "exe"):
                with self.subTest(spec=spec[:40], verb=verb):
                    output = self.path("app.exe")
                    write(output, b"previous")
                    options = ["--cache", "--product", "Pixel Fox", "--cache-root", spec]
                    if verb == "pack":
                        result = run([*PACK_APP, *options, APP_DIR, "example_app.dll", output])
                    else:
                        result = run([EXE, *options, fixture("example.block"), output])
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertTrue(result.stderr.startswith(f"tavrin: error: --cache-root '{spec}': "), result.stderr)
                    self.assertIn(message, result.stderr)
                    self.assertIn("; nothing was written\n", result.stderr)
                    self.assertEqual(read(output), b"previous")
                    self.assert_only(self.dir, ["app.exe"], spec[:40])

    def test_roots_it_can_expand_are_written_as_given(self):
        rows = ["{CACHE_DIR}\\{COMPANY}\\{PRODUCT}", "{cache_dir}\\Acme\\{Product} {VERSION}",
                "{TEMP}\\x", "{HOME}\\.cache\\{PRODUCT}", "\\\\server\\share\\{PRODUCT}", "D:/cache/{PRODUCT}"]
        for spec in rows:
            with self.subTest(spec=spec):
                output = self.path("app.exe")
                result = run([*PACK_APP, "-q", "--cache", "--product", "Pixel Fox", "--cache-root", spec, APP_DIR,
                              "example_app.dll", output])
                self.assertEqual(result.returncode, 0, result.stderr)
                listed = run([TOOL, "list", output])
                self.assertIn(f"# cache root {spec}\n", listed.stdout)
        # The default root with a product of the application's own.
        result = run([*PACK_APP, "-q", "--cache", "--product", "Pixel Fox", APP_DIR, "example_app.dll", output])
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_exe_unchecked_writes_a_root_as_it_stands(self):
        # For the launcher's own handling of a path spec it cannot expand.
        output = self.path("app.exe")
        result = run([EXE, "--unchecked", "--cache", "--product", "Pixel Fox", "--cache-root", "{CACHEDIR}\\x",
                      fixture("example.block"), output])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("# cache root {CACHEDIR}\\x\n", run([TOOL, "list", output]).stdout)


class WrittenLauncher(Workspace):
    """What tavrin exe writes, read back by hand: the three added sections,
    every header field that changes, and the same bytes on every run."""

    def test_the_same_inputs_give_the_same_launcher(self):
        write(self.path("icon.png"), read(fixture("resources_icon_source.png")))
        rows = [
            ("defaults", []),
            ("strings, console, png icon", ["--console", "--company", "Nørdlys", "--product", "Pixel Fox",
                                            "--version", "2.5", "--icon", self.path("icon.png")]),
            ("cached mode, hash check", ["--cache", "--cache-check", "hash", "--cache-root", "{TEMP}\\x"]),
        ]
        for what, options in rows:
            with self.subTest(row=what):
                images = []
                for name in ("one.exe", "two.exe"):
                    result = run([EXE, *options, fixture("example.block"), self.path(name)])
                    self.assertEqual(result.returncode, 0, f"row {what}: {result.stderr}")
                    images.append(read(self.path(name)))
                self.assertTrue(images[0] == images[1], f"row {what}: two runs gave different files")

    def test_sections_and_headers_are_right(self):
        stub = read(os.path.join(BUILD, "win", "sdk", "stubs", "launcher-gui.exe"))
        block = read(fixture("example.block"))
        output = self.path("app.exe")
        result = run([EXE, fixture("example.block"), output])
        self.assertEqual(result.returncode, 0, result.stderr)
        image = read(output)
        before, after = pe_layout(stub), pe_layout(image)
        self.assertEqual(after["sections"], before["sections"] + 3)
        self.assertEqual(after["table"][:-3], before["table"])
        added = after["table"][-3:]
        self.assertEqual([s["name"] for s in added], [".tavrin", ".tvinfo", ".rsrc"])
        previous = before["table"][-1]
        address = previous["address"] + previous["virtual_size"]
        offset = previous["raw_offset"] + previous["raw_size"]
        for section in added:
            with self.subTest(section=section["name"]):
                self.assertEqual(section["flags"], 0x40000040, "initialized data, read only")
                self.assertEqual(section["address"], (address + 4095) // 4096 * 4096)
                self.assertEqual(section["raw_offset"], offset)
                self.assertEqual(section["raw_offset"] % 4096, 0)
                self.assertEqual(section["raw_size"], (section["virtual_size"] + 4095) // 4096 * 4096)
                address = section["address"] + section["virtual_size"]
                offset = section["raw_offset"] + section["raw_size"]
        self.assertEqual(section_bytes(image, after, ".tavrin"), block)
        self.assertEqual(len(image), offset, "nothing after the last section")
        self.assertEqual(after["size_of_image"], (address + 4095) // 4096 * 4096)
        self.assertEqual(after["size_of_code"], before["size_of_code"])
        self.assertEqual(after["initialized"], before["initialized"] + sum(s["raw_size"] for s in added))
        self.assertEqual(after["directories"][2], (added[2]["address"], added[2]["virtual_size"]), "resources")
        self.assertEqual(after["directories"][4], (0, 0), "certificate table")
        self.assertEqual(after["checksum"], pe_checksum(image, after["optional"] + 64))
        for field in ("magic", "file_alignment", "section_alignment", "stack_reserve", "subsystem", "size_of_headers"):
            self.assertEqual(after[field], before[field], field)
        self.assertEqual(after["stack_reserve"], 0x968000)
        self.assertEqual(after["file_alignment"], 4096)

    def test_the_build_information_holds_the_cached_mode(self):
        output = self.path("app.exe")
        result = run([EXE, "--cache", "--product", "Pixel Fox", fixture("example.block"), output])
        self.assertEqual(result.returncode, 0, result.stderr)
        image = read(output)
        area = section_bytes(image, pe_layout(image), ".tvinfo")
        self.assertEqual(area[:8], b"TAVRINFO")
        self.assertEqual((u16(area, 8), u16(area, 10)), (1, 1), "version, flags: cached mode, stamp check")
        strings = [utf16_at(area, u32(area, 24 + 4 * i)) for i in range(7)]
        self.assertEqual(strings[:6], ["Tavrin", "Pixel Fox", "1.0.0.0", "1.0.0.0", "1.0.0.0",
                                       "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}"])
        self.assertRegex(strings[6], "^[0-9a-f]{16}$")
        stamp = 126227808000000000 + (int(strings[6][8:], 16) & 0x7FFFFFF) * 2 * 10_000_000
        self.assertEqual(u64(area, 16), stamp)
        listed = run([PACK, "list", fixture("example.block")]).stdout.splitlines()
        table = u32(area, 56)
        files = []
        for i in range(u32(area, 52)):
            entry = table + 24 * i
            files.append(f"{u64(area, entry)}\t{utf16_at(area, u32(area, entry + 16))}")
        self.assertEqual(files, listed)


class InspectALauncher(Workspace):
    def test_list_verify_and_extract_read_the_block_inside_the_executable(self):
        for verb in ("list", "verify"):
            with self.subTest(verb=verb):
                from_block = run([PACK, verb, fixture("example.block")])
                from_exe = run([PACK, verb, fixture("example.exe")])
                self.assertEqual(from_exe.returncode, 0, from_exe.stderr)
                self.assertEqual(from_exe.stdout.split("\n")[1:], from_block.stdout.split("\n")[1:])
        verified = run([PACK, "verify", fixture("example.exe")]).stdout
        self.assertRegex(verified, r"example\.exe: launcher, section \.tavrin at file offset \d+\n")
        self.assertIn("records: 5 files, ", verified)
        self.assertIn("main module example_app.dll\nverified: the launcher can unpack every record\n", verified)
        result = run([PACK, "extract", fixture("example.exe"), self.path("tree")])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(tree_files(self.path("tree")), tree_files(APP_DIR))

    def test_an_executable_without_a_block_is_named_as_such(self):
        result = run([PACK, "list", os.path.join(APP_DIR, "example_app.dll")])
        self.assertEqual(result.returncode, 1)
        self.assertIn("example_app.dll: a Windows executable without a .tavrin section: not a launcher written by "
                      "tavrin exe", result.stderr)

    def test_a_damaged_launcher_fails_verification(self):
        result = run([PACK, "verify", fixture("header_kax.exe")])
        self.assertEqual(result.returncode, 1)
        self.assertIn("header_kax.exe: no attached data header", result.stderr)


class Signing(Workspace):
    def setUp(self):
        super().setUp()
        result = run(["bash", MAKE_CERTIFICATE, self.path("cert")])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.sign = ["--sign-pkcs12", self.path("cert", "signer.p12"),
                     "--sign-password-file", self.path("cert", "password.txt")]

    def verify_signature(self, path):
        result = run(["osslsigncode", "verify", "-CAfile", self.path("cert", "cert.pem"), "-in", path])
        return result.returncode == 0 and "Signature verification: ok" in result.stdout, result.stdout

    def test_a_signed_launcher_verifies_and_a_fixed_time_makes_it_reproducible(self):
        outputs = []
        for name, env in (("one.exe", dict(ENVIRONMENT, SOURCE_DATE_EPOCH="1700000000")),
                          ("two.exe", ENVIRONMENT)):
            output = self.path(name)
            options = self.sign + ([] if "SOURCE_DATE_EPOCH" in env else ["--signing-time", "1700000000"])
            result = run([EXE, *options, fixture("example.block"), output], env=env)
            self.assertEqual(result.returncode, 0, result.stderr)
            ok, report = self.verify_signature(output)
            self.assertTrue(ok, report)
            outputs.append(read(output))
        self.assertTrue(outputs[0] == outputs[1], "the same inputs and signing time gave different files")
        self.assertNotEqual(outputs[0], read(fixture("example.exe")))
        verified = run([PACK, "verify", self.path("one.exe")])
        self.assertEqual(verified.returncode, 0, verified.stderr)

    def test_pack_signs_what_create_then_exe_sign(self):
        """pack writes the launcher for the signer through a file and copies
        the signed one out: the bytes that create then exe give, signed at
        the same time, also in the cached mode (whose build information
        comes from the block as it is written)."""
        rows = [("defaults", []), ("cached mode", ["--product", "Signed", "--cache", "--cache-check", "hash"])]
        for what, options in rows:
            with self.subTest(row=what):
                signing = [*self.sign, "--signing-time", "1700000000", *options]
                packed = self.path("pack.exe")
                result = run([*PACK_APP, *signing, APP_DIR, "example_app.dll", packed])
                self.assertEqual(result.returncode, 0, f"row {what}: {result.stderr}")
                block = self.path("app.block")
                result = run([TOOL, "create", "-q", "-o", block, "--main", "example_app.dll", APP_DIR])
                self.assertEqual(result.returncode, 0, f"row {what}: {result.stderr}")
                two_steps = self.path("two-steps.exe")
                result = run([EXE, *signing, block, two_steps])
                self.assertEqual(result.returncode, 0, f"row {what}: {result.stderr}")
                ok, report = self.verify_signature(packed)
                self.assertTrue(ok, f"row {what}: {report}")
                self.assertTrue(read(packed) == read(two_steps),
                                f"row {what}: tavrin pack and tavrin create + exe signed different launchers")
                self.assert_only(self.dir, ["cert", "pack.exe", "app.block", "two-steps.exe"], f"row {what}")
                for name in ("pack.exe", "app.block", "two-steps.exe"):
                    os.unlink(self.path(name))

    def test_pack_app_signs_copies_of_every_dll(self):
        app = self.path("app")
        shutil.copytree(APP_DIR, app)
        # A DLL signed already (by its vendor, say) keeps its signature.
        vendor_signed = os.path.join(app, "example_greeting.dll")
        os.unlink(vendor_signed)
        result = run(["osslsigncode", "sign", "-pkcs12", self.path("cert", "signer.p12"),
                      "-readpass", self.path("cert", "password.txt"), "-time", "1600000000",
                      "-in", os.path.join(APP_DIR, "example_greeting.dll"), "-out", vendor_signed])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        before = tree_files(app)
        output = self.path("app.exe")
        result = run([*PACK_APP, *self.sign, "--sign-app-files", "--signing-time", "1700000000",
                      app, "example_app.dll", output])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(tree_files(app), before, "the user's files were changed")
        ok, report = self.verify_signature(output)
        self.assertTrue(ok, report)
        result = run([PACK, "extract", output, self.path("unpacked")])
        self.assertEqual(result.returncode, 0, result.stderr)
        unpacked = tree_files(self.path("unpacked"))
        self.assertEqual(sorted(unpacked), sorted(before))
        for name in sorted(unpacked):
            with self.subTest(file=name):
                if name.endswith(".dll"):
                    ok, report = self.verify_signature(self.path("unpacked", name))
                    self.assertTrue(ok, report)
                    if name == "example_greeting.dll":
                        self.assertEqual(unpacked[name], before[name], "a vendor's signature was replaced")
                    else:
                        self.assertNotEqual(unpacked[name], before[name])
                else:
                    self.assertEqual(unpacked[name], before[name])

    def test_signing_failures_are_clear_and_write_nothing(self):
        write(self.path("wrong.txt"), b"not the password\n")
        rows = [
            ("wrong password", ["--sign-pkcs12", self.path("cert", "signer.p12"),
                                "--sign-password-file", self.path("wrong.txt")], 1, "osslsigncode could not sign"),
            ("no PKCS#12 file", ["--sign-pkcs12", self.path("missing.p12")], 2, "--sign-pkcs12"),
            ("password without PKCS#12", ["--sign-password-file", self.path("wrong.txt")], 2,
             "the signing options need --sign-pkcs12 FILE"),
            ("signing time not a number", self.sign + ["--signing-time", "yesterday"], 2,
             "whole seconds since 1970"),
            # Port 9 on this machine refuses: the server is asked, and its
            # failure is the build's.
            ("time-stamp server unreachable", self.sign + ["--timestamp-url", "http://127.0.0.1:9/"], 1,
             "RFC 3161 timestamping failed"),
        ]
        for what, options, status, message in rows:
            with self.subTest(row=what):
                output = self.path("out", "app.exe")
                write(output, b"previous")
                result = run([EXE, *options, fixture("example.block"), output])
                self.assertEqual(result.returncode, status, f"row {what}: {result.stderr}")
                self.assertIn(message, result.stderr, f"row {what}")
                self.assertNotIn("throw-away test password", result.stderr + result.stdout, f"row {what}")
                self.assertEqual(read(output), b"previous", f"row {what}")
                self.assert_only(self.path("out"), ["app.exe"], f"row {what}")


class ProgressAndHelp(Workspace):
    def pack_with_stderr_on_a_terminal(self, *options):
        """Runs tavrin-pack create with standard error on a pseudo-terminal
        and returns what appeared there."""
        write(self.path("main.dll"), os.urandom(3 << 20))
        return self.stderr_on_a_terminal([PACK, "create", "-o", self.path("out.block"), "--level", "3", *options,
                                          self.path("main.dll")]).decode()

    def stderr_on_a_terminal(self, command, env=None):
        """Runs the command, which must succeed, with standard error on a
        pseudo-terminal, and returns the bytes that appeared there."""
        controller, terminal = pty.openpty()
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=terminal,
                                 env=env)
        os.close(terminal)
        seen = b""
        while True:
            try:
                chunk = os.read(controller, 4096)
            except OSError:  # the terminal's other end closed
                break
            if not chunk:
                break
            seen += chunk
        os.close(controller)
        self.assertEqual(child.wait(timeout=WAIT_LIMIT_SECONDS), 0, seen)
        return seen

    def test_pack_shows_progress_on_a_terminal_only(self):
        app = self.path("app")
        write(os.path.join(app, "noise.bin"), os.urandom(3 << 20))
        shutil.copy(os.path.join(APP_DIR, "example_app.dll"), app)
        shutil.copy(os.path.join(APP_DIR, "example_greeting.dll"), app)
        rows = [("terminal", [], True), ("terminal, --quiet", ["--quiet"], False)]
        for what, options, shown in rows:
            with self.subTest(row=what):
                seen = self.stderr_on_a_terminal([*PACK_APP, "--level", "3", *options, app, "example_app.dll",
                                                  self.path("app.exe")], env=ENVIRONMENT)
                if shown:
                    self.assertRegex(seen.decode(), r"packing: [0-9.]+ MiB of [0-9.]+ MiB, [0-9.]+ [KMG]?i?B/s, done in")
                else:
                    self.assertEqual(seen, b"", f"row {what}")
        result = run([*PACK_APP, app, "example_app.dll", self.path("piped.exe")])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")

    def test_progress_shows_on_a_terminal_only(self):
        shown = self.pack_with_stderr_on_a_terminal()
        self.assertRegex(shown, r"packing: 3\.0 MiB of 3\.0 MiB, [0-9.]+ [KMG]?i?B/s, done in \d+ s")
        self.assertEqual(self.pack_with_stderr_on_a_terminal("--quiet"), "")
        result = run([PACK, "create", "-o", self.path("piped.block"), self.path("main.dll")])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")

    def test_every_command_states_its_options_and_exit_codes(self):
        rows = [
            ([EXE, "--help"], ["--unchecked", "--check-all", "run sync", "--sign-pkcs12", "--signing-time", "SOURCE_DATE_EPOCH", "Exit status",
                               "(default: {CACHE_DIR}\\{COMPANY}\\{PRODUCT})", "Needs --product NAME", "path specs:",
                               "{PROGRAM_DIR}", "{CACHE_DIR}", "not absolute"]),
            ([TOOL, "--help"], ["create", "exe", "pack", "verify", "extract", "Exit status"]),
            ([*PACK_APP, "--help"], ["--sign-app-files", "--follow-outside-links", "--quiet", "--exec PROGRAM",
                                     "--cache-check", "progress", "Exit status", "{APP_DIR}", "{{APP_DIR}}",
                                     "for development", "needs", "path specs:", "{HOME}"]),
            ([PACK_APP_WRAPPER, "--help"], ["usage: tavrin pack", "--sign-app-files", "Exit status"]),
            ([PACK, "--help"], ["verify", "extract", "Exit status"]),
            ([PACK, "create", "--help"], ["--follow-outside-links", "--quiet", "progress", "Exit status"]),
            ([PACK, "list", "--help"], ["launcher executable", "Exit status"]),
            ([PACK, "verify", "--help"], ["window limit", "Exit status"]),
            ([PACK, "extract", "--help"], ["--main-module", "outside DIR", "Exit status"]),
        ]
        for command, fragments in rows:
            with self.subTest(row=" ".join(os.path.basename(c) for c in command)):
                result = run(command)
                self.assertEqual(result.returncode, 0, result.stderr)
                for fragment in fragments:
                    self.assertIn(fragment, result.stdout.replace("\n", " ").replace("  ", " "),
                                  f"{command}: no {fragment!r}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
