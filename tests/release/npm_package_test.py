#!/usr/bin/python3
"""The npm packages of a release as a project meets them, offline: the
tarballs hold what each package needs and no install script; installed as
files into an empty project, with no registry and an empty cache,
`npx tavrin` runs the Linux program and packs the example application;
the Windows package holds tavrin.exe, npm installs it only for Windows,
and the tavrin command picks it, run under Wine by Node.js for Windows.

usage: npm_package_test.py BUILD_DIR VERSION
"""
import json
import os
import shutil
import signal
import subprocess
import tarfile
import time
import unittest
import zipfile

from release_support import (BUILD, ENVIRONMENT, EXAMPLE_APP, FIXTURES, LINUX_ARCHIVE, RELEASE, REPO, VERSION,
                             Workspace, describe, read, run, run_windows, windows_path)

with open(os.path.join(REPO, "npm", "packages.json")) as packages_file:
    PACKAGES = json.load(packages_file)
LINUX = PACKAGES["platforms"]["linux-x64"]
WINDOWS = PACKAGES["platforms"]["win32-x64"]
NODE_WINDOWS = os.path.join(BUILD, "node-windows", "node.exe")
# How long the test waits for an effect before it fails.
WAIT_LIMIT_SECONDS = 120


def tarball(name):
    """The release's tarball of the package NAME, named as npm pack names it."""
    return os.path.join(RELEASE, "npm", f"{name.lstrip('@').replace('/', '-')}-{VERSION}.tgz")


def tarball_entries(name):
    """{path below package/: (mode, bytes or None for a folder)}"""
    entries = {}
    with tarfile.open(tarball(name)) as archive:
        for member in archive.getmembers():
            path = member.name[len("package/"):] if member.name.startswith("package/") else member.name
            data = archive.extractfile(member).read() if member.isfile() else None
            entries[path] = (member.mode, data)
    return entries


def archive_program(name):
    """The program NAME of the Linux or Windows archive, as released."""
    if name == LINUX["program"]:
        with tarfile.open(LINUX_ARCHIVE) as archive:
            return archive.extractfile(f"tavrin-{VERSION}/{name}").read()
    with zipfile.ZipFile(os.path.join(RELEASE, f"tavrin-{VERSION}-windows-x86_64.zip")) as archive:
        return archive.read(f"tavrin-{VERSION}/{name}")


# No registry can be reached (a closed port on this machine) and the cache
# is the test's own, empty: whatever npm installs comes from the files.
def offline(cache):
    return ["--offline", "--no-audit", "--no-fund", "--cache", cache, "--registry", "http://127.0.0.1:9/"]


class Tarballs(unittest.TestCase):
    def test_each_package_holds_what_it_needs_and_no_install_script(self):
        main = tarball_entries(PACKAGES["main"])
        self.assertEqual(sorted(path for path, (_, data) in main.items() if data is not None),
                         ["LICENSE", "README.md", "bin/tavrin.js", "package.json", "packages.json"])
        self.assertEqual(main["bin/tavrin.js"][0], 0o755)
        self.assertEqual(main["bin/tavrin.js"][1], read(os.path.join(REPO, "npm", "tavrin.js")))
        self.assertEqual(main["packages.json"][1], read(os.path.join(REPO, "npm", "packages.json")))
        manifest = json.loads(main["package.json"][1])
        self.assertEqual((manifest["name"], manifest["version"]), (PACKAGES["main"], VERSION))
        self.assertEqual(manifest["bin"], {"tavrin": "bin/tavrin.js"})
        self.assertEqual(manifest["optionalDependencies"],
                         {platform["name"]: VERSION for platform in PACKAGES["platforms"].values()})
        self.assertNotIn("scripts", manifest)
        self.assertNotIn("dependencies", manifest)

        for key, platform in PACKAGES["platforms"].items():
            with self.subTest(key):
                entries = tarball_entries(platform["name"])
                files = sorted(path for path, (_, data) in entries.items() if data is not None)
                self.assertIn(platform["program"], files)
                for needed in ["package.json", "LICENSE", "LAUNCHER-NOTICES.txt", "README.md"]:
                    self.assertIn(needed, files)
                self.assertTrue(any(path.startswith("licenses/") for path in files), files)
                mode, program = entries[platform["program"]]
                self.assertEqual(mode, 0o755)
                self.assertTrue(program == archive_program(platform["program"]),
                                f"{platform['program']} differs from the release archive's")
                manifest = json.loads(entries["package.json"][1])
                self.assertEqual(manifest["name"], platform["name"])
                self.assertEqual(manifest["version"], VERSION)
                self.assertEqual((manifest["os"], manifest["cpu"]), ([platform["os"]], [platform["cpu"]]))
                self.assertNotIn("scripts", manifest)
                self.assertNotIn("bin", manifest)


