"""The benchmark's payloads, made from real files on the machine.

Every tree holds the benchmark's main module at the top (the first record,
the DLL the child loads) and then:
- p73: 72 DLLs of Debian's wine package (x86_64-windows), every 545/72-th
  by name, spread over a tree up to four folders deep: 73 files, ~83 MB;
- psmall: every .py file of the Python standard library with its test
  suite (libpython3.11-testsuite), at their relative paths: ~1,640 files;
- child_1m and child_300m: wine DLLs by name up to 1 MB or 300 MB, for the
  child's start cost against the payload size.
The same machine gives the same trees.
"""
import gzip
import io
import json
import os
import shutil
import tarfile

WINE_DLLS = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
PYTHON_LIB = "/usr/lib/python3.11"
MAIN_MODULE = "bench_main.dll"
P73_WINE_FILES = 72
# Folders of the p73 tree: file i goes below the first i % 5 of them.
P73_FOLDERS = ["lib", "plugins", "codecs", "extra"]


def wine_dlls():
    names = sorted(n for n in os.listdir(WINE_DLLS) if n.endswith(".dll"))
    if not names:
        raise SystemExit(f"bench: no DLLs in {WINE_DLLS} (the wine package)")
    return names


def place(source, tree, relative):
    """Hard-links (or copies) source to tree/relative: the file itself, never
    a link to it (a linked Debian file would be a link in the tree, which the
    packer refuses when it points outside)."""
    source = os.path.realpath(source)
    target = os.path.join(tree, relative)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    try:
        os.link(source, target)
    except OSError:
        shutil.copyfile(source, target)


def fresh_tree(tree, main_module):
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    shutil.copyfile(main_module, os.path.join(tree, MAIN_MODULE))


def make_p73(tree, main_module):
    fresh_tree(tree, main_module)
    names = wine_dlls()
    for i in range(P73_WINE_FILES):
        name = names[i * len(names) // P73_WINE_FILES]
        folder = P73_FOLDERS[:i % (len(P73_FOLDERS) + 1)]
        place(os.path.join(WINE_DLLS, name), tree, os.path.join(*folder, name))


# The program of the --exec build, in the main module's place.
EXEC_PROGRAM = "bench_program.exe"


def make_p73_exec(tree, p73_tree, program):
    """P73 with the main module replaced by a program: the same files,
    linked (or copied) from the P73 tree."""
    shutil.rmtree(tree, ignore_errors=True)
    for folder, _, files in os.walk(p73_tree):
        for name in files:
            relative = os.path.relpath(os.path.join(folder, name), p73_tree)
            if relative != MAIN_MODULE:
                place(os.path.join(folder, name), tree, relative)
    shutil.copyfile(program, os.path.join(tree, EXEC_PROGRAM))


def make_psmall(tree, main_module):
    fresh_tree(tree, main_module)
    for folder, subfolders, files in os.walk(PYTHON_LIB):
        subfolders[:] = sorted(d for d in subfolders if d not in ("site-packages", "dist-packages"))
        for name in sorted(files):
            if name.endswith(".py"):
                source = os.path.join(folder, name)
                place(source, tree, os.path.relpath(source, PYTHON_LIB))


def make_sized_tree(tree, main_module, total_bytes):
    """Wine DLLs by name, below one folder, each one that still fits in
    total_bytes; at least 95 % of total_bytes in all."""
    fresh_tree(tree, main_module)
    size = os.path.getsize(main_module)
    for name in wine_dlls():
        source = os.path.join(WINE_DLLS, name)
        if size + os.path.getsize(source) <= total_bytes:
            place(source, tree, os.path.join("lib", name))
            size += os.path.getsize(source)
    if size < total_bytes * 0.95:
        raise SystemExit(f"bench: the wine package holds fewer than {total_bytes} bytes of DLLs")


def tree_files(tree):
    """(relative path with '/', full path) of every file, sorted."""
    found = []
    for folder, subfolders, files in os.walk(tree):
        subfolders.sort()
        for name in files:
            full = os.path.join(folder, name)
            found.append((os.path.relpath(full, tree).replace(os.sep, "/"), full))
    return sorted(found)


def tree_summary(tree):
    files = tree_files(tree)
    folders = {os.path.dirname(relative) for relative, _ in files} - {""}
    depth = max(relative.count("/") for relative, _ in files)
    return {"files": len(files), "folders": len(folders), "bytes": sum(os.path.getsize(f) for _, f in files),
            "depth": depth}


# The peer's executable: its prebuilt Windows stub (which ends with its
# archive separator), a gzip-compressed tar of the tree, a line feed and a
# one-line JSON footer naming the identifier and the command, {{caxa}}
# standing for the unpacked folder. Built as the package's own builder
# does (a tar of the folder with its directory entries, gzip at zlib's
# default level 6).
def make_caxa_executable(stub, tree, identifier, command, output):
    archive = io.BytesIO()
    with gzip.GzipFile(fileobj=archive, mode="wb", compresslevel=6, mtime=0) as zipped:
        with tarfile.open(fileobj=zipped, mode="w", format=tarfile.PAX_FORMAT) as tar:
            entries = set()
            for relative, _ in tree_files(tree):
                parts = relative.split("/")
                for i in range(1, len(parts)):
                    entries.add(("/".join(parts[:i]), True))
                entries.add((relative, False))
            for relative, is_folder in sorted(entries):
                full = os.path.join(tree, relative)
                info = tarfile.TarInfo(relative + ("/" if is_folder else ""))
                info.mtime = 1700000000
                if is_folder:
                    info.type = tarfile.DIRTYPE
                    info.mode = 0o755
                    tar.addfile(info)
                else:
                    info.size = os.path.getsize(full)
                    info.mode = 0o644
                    with open(full, "rb") as f:
                        tar.addfile(info, f)
    with open(stub, "rb") as f:
        stub_bytes = f.read()
    if not stub_bytes.endswith(b"\nCAXACAXACAXA\n"):
        raise SystemExit(f"bench: {stub} does not end with the archive separator")
    footer = json.dumps({"identifier": identifier, "command": command}, separators=(",", ":"))
    with open(output, "wb") as f:
        f.write(stub_bytes)
        f.write(archive.getvalue())
        f.write(b"\n" + footer.encode("utf-8"))


# ---- a Node.js application ----------------------------------------------
# node.exe for Windows (scripts/fetch-node-windows.sh) and a node_modules
# tree generated in the shape of a real one: packages with package.json,
# README, LICENSE, an index.js, a lib/ of modules, some with a dist/ of
# bundles and source maps, type declarations, a few nested node_modules.
# app.js requires every top-level package, whose modules require a few
# more: about 2,000 files, of which a few hundred are loaded.
NODE_PROGRAM = "node.exe"
NODE_PACKAGES = 95
# The code node runs: app.js beside node.exe, wherever the tree lies.
NODE_CODE = "require(require('path').join(require('path').dirname(process.execPath),'app.js'))"


def js_module(rng, name, lines, requires=()):
    out = ["'use strict';"]
    out += [f"const dep{i} = require('./{r}');" for i, r in enumerate(requires)]
    for i in range(lines):
        a, b = rng.randrange(1000), rng.randrange(1000)
        out.append(f"function {name}_{i}(value, options) {{ if (!options) options = {{ depth: {a} }}; "
                   f"return typeof value === 'number' ? value * {b} + options.depth : String(value); }}")
        out.append(f"module.exports.{name}_{i} = {name}_{i};")
    return "\n".join(out) + "\n"


def write_text(tree, relative, text):
    target = os.path.join(tree, relative)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "w", encoding="utf-8") as f:
        f.write(text)


