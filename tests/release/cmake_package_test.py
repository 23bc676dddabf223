#!/usr/bin/python3
"""The CMake package of a release as a project meets it: find_package finds
the unpacked Linux release (by CMAKE_PREFIX_PATH or Tavrin_DIR) and this
build tree, with the version rules of a 0.x release; the example project
examples/cmake, configured with the mingw-w64 toolchain against the
unpacked release, builds its launcher, packs it again only when an input
changed, and the launcher runs under Wine with the right files.

usage: cmake_package_test.py BUILD_DIR VERSION
"""
import os
import re
import shutil
import time
import unittest

from release_support import BUILD, REPO, VERSION, Workspace, describe, run, run_windows

TOOLCHAIN = os.path.join(REPO, "cmake", "mingw-w64-x86_64.cmake")
EXAMPLE = os.path.join(REPO, "examples", "cmake")
MAJOR, MINOR, _ = VERSION.split(".")

# A project that only asks for the package and says what it found.
PROBE = """cmake_minimum_required(VERSION 3.21)
project(probe NONE)
separate_arguments(request UNIX_COMMAND "${REQUEST}")
find_package(Tavrin ${request})
message(STATUS "found: ${Tavrin_FOUND} ${Tavrin_VERSION}")
if(TARGET Tavrin::tavrin)
  get_target_property(program Tavrin::tavrin IMPORTED_LOCATION)
  message(STATUS "program: ${program}")
endif()
if(COMMAND tavrin_add_launcher)
  message(STATUS "function: tavrin_add_launcher")
endif()
"""

PACKED = "Packing the launcher hello.exe"
LINKED = "Linking CXX shared library hello.dll"


class FindPackage(Workspace):
    def test_finds_the_release_and_the_build_tree_of_a_matching_version(self):
        release = self.unpack_linux_release()
        package_dir = os.path.join(release, "lib", "cmake", "Tavrin")
        build_tree = os.path.join(BUILD, "host")
        later_minor = f"{MAJOR}.{int(MINOR) + 1}"
        later_major = f"{int(MAJOR) + 1}.0"
        # (what, where it is looked for, version asked for, program found or None)
        rows = [
            ("release by CMAKE_PREFIX_PATH", [f"-DCMAKE_PREFIX_PATH={release}"], f"{MAJOR}.{MINOR}",
             os.path.join(release, "tavrin")),
            ("release by Tavrin_DIR", [f"-DTavrin_DIR={package_dir}"], f"{MAJOR}.{MINOR}",
             os.path.join(release, "tavrin")),
            ("release, exact version", [f"-DCMAKE_PREFIX_PATH={release}"], f"{VERSION} EXACT",
             os.path.join(release, "tavrin")),
            ("release, no version asked", [f"-DCMAKE_PREFIX_PATH={release}"], "",
             os.path.join(release, "tavrin")),
            ("build tree by CMAKE_PREFIX_PATH", [f"-DCMAKE_PREFIX_PATH={build_tree}"], f"{MAJOR}.{MINOR}",
             os.path.join(build_tree, "packer", "tavrin")),
            ("release, a later minor version asked", [f"-DCMAKE_PREFIX_PATH={release}"], later_minor, None),
            ("release, a later major version asked", [f"-DCMAKE_PREFIX_PATH={release}"], later_major, None),
            ("release by the folder it was unpacked in", [f"-DCMAKE_PREFIX_PATH={self.dir}"], f"{MAJOR}.{MINOR}",
             os.path.join(release, "tavrin")),
            ("nothing where it looks", [f"-DCMAKE_PREFIX_PATH={self.path('probe')}"], f"{MAJOR}.{MINOR}", None),
        ]
        os.makedirs(self.path("probe"))
        with open(self.path("probe", "CMakeLists.txt"), "w") as f:
            f.write(PROBE)
        for what, where, request, program in rows:
            with self.subTest(what):
                shutil.rmtree(self.path("probe-build"), ignore_errors=True)
                result = run(["cmake", "-S", self.path("probe"), "-B", self.path("probe-build"),
                              "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF", f"-DREQUEST={request}", *where])
                self.assert_ran(result, what)
                if program is None:
                    self.assertIn("-- found: 0", result.stdout, describe(result))
                    self.assertNotIn("-- program:", result.stdout)
                else:
                    self.assertIn(f"-- found: 1 {VERSION}\n", result.stdout, describe(result))
                    self.assertIn(f"-- program: {program}\n", result.stdout)
                    self.assertIn("-- function: tavrin_add_launcher\n", result.stdout)


