#!/usr/bin/python3
"""The notices of the third-party code inside every launcher
(resources/launcher_notices.txt, printed by `tavrin notices`) against what
the linker put into the two prebuilt launchers and tavrin-exec.dll: every
archive member and object linked in is Tavrin's own, an import entry of a
Windows DLL, or part of a component whose notice the text carries; and
every component the text names is linked in. The Zstandard licence in it
is the one of the source the launchers were built from.

usage: launcher_notices_test.py BUILD_DIR VERSION
"""
import glob
import os
import re
import unittest

from release_support import BUILD, REPO, describe, run

NOTICES = os.path.join(REPO, "resources", "launcher_notices.txt")
MAPS = {
    "launcher-gui.exe": os.path.join(BUILD, "win", "launcher", "launcher-gui.map"),
    "launcher-console.exe": os.path.join(BUILD, "win", "launcher", "launcher-console.map"),
    "tavrin-exec.dll": os.path.join(BUILD, "win", "exec", "tavrin-exec.map"),
}
# (component, its section's heading in the notices or None for Tavrin's own
# code, the archives and objects it comes in). Code of any other archive
# (winpthreads' libpthread.a or libwinpthread.a, libstdc++.a, ...) needs a
# notice of its own before the launchers may link it.
COMPONENTS = [
    ("Tavrin", None, r"libtavrin_\w+\.a|objects\.a"),
    ("Zstandard", "1. Zstandard", r"libzstd\.a"),
    ("mingw-w64", "2. The mingw-w64 runtime", r"crt2u?\.o|dllcrt2\.o|libmingw32\.a|libmingwex\.a|libmsvcrt\.a"),
    ("GCC runtime", "3. The GCC runtime library", r"libgcc\.a|libgcc_eh\.a|crtbegin\.o|crtend\.o"),
]
# An import entry of a Windows DLL in its import library: head, tail or
# one symbol's stub (libkernel32.a(libkernel32s01583.o), and
# libmsvcrt.a(libmsvcrt_defs00012.o) for the C runtime's DLL).
IMPORT_ENTRY = re.compile(r"^(lib\w+)\.a\((\1|\1_def)(h|t|s\d+)\.o\)$")


def linked_inputs(map_path):
    """The archive members ("libx.a(member.o)") and objects ("crt2u.o")
    that the linker's map shows were linked in, by base name."""
    with open(map_path) as f:
        text = f.read()
    members = re.search(r"^Archive member included to satisfy reference by file \(symbol\)\n(.*?)\n\n"
                        r"(?:Discarded|Allocating common|Memory Configuration)", text, re.M | re.S)
    found = set()
    if members:
        for line in members.group(1).splitlines():
            if line and not line[0].isspace():
                found.add(os.path.basename(line.strip()))
    for line in text.splitlines():
        if line.startswith("LOAD ") and line.endswith(".o"):
            found.add(os.path.basename(line[len("LOAD "):]))
    return found


def component_of(name):
    """The COMPONENTS row of an archive member or object, or None."""
    container = name.split("(", 1)[0]
    for row in COMPONENTS:
        if re.fullmatch(row[2], container):
            return row
    return None


class LauncherNotices(unittest.TestCase):
    def test_every_component_linked_in_has_its_notice_and_no_other_is_named(self):
        with open(NOTICES) as f:
            notices = f.read()
        linked_components = set()
        for program, map_path in MAPS.items():
            inputs = linked_inputs(map_path)
            self.assertTrue(any(name.startswith("libzstd.a(") for name in inputs) or program == "tavrin-exec.dll",
                            f"{map_path} shows no Zstandard code: not a map of a launcher?")
            for name in sorted(inputs):
                if IMPORT_ENTRY.match(name):
                    continue
                row = component_of(name)
                self.assertIsNotNone(row, f"{name} is linked into {program}, and no notice covers it: add its "
                                          "notice to resources/launcher_notices.txt and a row to COMPONENTS")
                linked_components.add(row[0])
        for component, heading, _ in COMPONENTS:
            if heading is None:
                continue
            with self.subTest(component):
                self.assertIn(component, linked_components, f"the notices name {component}, which no launcher links")
                self.assertRegex(notices, rf"(?m)^{re.escape(heading)}\n-+\n")

    def test_zstandard_licence_is_the_one_of_the_source_built(self):
        sources = glob.glob(os.path.join(BUILD, "deps", "libzstd-*", "LICENSE"))
        self.assertTrue(sources, f"no Zstandard source in {BUILD}/deps: run scripts/build.sh")
        with open(sources[0]) as f:
            licence = f.read().rstrip("\n")
        indented = "\n".join(("    " + line) if line else "" for line in licence.split("\n"))
        with open(NOTICES) as f:
            self.assertIn("\n\n" + indented + "\n\n", f.read())

    def test_tavrin_notices_prints_the_text(self):
        with open(NOTICES) as f:
            notices = f.read()
        result = run([os.path.join(BUILD, "host", "packer", "tavrin"), "notices"])
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, notices, ""), describe(result))
        helped = run([os.path.join(BUILD, "host", "packer", "tavrin"), "notices", "--help"])
        self.assertEqual(helped.returncode, 0)
        self.assertTrue(helped.stdout.startswith("usage: tavrin notices\n"), helped.stdout)
        wrong = run([os.path.join(BUILD, "host", "packer", "tavrin"), "notices", "extra"])
        self.assertEqual(wrong.returncode, 2, describe(wrong))


if __name__ == "__main__":
    unittest.main(verbosity=2)
