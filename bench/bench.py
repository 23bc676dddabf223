#!/usr/bin/env python3
"""The launcher's benchmark: start latency, unpack speed, memory and
packing, against stand-ins for the limit and a peer, in one table.

Run through bench/run.sh, which builds the launcher kit and the packer,
installs the payload packages and keeps one Wine server warm. Outputs go
below --out (build/bench by default): programs, payload trees, blocks,
launchers, raw results (results.json) and the table (table.txt).
"""
import argparse
import re
import getpass
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, HERE)

import bench_build  # noqa: E402
import bench_exe  # noqa: E402
import bench_payloads  # noqa: E402
import bench_report  # noqa: E402
from bench_runs import Runner, elapsed_ms, windows_path, whole_run_ms  # noqa: E402

REPO = os.path.dirname(HERE)
TABLE_PAYLOADS = ("p73", "psmall")
CHILD_PAYLOADS = ("child_1m", "child_300m")
CAXA_PACKAGE = "caxa@3"
CAXA_STUB = os.path.join("package", "stubs", "stub--win32--x64")


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", default=os.path.join(REPO, "build", "bench"), help="output folder")
    parser.add_argument("--reps", type=int, default=7, help="measured rounds of every run (default 7)")
    parser.add_argument("--warmup", type=int, default=1, help="unmeasured rounds first (default 1)")
    parser.add_argument("--build-dir", default=os.environ.get("TAVRIN_BUILD_DIR", os.path.join(REPO, "build")),
                        help="the launcher's build tree (host/ and win/)")
    parser.add_argument("--reuse-blocks", action="store_true",
                        help="keep the payloads, blocks and packing figures of the last run in --out "
                             "(for working on the runs; the table's packing rows are then old)")
    parser.add_argument("--only", default=None, metavar="REGEX",
                        help="run only the jobs whose label matches (e.g. 'launcher (p73|psmall)$|cached')")
    parser.add_argument("--no-peer", action="store_true", help="neither fetch nor run the peer")
    parser.add_argument("--zstd-dir", default=None, help="libzstd for Windows (default BUILD/zstd-windows)")
    return parser.parse_args()


def timed(command, **kwargs):
    start = time.monotonic()
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    seconds = time.monotonic() - start
    if result.returncode != 0:
        raise SystemExit(f"bench: {' '.join(command)} failed:\n{result.stdout}{result.stderr}")
    return seconds


# ---- frames and record lists ---------------------------------------------