def make_node_package(rng, tree, base, name, nested):
    lib_count = rng.choice((1, 2, 3, 4, 6, 8, 12, 20, 30))
    libs = [f"lib/{name}_{i}.js" for i in range(lib_count)]
    write_text(tree, f"{base}/package.json", json.dumps(
        {"name": name, "version": f"{rng.randrange(1, 9)}.{rng.randrange(20)}.{rng.randrange(20)}",
         "description": f"The {name} module", "main": "index.js", "license": "MIT",
         "files": ["index.js", "lib/"], "keywords": [name, "utility"]}, indent=2) + "\n")
    write_text(tree, f"{base}/README.md", f"# {name}\n\n" + "Usage notes for this module.\n" * rng.randrange(20, 200))
    write_text(tree, f"{base}/LICENSE", "MIT License\n\n" + "Permission is hereby granted, free of charge.\n" * 20)
    write_text(tree, f"{base}/index.js", "'use strict';\nmodule.exports = require('./lib/main.js');\n")
    write_text(tree, f"{base}/lib/main.js", js_module(rng, name.replace("-", "_") + "_main", rng.randrange(5, 40),
                                                     [lib[4:] for lib in libs[:3]]))
    for lib in libs:
        write_text(tree, f"{base}/{lib}", js_module(rng, os.path.basename(lib)[:-3].replace("-", "_"),
                                                    rng.choice((3, 10, 30, 80, 200))))
    if rng.random() < 0.3:
        for i in range(rng.randrange(1, 4)):
            bundle = js_module(rng, f"{name.replace('-', '_')}_bundle{i}", rng.randrange(50, 400))
            write_text(tree, f"{base}/dist/{name}.{i}.js", bundle)
            write_text(tree, f"{base}/dist/{name}.{i}.js.map", json.dumps(
                {"version": 3, "sources": libs, "mappings": "AAAA;" * (len(bundle) // 20)}))
    if rng.random() < 0.4:
        for lib in libs[:6]:
            write_text(tree, f"{base}/types/{os.path.basename(lib)[:-3]}.d.ts",
                       "export declare function run(value: unknown): string;\n" * rng.randrange(3, 30))
    if rng.random() < 0.3:
        write_text(tree, f"{base}/CHANGELOG.md", "## release\n- fixes\n" * rng.randrange(10, 300))
    for i in range(nested):
        make_node_package(rng, tree, f"{base}/node_modules/{name}-dep{i}", f"{name}-dep{i}", 0)


def make_node_app(tree, node_exe):
    import random
    rng = random.Random(22)
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    place(node_exe, tree, NODE_PROGRAM)
    names = [f"mod-{i:03d}" for i in range(NODE_PACKAGES)]
    for name in names:
        make_node_package(rng, tree, f"node_modules/{name}", name, 1 if rng.random() < 0.15 else 0)
    write_text(tree, "app.js", "'use strict';\n" + "".join(f"require('{n}');\n" for n in names))
    write_text(tree, "package.json", json.dumps({"name": "bench-app", "version": "1.0.0", "private": True,
                                                 "dependencies": {n: "*" for n in names}}, indent=2) + "\n")