class OfflineInstall(Workspace):
    def make_project(self, name):
        project = self.path(name)
        os.makedirs(project)
        with open(os.path.join(project, "package.json"), "w") as f:
            json.dump({"name": "consumer", "version": "1.0.0", "private": True}, f)
        return project

    def install(self, project, *extra):
        return run(["npm", "install", "--save-dev", *offline(self.path("npm-cache")), *extra], cwd=project)

    def find_program(self, project, platform, arch):
        """The tavrin command's choice for PLATFORM and ARCH in PROJECT: the
        program's path, or the error's message."""
        script = ("const command = require('./node_modules/tavrin/bin/tavrin.js');\n"
                  "const resolve = (id) => require.resolve(id, {paths: [process.cwd()]});\n"
                  f"try {{ console.log(command.findProgram('{platform}', '{arch}', resolve)); }}\n"
                  "catch (error) { console.log(error.message); }\n")
        result = run(["node", "-e", script], cwd=project)
        self.assert_ran(result, "node")
        return result.stdout.strip()

    def test_linux_install_runs_the_program_and_packs_the_example(self):
        project = self.make_project("linux")
        installed = self.install(project, tarball(PACKAGES["main"]), tarball(LINUX["name"]))
        self.assert_ran(installed, "npm install")
        modules = os.path.join(project, "node_modules")
        self.assertTrue(os.path.isfile(os.path.join(modules, LINUX["name"], LINUX["program"])))
        self.assertFalse(os.path.exists(os.path.join(modules, WINDOWS["name"])))
        with open(os.path.join(project, "package.json")) as f:
            self.assertIn(PACKAGES["main"], json.load(f)["devDependencies"])

        npx = ["npx", *offline(self.path("npm-cache")), "tavrin"]
        version = run([*npx, "--version"], cwd=project)
        self.assertEqual((version.returncode, version.stdout), (0, f"tavrin {VERSION}\n"), describe(version))

        # The program's exit code and messages come through the command.
        wrong = run([*npx, "nonsense"], cwd=project)
        self.assertEqual(wrong.returncode, 2, describe(wrong))
        self.assertIn("unknown verb nonsense", wrong.stderr)

        shutil.copytree(EXAMPLE_APP, os.path.join(project, "app"))
        packed = run([*npx, "pack", "app", "example_app.dll", "example.exe"], cwd=project)
        self.assert_ran(packed, "npx tavrin pack")
        self.assertTrue(read(os.path.join(project, "example.exe")) == read(os.path.join(FIXTURES, "example.exe")),
                        "the launcher differs from fixtures/example.exe")

        # A stop asked of the command goes on to the program, which removes
        # its temporary file and ends as the signal says; so does the
        # command. The program is held in its signing step by a stand-in
        # signer that waits.
        self.stop_during_signing(project)

        # The command's choice, as a function: this platform's program; an
        # error that says what to do for a package not installed and for a
        # platform without a build.
        self.assertEqual(self.find_program(project, "linux", "x64"),
                         os.path.join(os.path.realpath(modules), LINUX["name"], LINUX["program"]))
        self.assertEqual(self.find_program(project, "win32", "x64"),
                         f"tavrin: the package {WINDOWS['name']}, which holds the program for win32-x64, is not "
                         f"installed; install {PACKAGES['main']} again without --omit=optional or --no-optional")
        self.assertEqual(self.find_program(project, "darwin", "arm64"),
                         "tavrin: no build for darwin-arm64 (there are builds for linux-x64, win32-x64)")

    def stop_during_signing(self, project):
        tools = self.path("tools")
        os.makedirs(tools)
        marker = self.path("signer-started")
        with open(os.path.join(tools, "osslsigncode"), "w") as f:
            f.write(f"#!/bin/sh\ntouch {marker}\nexec sleep 600\n")
        os.chmod(os.path.join(tools, "osslsigncode"), 0o755)
        with open(self.path("signer.p12"), "w") as f:
            f.write("read by the stand-in signer only")
        out = self.path("out")
        os.makedirs(out)
        with open(os.path.join(out, "app.exe"), "w") as f:
            f.write("previous")
        command = [os.path.join(project, "node_modules", ".bin", "tavrin"), "pack", "--sign-pkcs12",
                   self.path("signer.p12"), "app", "example_app.dll", os.path.join(out, "app.exe")]
        env = dict(ENVIRONMENT, PATH=tools + os.pathsep + os.environ["PATH"], TMPDIR=out)
        # A group of its own: whatever the command leaves running is ended
        # with it, whatever the test's outcome. The signal goes to the
        # command alone.
        started = subprocess.Popen(command, cwd=project, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            deadline = time.monotonic() + WAIT_LIMIT_SECONDS
            while not os.path.exists(marker) and started.poll() is None and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(os.path.exists(marker), "the signer never started")
            started.send_signal(signal.SIGTERM)
            output = started.communicate(timeout=WAIT_LIMIT_SECONDS)[0]
        finally:
            try:
                os.killpg(started.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            started.wait()
        self.assertEqual(started.returncode, -signal.SIGTERM, output)
        self.assertEqual(os.listdir(out), ["app.exe"], "the program's temporary file stayed")
        self.assertEqual(read(os.path.join(out, "app.exe")), b"previous")

    def test_windows_package_is_for_windows_only_and_its_program_is_picked_there(self):
        project = self.make_project("windows")
        files = [tarball(PACKAGES["main"]), tarball(WINDOWS["name"])]
        refused = self.install(project, *files)
        self.assertNotEqual(refused.returncode, 0, "npm installed the Windows package on Linux")
        self.assertIn("EBADPLATFORM", refused.stdout + refused.stderr)

        # As npm lays the packages out on Windows: its platform checks
        # overridden, as this machine is not one.
        installed = self.install(project, "--force", "--os=win32", "--cpu=x64", *files)
        self.assert_ran(installed, "npm install --force")
        program = os.path.join(project, "node_modules", WINDOWS["name"], WINDOWS["program"])
        self.assertTrue(read(program) == archive_program(WINDOWS["program"]))
        self.assertEqual(self.find_program(project, "win32", "x64"), os.path.realpath(program))

        # Node.js for Windows runs the command under Wine: it picks
        # tavrin.exe, which packs the example as the Linux program does.
        self.assertTrue(os.path.isfile(NODE_WINDOWS), f"no {NODE_WINDOWS}: run scripts/build.sh")
        # Node.js 16 and later refuse to start on the Windows 7 that Wine 8
        # reports by default; Windows 10 for node.exe alone.
        self.assert_ran(run_windows(["reg", "add", "HKCU\\Software\\Wine\\AppDefaults\\node.exe", "/v", "Version",
                                     "/d", "win10", "/f"]), "wine reg add")
        command = [NODE_WINDOWS, windows_path(os.path.join(project, "node_modules", "tavrin", "bin", "tavrin.js"))]
        version = run_windows([*command, "--version"], cwd=project)
        self.assertEqual((version.returncode, version.stdout), (0, f"tavrin {VERSION}\n"), describe(version))
        shutil.copytree(EXAMPLE_APP, os.path.join(project, "app"))
        packed = run_windows([*command, "pack", windows_path(os.path.join(project, "app")), "example_app.dll",
                              windows_path(os.path.join(project, "example.exe"))], cwd=project)
        self.assert_ran(packed, "tavrin pack under Wine")
        self.assertTrue(read(os.path.join(project, "example.exe")) == read(os.path.join(FIXTURES, "example.exe")),
                        "the launcher differs from fixtures/example.exe")


if __name__ == "__main__":
    unittest.main(verbosity=2)
