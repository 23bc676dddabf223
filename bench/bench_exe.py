#!/usr/bin/env python3
"""Writing a launcher: `tavrin exe` on the P73 and PSMALL blocks against
copying the finished launcher, and the start latency of a launcher written
from the prebuilt launcher against one linked the earlier way.

Part of bench/bench.py's table; alone (bash bench/run.sh --exe-only) it
builds only what these rows need: the benchmark's programs, the two
payloads and their blocks.

- "tavrin exe": the whole command, checks included (the block's frame is
  decoded once, the main module's headers read); "--unchecked" without
  them: read the block, write the launcher, flush, rename.
- "cp": copying the finished launcher; "cp + sync": the same, then the
  copy flushed to disk (tavrin exe flushes its output before the rename).
- The reference rows (--reference-exe, an earlier tavrin-exe that compiles
  and links every launcher, with --reference-build its build tree) link the
  same block the earlier way; their launchers' start latency is set against
  the written ones', run interleaved under the same driver.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, HERE)

from bench_runs import Runner, elapsed_ms  # noqa: E402

REPO = os.path.dirname(HERE)
PAYLOADS = ("p73", "psmall")


def seconds_of(command, env=None):
    start = time.perf_counter()
    result = subprocess.run(command, capture_output=True, text=True, env=env)
    seconds = time.perf_counter() - start
    if result.returncode != 0:
        raise SystemExit(f"bench: {' '.join(command)} failed:\n{result.stdout}{result.stderr}")
    return seconds


def time_writing(tool, blocks, out, reps, reference=None):
    """{payload: {config: [seconds per round]}}; every configuration once per
    round, the order rotated from round to round."""
    work = os.path.join(out, "exe-writing")
    os.makedirs(work, exist_ok=True)
    results = {}
    launchers = {}
    for payload in PAYLOADS:
        block = blocks[payload]
        written = os.path.join(work, f"{payload}-written.exe")
        copy = os.path.join(work, f"{payload}-copy.exe")
        configs = [
            ("tavrin exe", lambda b=block, w=written: seconds_of([tool, "exe", b, w])),
            ("tavrin exe --unchecked", lambda b=block, w=written: seconds_of([tool, "exe", "--unchecked", b, w])),
            ("cp", lambda w=written, c=copy: seconds_of(["cp", w, c])),
            ("cp + sync", lambda w=written, c=copy: seconds_of(["cp", w, c]) + seconds_of(["sync", c])),
        ]
        if reference is not None:
            command, env = reference
            linked = os.path.join(work, f"{payload}-linked.exe")
            configs.append(("linked (earlier tavrin-exe)",
                            lambda b=block, l=linked: seconds_of([*command, b, l], env=env)))
            launchers[payload] = (written, linked)
        else:
            launchers[payload] = (written, None)
        seconds_of([tool, "exe", block, written])  # warm-up, and the launcher cp copies
        rows = {name: [] for name, _ in configs}
        for round_index in range(reps):
            shift = round_index % len(configs)
            for name, measure in configs[shift:] + configs[:shift]:
                rows[name].append(measure())
        results[payload] = rows
    return results, launchers


def time_starts(runner, launchers, reps):
    """{payload: {"written"|"linked": [start latency ms per round]}}."""
    results = {}
    for payload, (written, linked) in launchers.items():
        kinds = [("written", written)] + ([("linked", linked)] if linked else [])
        rows = {kind: [] for kind, _ in kinds}
        for round_index in range(reps + 1):
            shift = round_index % len(kinds)
            for kind, exe in kinds[shift:] + kinds[:shift]:
                marks = runner.run(exe, temp=runner.fresh_folder(f"temp-exe-{payload}-{kind}"))
                if round_index > 0:  # the first round warms the caches
                    rows[kind].append(elapsed_ms(marks, "created", "run_code_entered"))
        results[payload] = rows
    return results


def make_exe_table(writing, starts):
    lines = ["", "Writing a launcher (median seconds; ratio to cp of the finished launcher)", ""]
    for payload, rows in writing.items():
        cp = statistics.median(rows["cp"])
        for name, values in rows.items():
            median = statistics.median(values)
            lines.append(f"  {payload:7} {name:30} {median * 1000:9.1f} ms   x{median / cp:6.2f} of cp")
    lines += ["", "Start latency, written from the prebuilt launcher (median ms)", ""]
    for payload, rows in starts.items():
        written = statistics.median([v for v in rows["written"] if v is not None])
        line = f"  {payload:7} written {written:7.1f} ms"
        if "linked" in rows:
            linked = statistics.median([v for v in rows["linked"] if v is not None])
            line += f"   linked {linked:7.1f} ms   ratio {written / linked:5.3f} (target <= 1.05)"
        lines.append(line)
    return "\n".join(lines) + "\n"


def run_exe_rows(tool, blocks, out, driver, reps, reference=None):
    writing, launchers = time_writing(tool, blocks, out, reps, reference)
    runner = Runner(driver, os.path.join(out, "run-exe"))
    starts = time_starts(runner, launchers, reps)
    return {"writing": writing, "starts": starts}, make_exe_table(writing, starts)


def main():
    import bench_build
    import bench_payloads

    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", default=os.path.join(REPO, "build", "bench"))
    parser.add_argument("--reps", type=int, default=7)
    parser.add_argument("--build-dir", default=os.environ.get("TAVRIN_BUILD_DIR", os.path.join(REPO, "build")))
    parser.add_argument("--zstd-dir", default=None)
    parser.add_argument("--reference-exe", help="an earlier tavrin-exe command that links launchers")
    parser.add_argument("--reference-build", help="the build tree of --reference-exe (its TAVRIN_BUILD_DIR)")
    args = parser.parse_args()
    out = os.path.realpath(args.out)
    build_dir = os.path.realpath(args.build_dir)
    zstd_dir = args.zstd_dir or os.path.join(build_dir, "zstd-windows")
    tool = os.path.join(build_dir, "host", "packer", "tavrin")
    programs_tool = bench_build.Toolchain(REPO, os.path.join(build_dir, "win", "sdk", "lib"), zstd_dir, out)
    programs = bench_build.build_fixed_programs(programs_tool)
    blocks = {}
    os.makedirs(os.path.join(out, "blocks"), exist_ok=True)
    for payload, maker in (("p73", bench_payloads.make_p73), ("psmall", bench_payloads.make_psmall)):
        tree = os.path.join(out, "payloads", payload)
        maker(tree, programs["main_module"])
        blocks[payload] = os.path.join(out, "blocks", f"{payload}-default.block")
        seconds_of([tool, "create", "-q", "-o", blocks[payload], "--main", bench_payloads.MAIN_MODULE, tree])
    reference = None
    if args.reference_exe:
        env = dict(os.environ)
        if args.reference_build:
            env["TAVRIN_BUILD_DIR"] = args.reference_build
        reference = (args.reference_exe.split(), env)
    results, table = run_exe_rows(tool, blocks, out, programs["driver"], args.reps, reference)
    with open(os.path.join(out, "exe-table.txt"), "w", encoding="utf-8") as f:
        f.write(table)
    with open(os.path.join(out, "exe-results.json"), "w", encoding="utf-8") as f:
        json.dump(results, f, indent=1)
    print(table)
    shutil.rmtree(os.path.join(out, "run-exe"), ignore_errors=True)


if __name__ == "__main__":
    main()