def frame_window_bytes(path, frame_offset=3):
    """The window size that the frame header asks for: of a block's frame,
    or with frame_offset 0 of a plain .zst file. A single-segment frame's
    window is its content size."""
    with open(path, "rb") as f:
        head = f.read(frame_offset + 4 + 1 + 1 + 4 + 8)[frame_offset:]
    descriptor = head[4]
    single_segment = descriptor & 0x20
    if not single_segment:
        window_byte = head[5]
        exponent, mantissa = window_byte >> 3, window_byte & 7
        base = 1 << (10 + exponent)
        return base + (base // 8) * mantissa
    dictionary_bytes = (0, 1, 2, 4)[descriptor & 3]
    size_bytes = (1, 2, 4, 8)[descriptor >> 6]
    start = 5 + dictionary_bytes
    field = head[start:start + size_bytes] if start + size_bytes <= len(head) else None
    value = int.from_bytes(field, "little") if field else 0
    return value + 256 if size_bytes == 2 else value


def extract_record_list(block_path, list_path):
    """Decodes the block's frame into list_path with the zstd tool; returns
    the frame's size. The frame is followed by up to 7 zero bytes of padding
    and the trailing length; the one cut that decodes cleanly is the frame."""
    with open(block_path, "rb") as f:
        block = f.read()
    body = block[3:-8]
    padding = len(body) - len(body.rstrip(b"\0"))
    for cut in range(min(padding, 7), -1, -1):
        frame = body[:len(body) - cut]
        result = subprocess.run(["zstd", "-q", "-d", "-c"], input=frame, capture_output=True)
        if result.returncode == 0:
            with open(list_path, "wb") as f:
                f.write(result.stdout)
            return len(frame)
    raise SystemExit(f"bench: cannot decode the frame of {block_path}")


# The cached launchers' product names, and where their trees are kept: the
# default cache root, {CACHE_DIR}\{COMPANY}\{PRODUCT}, in the prefix.
CACHED_PRODUCT = "tavrin-bench-cached-"


def cached_root(product):
    prefix = os.environ.get("WINEPREFIX", "")
    return os.path.join(prefix, "drive_c", "users", getpass.getuser(), "AppData", "Local", "Tavrin", product)


# The benchmark's own launchers (bench/CMakeLists.txt): serial, the unpack
# that closes every file on its own thread; scanN, a wait of N ms before
# each close of a written file, the scanner stand-in. The shipped launcher
# is the pooled one without a stand-in. (variant, payloads) for the default
# mode's rows and the cached mode's first runs.
BENCH_VARIANTS = (("serial", ("p73", "psmall", "node")), ("scan1", ("psmall",)), ("serial-scan1", ("psmall",)),
                  ("scan3", ("p73", "psmall", "node")), ("serial-scan3", ("p73", "psmall", "node")))
# The pool's thread limit (32) against 8 and 16, at 3 and 10 ms a close:
# default mode only.
CAP_VARIANTS = (("scan3-cap8", "psmall"), ("scan3-cap16", "psmall"), ("scan10", "psmall"), ("scan10-cap8", "psmall"),
                ("scan10-cap16", "psmall"))


# ---- building --------------------------------------------------------------

class Kit:
    def __init__(self, args):
        self.pack = os.path.join(args.build_dir, "host", "packer", "tavrin")
        self.exe = os.path.join(REPO, "bin", "tavrin-exe")
        self.env = dict(os.environ, TAVRIN_BUILD_DIR=args.build_dir)
        self.bench_writer = os.path.join(args.build_dir, "host", "bench", "bench_launcher_writer")
        self.bench_stubs = os.path.join(args.build_dir, "win", "bench", "stubs")
        if not os.path.exists(self.pack):
            raise SystemExit(f"bench: no packer at {self.pack}; run bench/run.sh")

    def pack_tree(self, tree, block, options):
        return timed([self.pack, "create", "-o", block, "--main", bench_payloads.MAIN_MODULE, *options, tree])

    def launcher(self, block, output, options=()):
        timed([self.exe, *options, block, output], env=self.env)
        return output

    def exec_launcher(self, tree, program, output, arguments=(), options=()):
        """A launcher packed with tavrin pack --exec, as a user packs one."""
        exec_args = [f"--exec-arg={argument}" for argument in arguments]
        timed([self.pack, "pack", "--exec", program, *exec_args, *options, tree, output], env=self.env)
        return output

    def bench_launcher(self, variant, block, output, cache_product=None):
        """A launcher around block (or a launcher's block) from the
        benchmark's own prebuilt launcher of that variant."""
        stub = os.path.join(self.bench_stubs, f"launcher-{variant}.exe")
        timed([self.bench_writer, stub, block, output, *(["--cache", cache_product] if cache_product else [])])
        return output


def make_payloads(out, main_module, node_exe):
    trees = {}
    makers = {
        "p73": bench_payloads.make_p73,
        "psmall": bench_payloads.make_psmall,
        "child_1m": lambda tree, main: bench_payloads.make_sized_tree(tree, main, 1_000_000),
        "child_300m": lambda tree, main: bench_payloads.make_sized_tree(tree, main, 300_000_000),
        "node": lambda tree, main: bench_payloads.make_node_app(tree, node_exe),
    }
    for name, maker in makers.items():
        tree = os.path.join(out, "payloads", name)
        maker(tree, main_module)
        trees[name] = tree
    return trees


def measure_packing(kit, trees, blocks_dir):
    """Packs p73 and psmall with the packer's settings and the zstd tool.
    Returns {payload: {setting: {...}}} and the block paths."""
    settings = [
        ("default", []),
        ("default, --threads 2", ["--threads", "2"]),
        ("--max --threads 2", ["--max", "--threads", "2"]),
    ]
    packing, blocks = {}, {}
    for payload in TABLE_PAYLOADS:
        rows = {}
        for label, options in settings:
            key = "max" if "--max" in options else "default"
            block = os.path.join(blocks_dir, f"{payload}-{key}.block")
            seconds = kit.pack_tree(trees[payload], block, options)
            blocks[(payload, key)] = block
            rows[label] = {"seconds": seconds, "block_bytes": os.path.getsize(block),
                           "window_bytes": frame_window_bytes(block)}
        record_list = os.path.join(blocks_dir, f"{payload}.records")
        for label, options in settings:
            key = "max" if "--max" in options else "default"
            rows[label]["frame_bytes"] = extract_record_list(blocks[(payload, key)], record_list)
        list_bytes = os.path.getsize(record_list)
        zstd_out = record_list + ".zst"
        seconds = timed(["zstd", "-q", "-f", "-19", "--long=27", "-T2", record_list, "-o", zstd_out])
        rows["zstd -19 --long=27 -T2"] = {"seconds": seconds, "frame_bytes": os.path.getsize(zstd_out),
                                          "window_bytes": frame_window_bytes(zstd_out, frame_offset=0)}
        for row in rows.values():
            row["ratio"] = list_bytes / row["frame_bytes"]
        packing[payload] = {"record_list_bytes": list_bytes, "settings": rows}
        blocks[(payload, "records")] = record_list
        os.remove(zstd_out)
    for payload in CHILD_PAYLOADS:
        # Level 3: the child reads one record name whatever the frame, and
        # 300 MB at level 19 would take minutes to pack.
        block = os.path.join(blocks_dir, f"{payload}.block")
        kit.pack_tree(trees[payload], block, ["--level", "3", "--threads", "2"])
        blocks[(payload, "default")] = block
    return packing, blocks


def reuse_blocks(out, blocks_dir):
    """The payload trees, blocks and packing figures of the last run."""
    with open(os.path.join(out, "results.json"), encoding="utf-8") as f:
        last = json.load(f)
    names = TABLE_PAYLOADS + CHILD_PAYLOADS + ("node",)
    trees = {name: os.path.join(out, "payloads", name) for name in names}
    blocks = {}
    for payload in TABLE_PAYLOADS:
        for key in ("default", "max"):
            blocks[(payload, key)] = os.path.join(blocks_dir, f"{payload}-{key}.block")
        blocks[(payload, "records")] = os.path.join(blocks_dir, f"{payload}.records")
    for payload in CHILD_PAYLOADS:
        blocks[(payload, "default")] = os.path.join(blocks_dir, f"{payload}.block")
    return trees, last["payloads"], last["packing"], blocks


def caxa_stub(out):
    """The peer's prebuilt Windows stub, from its npm package."""
    folder = os.path.join(out, "caxa")
    stub = os.path.join(folder, CAXA_STUB)
    if not os.path.exists(stub):
        os.makedirs(folder, exist_ok=True)
        result = subprocess.run(["npm", "pack", "--silent", CAXA_PACKAGE], cwd=folder, capture_output=True,
                                text=True)
        if result.returncode != 0:
            raise SystemExit(f"bench: npm pack {CAXA_PACKAGE} failed:\n{result.stderr}")
        tarball = result.stdout.strip().splitlines()[-1]
        timed(["tar", "xzf", tarball], cwd=folder)
    return stub


def build_executables(out, kit, tool, trees, blocks, programs, with_peer=True):
    exes = {}
    launchers = os.path.join(out, "launchers")
    os.makedirs(launchers, exist_ok=True)
    for payload, key in (("p73", "default"), ("p73", "max"), ("psmall", "default"), ("child_1m", "default"),
                         ("child_300m", "default")):
        exes[("launcher", payload, key)] = kit.launcher(blocks[(payload, key)],
                                                        os.path.join(launchers, f"{payload}-{key}.exe"))
    # The cached mode with its default cache root (the user's local
    # application data, company and product), a product of its own per
    # payload so that one's tree is not the other's old version.
    for payload in TABLE_PAYLOADS:
        exes[("cached", payload)] = kit.launcher(blocks[(payload, "default")],
                                                 os.path.join(launchers, f"{payload}-cached.exe"),
                                                 ["--cache", "--product", CACHED_PRODUCT + payload])
    # The Node.js application, packed as a user packs it; its block then
    # serves the benchmark's own launchers.
    node_args = ("-e", bench_payloads.NODE_CODE)
    exes[("launcher", "node", "default")] = kit.exec_launcher(
        trees["node"], bench_payloads.NODE_PROGRAM, os.path.join(launchers, "node.exe"), node_args)
    exes[("cached", "node")] = kit.exec_launcher(
        trees["node"], bench_payloads.NODE_PROGRAM, os.path.join(launchers, "node-cached.exe"), node_args,
        ["--cache", "--product", CACHED_PRODUCT + "node"])
    blocks[("node", "default")] = exes[("launcher", "node", "default")]
    for variant, payload in CAP_VARIANTS:
        exes[("launcher", payload, variant)] = kit.bench_launcher(
            variant, blocks[(payload, "default")], os.path.join(launchers, f"{payload}-{variant}.exe"))
    for variant, payloads in BENCH_VARIANTS:
        for payload in payloads:
            block = blocks[(payload, "default")]
            exes[("launcher", payload, variant)] = kit.bench_launcher(
                variant, block, os.path.join(launchers, f"{payload}-{variant}.exe"))
            exes[("cached", payload, variant)] = kit.bench_launcher(
                variant, block, os.path.join(launchers, f"{payload}-cached-{variant}.exe"),
                f"{CACHED_PRODUCT}{payload}-{variant}")
    for payload in TABLE_PAYLOADS:
        for key in ("default", "max"):
            exes[("decode", payload, key)] = bench_build.build_decode_standin(
                tool, blocks[(payload, key)], f"standin_decode-{payload}-{key}")
        exes[("unpack", payload)] = bench_build.build_unpack_standin(tool, blocks[(payload, "default")],
                                                                     f"standin_unpack-{payload}")
        exes[("write", payload)] = bench_build.build_write_standin(tool, blocks[(payload, "records")],
                                                                   f"standin_write-{payload}")
    exec_tree = os.path.join(out, "payloads", "p73_exec")
    bench_payloads.make_p73_exec(exec_tree, trees["p73"], programs["exec_program"])
    exes[("launcher", "p73", "exec")] = kit.exec_launcher(exec_tree, bench_payloads.EXEC_PROGRAM,
                                                          os.path.join(launchers, "p73-exec.exe"))
    if not with_peer:
        return exes
    stub = caxa_stub(out)
    for payload in TABLE_PAYLOADS:
        caxa = os.path.join(launchers, f"caxa-{payload}.exe")
        bench_payloads.make_caxa_executable(stub, trees[payload], f"tavrin-bench-{payload}",
                                            [windows_path(programs["marker"])], caxa)
        exes[("caxa", payload)] = caxa
    return exes


# ---- the runs ----------------------------------------------------------------

def job_list(exes, programs):
    """One round: (label, function(runner) -> [(config, marks), ...])."""
    jobs = []

    def labelled(label, job):
        job.label = label
        return job

    def launcher_job(config, exe):
        def job(runner):
            temp = runner.fresh_folder("temp-" + config)
            marks = runner.run(exe, temp=temp)
            marks["left_behind"] = len(os.listdir(temp))
            return [(config, marks)]
        return labelled(config, job)

    def cached_job(config, exe, product, warm):
        """A cached-mode launcher without elevation: warm, with the tree that
        earlier runs kept (the warm-up round makes it); or a first run, its
        cache root removed before."""
        def job(runner):
            def remove_root():
                shutil.rmtree(cached_root(product), ignore_errors=True)
            marks = runner.run(exe, temp=runner.fresh_folder("temp-" + config), limited=True,
                               prepare=None if warm else remove_root)
            return [(config, marks)]
        return labelled(config, job)

    def plain_job(config, exe, arguments=()):
        return labelled(config, lambda runner: [(config, runner.run(exe, arguments))])

    def caxa_job(config, exe):
        def job(runner):
            # A fresh TEMP forces the peer to unpack at every run.
            temp = runner.fresh_folder("temp-" + config)
            marks = runner.run(exe, temp=temp)
            runner.fresh_folder("temp-" + config)
            return [(config, marks)]
        return labelled(config, job)

    def write_delete_job(payload, mode, writer="write"):
        def job(runner):
            temp = runner.fresh_folder(f"temp-write-{payload}")
            tree = windows_path(os.path.join(temp, "tree"))
            written = runner.run(exes[(writer, payload)], [tree])
            deleted = runner.run(programs["delete"], [mode, tree])
            deleted["left_behind"] = len(os.listdir(temp))
            return [(f"{writer} {payload}", written), (f"delete-{mode} {payload}", deleted)]
        return labelled(f"{writer} {payload} delete-{mode}", job)

    for payload in TABLE_PAYLOADS:
        jobs.append(launcher_job(f"launcher {payload}", exes[("launcher", payload, "default")]))
        for key in ("default", "max"):
            jobs.append(plain_job(f"decode-{key} {payload}", exes[("decode", payload, key)]))
        jobs.append(write_delete_job(payload, "shell"))
        jobs.append(write_delete_job(payload, "files"))
        jobs.append(write_delete_job(payload, "tree"))
        # Deleting on a pool: whether it would shorten the clean-up.
        for threads in (4, 8):
            jobs.append(write_delete_job(payload, f"pool{threads}"))
        jobs.append(write_delete_job(payload, "files", writer="unpack"))
        if ("caxa", payload) in exes:
            jobs.append(caxa_job(f"caxa {payload}", exes[("caxa", payload)]))
        jobs.append(cached_job(f"launcher cached-first {payload}", exes[("cached", payload)],
                               CACHED_PRODUCT + payload, warm=False))
        jobs.append(cached_job(f"launcher cached-warm {payload}", exes[("cached", payload)],
                               CACHED_PRODUCT + payload, warm=True))
    # The serial and pooled unpack, with and without the scanner stand-in;
    # the Node.js application against node.exe run from its folder.
    for variant, payloads in BENCH_VARIANTS:
        for payload in payloads:
            prefix = "node" if payload == "node" else "launcher"
            suffix = "" if payload == "node" else f" {payload}"
            jobs.append(launcher_job(f"{prefix} {variant}{suffix}", exes[("launcher", payload, variant)]))
            jobs.append(cached_job(f"{prefix} cached-first {variant}{suffix}", exes[("cached", payload, variant)],
                                   f"{CACHED_PRODUCT}{payload}-{variant}", warm=False))
    for variant, payload in CAP_VARIANTS:
        jobs.append(launcher_job(f"launcher {variant} {payload}", exes[("launcher", payload, variant)]))
    node = os.path.join(os.path.dirname(exes[("launcher", "node", "default")]), "..", "payloads", "node",
                        bench_payloads.NODE_PROGRAM)
    jobs.append(plain_job("node bare", os.path.realpath(node), ["-e", bench_payloads.NODE_CODE]))
    jobs.append(launcher_job("node launcher", exes[("launcher", "node", "default")]))
    jobs.append(cached_job("node cached-first", exes[("cached", "node")], CACHED_PRODUCT + "node", warm=False))
    jobs.append(cached_job("node cached-warm", exes[("cached", "node")], CACHED_PRODUCT + "node", warm=True))
    jobs.append(launcher_job("launcher p73 max", exes[("launcher", "p73", "max")]))
    jobs.append(launcher_job("launcher p73 exec", exes[("launcher", "p73", "exec")]))
    jobs.append(plain_job("spawn", programs["spawn"]))
    # The delete stand-in on a folder that does not exist: with "shell" it
    # loads shell32 for nothing, with "files" it only starts and ends. The
    # difference is what loading shell32 costs a process.
    missing = windows_path(os.path.join(os.path.dirname(programs["delete"]), "no-such-folder"))
    jobs.append(plain_job("shell32 probe shell", programs["delete"], ["shell", missing]))
    jobs.append(plain_job("shell32 probe files", programs["delete"], ["files", missing]))
    for payload in CHILD_PAYLOADS:
        jobs.append(launcher_job(f"launcher {payload}", exes[("launcher", payload, "default")]))
    return jobs


def run_rounds(runner, jobs, reps, warmup):
    """Every job once per round, the order rotated from round to round."""
    results = {}
    for round_index in range(warmup + reps):
        shift = round_index % len(jobs)
        for job in jobs[shift:] + jobs[:shift]:
            for config, marks in job(runner):
                marks["round"] = round_index - warmup
                if round_index >= warmup:
                    results.setdefault(config, []).append(marks)
        phase(f"round {round_index + 1} of {warmup + reps} done{' (warm-up)' if round_index < warmup else ''}")
    return results


def summarise_run(config, marks):
    """The figures of one run."""
    figures = {"round": marks["round"], "exit_code": marks.get("exit_code"), "whole_ms": whole_run_ms(marks),
               "left_behind": marks.get("left_behind", 0)}
    if config.startswith("node"):
        # node.exe notes no marks: its start is the whole run (app.js and
        # what it requires loaded, then the end).
        figures["start_ms"] = figures["whole_ms"]
    elif config.startswith("launcher"):
        # An --exec launcher's start ends where its program begins.
        entered = "program_entered" if config.endswith(" exec") else "run_code_entered"
        figures["start_ms"] = elapsed_ms(marks, "created", entered)
        figures["child_start_ms"] = elapsed_ms(marks, "child_created", "run_code_entered")
        figures["unpack_ms"] = elapsed_ms(marks, "created", "child_created")
        figures["parent_peak"] = max(marks.get("peak_working_set_polled", 0),
                                     marks.get("parent_peak_working_set_at_child", 0))
        figures["parent_peak_unpack"] = marks.get("parent_peak_working_set_at_child")
        figures["child_peak"] = marks.get("child_peak_working_set")
        figures["parent_seen_by_child"] = marks.get("parent_created") == marks.get("created")
        if entered not in marks:
            figures["exit_code"] = figures["exit_code"] or -1
    elif config.startswith("caxa"):
        figures["start_ms"] = elapsed_ms(marks, "created", "marker_entered")
    else:
        figures["peak"] = max(marks.get("peak_working_set", 0), marks.get("peak_working_set_polled", 0))
    return figures


def phase(text, started=time.monotonic()):
    print(f"bench: [{time.monotonic() - started:6.0f} s] {text}", flush=True)


def main():
    args = parse_arguments()
    out = os.path.realpath(args.out)
    build_dir = os.path.realpath(args.build_dir)
    args.build_dir = build_dir
    zstd_dir = args.zstd_dir or os.environ.get("TAVRIN_ZSTD_DIR") or os.path.join(build_dir, "zstd-windows")
    os.makedirs(out, exist_ok=True)
    kit = Kit(args)

    phase("building the programs")
    tool = bench_build.Toolchain(REPO, os.path.join(build_dir, "win", "sdk", "lib"), zstd_dir, out)
    programs = bench_build.build_fixed_programs(tool)
    blocks_dir = os.path.join(out, "blocks")
    if args.reuse_blocks:
        trees, summaries, packing, blocks = reuse_blocks(out, blocks_dir)
    else:
        phase("making the payloads")
        trees = make_payloads(out, programs["main_module"], os.path.join(build_dir, "node-windows", "node.exe"))
        summaries = {name: bench_payloads.tree_summary(tree) for name, tree in trees.items()}
        phase("packing (timed)")
        os.makedirs(blocks_dir, exist_ok=True)
        packing, blocks = measure_packing(kit, trees, blocks_dir)
    phase("building launchers, stand-ins and the peer's executables")
    exes = build_executables(out, kit, tool, trees, blocks, programs, with_peer=not args.no_peer)

    # node.exe refuses the Windows version that Wine reports by default:
    # Windows 10 for node.exe alone, as a user of it under Wine sets.
    timed(["wine", "reg", "add", "HKCU\\Software\\Wine\\AppDefaults\\node.exe", "/v", "Version", "/d", "win10",
           "/f"])
    phase(f"running {args.warmup} warm-up and {args.reps} measured rounds")
    runner = Runner(programs["driver"], os.path.join(out, "run"))
    load_before = os.getloadavg()[0]
    jobs = job_list(exes, programs)
    if args.only:
        jobs = [job for job in jobs if re.search(args.only, job.label)]
    raw = run_rounds(runner, jobs, args.reps, args.warmup)
    load_after = os.getloadavg()[0]
    runs = {config: [summarise_run(config, marks) for marks in all_marks] for config, all_marks in raw.items()}

    windows = {f"{payload} {key}": frame_window_bytes(blocks[(payload, key)])
               for payload in TABLE_PAYLOADS for key in ("default", "max")}
    results = {"reps": args.reps, "cores": os.cpu_count(), "load_before": round(load_before, 2),
               "load_after": round(load_after, 2), "payloads": summaries, "packing": packing, "windows": windows, "runs": runs,
               "raw": raw}
    with open(os.path.join(out, "results.json"), "w", encoding="utf-8") as f:
        json.dump(results, f, indent=1)
    phase("writing launchers: tavrin exe against cp, and the written launchers' start")
    exe_blocks = {payload: blocks[(payload, "default")] for payload in TABLE_PAYLOADS}
    results["exe"], exe_table = bench_exe.run_exe_rows(kit.pack, exe_blocks, out, programs["driver"], args.reps)
    with open(os.path.join(out, "results.json"), "w", encoding="utf-8") as f:
        json.dump(results, f, indent=1)
    phase("done")
    table = bench_report.make_table(results) + exe_table
    with open(os.path.join(out, "table.txt"), "w", encoding="utf-8") as f:
        f.write(table)
    print(table)


if __name__ == "__main__":
    main()
