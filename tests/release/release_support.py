"""What the tests of a release's CMake package, npm packages and notices
share: the build tree and version they are given, the release's files in
it, commands run as a user runs them, and Windows programs run under Wine.

The tests are started as  TEST.py BUILD_DIR VERSION  (BUILD_DIR holds host/
and win/), by CTest in win/.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
BUILD = os.path.realpath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.join(REPO, "build")
VERSION = sys.argv.pop(1) if len(sys.argv) > 1 else "0.1.0"
RELEASE = os.path.join(BUILD, "win", "release")
LINUX_ARCHIVE = os.path.join(RELEASE, f"tavrin-{VERSION}-linux-x86_64.tar.gz")
FIXTURES = os.path.join(BUILD, "win", "tests", "fixtures")
EXAMPLE_APP = os.path.join(BUILD, "win", "examples", "app")
WINE_RUN = os.path.join(REPO, "scripts", "wine-run")
# The Windows programs run in this build tree's Wine prefix.
ENVIRONMENT = dict(os.environ, TAVRIN_BUILD_DIR=BUILD)

# How long one command may take before the test fails: generous, for CI's
# two cores.
COMMAND_LIMIT_SECONDS = 600


def run(command, cwd=None, env=None):
    """Runs COMMAND to its end with no standard input; its output as text."""
    return subprocess.run(command, cwd=cwd, env=env or ENVIRONMENT, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=COMMAND_LIMIT_SECONDS)


def run_windows(command, cwd=None):
    """Runs a Windows program under Wine, its output with Unix line ends."""
    result = run([WINE_RUN, *command], cwd=cwd)
    result.stdout = result.stdout.replace("\r\n", "\n")
    result.stderr = result.stderr.replace("\r\n", "\n")
    return result


def windows_path(unix_path):
    """The path under which Wine's programs see a host file (drive Z:)."""
    return "Z:" + os.path.realpath(unix_path).replace("/", "\\")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def describe(result):
    return f"exit {result.returncode}\n--- stdout\n{result.stdout}--- stderr\n{result.stderr}"


class Workspace(unittest.TestCase):
    """A test with a folder of its own below /tmp, far from the repository."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tavrin-release-test-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def assert_ran(self, result, what):
        self.assertEqual(result.returncode, 0, f"{what}: {describe(result)}")

    def unpack_linux_release(self):
        """The Linux archive unpacked in the test's folder: its top folder."""
        self.assert_ran(run(["tar", "-xzf", LINUX_ARCHIVE], cwd=self.dir), "unpacking the release")
        return self.path(f"tavrin-{VERSION}")