class ExampleProject(Workspace):
    """examples/cmake, copied so that the test can change its files."""

    def setUp(self):
        super().setUp()
        self.release = self.unpack_linux_release()
        self.source = self.path("source")
        self.build = self.path("build")
        self.launcher = os.path.join(self.build, "hello.exe")
        shutil.copytree(EXAMPLE, self.source)

    def build_project(self):
        result = run(["cmake", "--build", self.build])
        self.assert_ran(result, "cmake --build")
        return result.stdout

    def change(self, name, text=None):
        """Rewrites (or, without TEXT, touches) a file of the project, a
        second after the last build so that its time is later whatever the
        file system's resolution."""
        time.sleep(1.1)
        path = os.path.join(self.source, name)
        if text is None:
            os.utime(path)
        else:
            with open(path, "w") as f:
                f.write(text)

    def records(self):
        result = run([os.path.join(self.release, "tavrin"), "list", self.launcher])
        self.assert_ran(result, "tavrin list")
        return [line.split("\t")[1] for line in result.stdout.splitlines()]

    def run_launcher(self):
        result = run_windows([self.launcher, "one", "two words"], cwd=self.build)
        self.assert_ran(result, "the launcher")
        return result.stdout

    def test_packs_once_again_only_after_a_change_and_runs(self):
        configured = run(["cmake", "-S", self.source, "-B", self.build, f"-DCMAKE_TOOLCHAIN_FILE={TOOLCHAIN}",
                          f"-DCMAKE_PREFIX_PATH={self.release}", "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"])
        self.assert_ran(configured, "configuring the example")

        first = self.build_project()
        self.assertIn(PACKED, first)
        self.assertEqual(self.records(), ["hello.dll", "data\\message.txt", "data\\more\\second.txt",
                                          "hello_words.dll"])
        packed_at = os.stat(self.launcher).st_mtime_ns

        again = self.build_project()
        self.assertNotIn(PACKED, again)
        self.assertNotIn("Linking", again)
        self.assertEqual(os.stat(self.launcher).st_mtime_ns, packed_at, "a build with nothing changed repacked")

        self.change("data/message.txt", "A changed message.\n")
        after_data = self.build_project()
        self.assertIn(PACKED, after_data)
        self.assertNotIn("Linking", after_data)

        self.change("hello.cpp")
        after_source = self.build_project()
        self.assertIn(LINKED, after_source)
        self.assertIn(PACKED, after_source)

        # A file added to the folder with a time older than the launcher's,
        # as a copy that keeps its time brings it: found by the folder's
        # new listing, not by its time.
        time.sleep(1.1)
        added = os.path.join(self.source, "data", "more", "added.txt")
        with open(added, "w") as f:
            f.write("added\n")
        os.utime(added, (1_000_000_000, 1_000_000_000))
        after_added = self.build_project()
        self.assertIn(PACKED, after_added)
        self.assertIn("data\\more\\added.txt", self.records())

        self.assertEqual(self.run_launcher(),
                         "argument one\n"
                         "argument two words\n"
                         "Hello from hello_words.dll\n"
                         "message: A changed message.\n"
                         "file data\\message.txt\n"
                         "file data\\more\\added.txt\n"
                         "file data\\more\\second.txt\n"
                         "file hello.dll\n"
                         "file hello_words.dll\n")

        # Removed from the folder: gone from the launcher. Deleted: written again.
        time.sleep(1.1)
        os.remove(added)
        self.assertIn(PACKED, self.build_project())
        self.assertNotIn("data\\more\\added.txt", self.records())
        os.remove(self.launcher)
        self.assertIn(PACKED, self.build_project())
        self.assertNotIn(PACKED, self.build_project())

    def test_refuses_wrong_arguments_when_configuring(self):
        # (what, the call that replaces the example's, a part of the message)
        rows = [
            ("no main module", "tavrin_add_launcher(hello_launcher DIRECTORY data)", "needs MAIN"),
            ("main module and program", "tavrin_add_launcher(hello_launcher MAIN hello EXEC x.exe)",
             "give MAIN or EXEC, not both"),
            ("a main module that is no DLL", "add_library(lib_a STATIC words.cpp)\n"
             "tavrin_add_launcher(hello_launcher MAIN lib_a)", "is a STATIC_LIBRARY, not a DLL"),
            ("a main module that is no target", "tavrin_add_launcher(hello_launcher MAIN nothing)",
             "MAIN nothing is not a target"),
            ("a folder that is not there", "tavrin_add_launcher(hello_launcher MAIN hello DIRECTORY nowhere)",
             "DIRECTORY nowhere: no folder"),
            ("cache options without CACHE", "tavrin_add_launcher(hello_launcher MAIN hello CACHE_CHECK hash)",
             "CACHE_ROOT and CACHE_CHECK go with CACHE"),
            ("an unknown check", "tavrin_add_launcher(hello_launcher MAIN hello CACHE CACHE_CHECK size)",
             "CACHE_CHECK is stamp or hash, not size"),
            ("an unknown argument", "tavrin_add_launcher(hello_launcher MAIN hello ICONS x.ico)",
             "unknown arguments: ICONS;x.ico"),
        ]
        with open(os.path.join(EXAMPLE, "CMakeLists.txt")) as f:
            example = f.read()
        call = re.search(r"^tavrin_add_launcher\(.*?\)\n", example, re.M | re.S)
        self.assertIsNotNone(call)
        for what, replacement, message in rows:
            with self.subTest(what):
                with open(os.path.join(self.source, "CMakeLists.txt"), "w") as f:
                    f.write(example[:call.start()] + replacement + "\n" + example[call.end():])
                # The same build folder every time: its cache keeps the
                # compiler's checks of the first row.
                result = run(["cmake", "-S", self.source, "-B", self.build, f"-DCMAKE_TOOLCHAIN_FILE={TOOLCHAIN}",
                              f"-DCMAKE_PREFIX_PATH={self.release}", "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"])
                self.assertNotEqual(result.returncode, 0, what)
                self.assertIn("tavrin_add_launcher(hello_launcher): ", result.stderr, describe(result))
                self.assertIn(message, re.sub(r"\s+", " ", result.stderr))


if __name__ == "__main__":
    unittest.main(verbosity=2)
