#!/usr/bin/env python3
"""Writing a launcher: `tavrin exe` on the P73 and PSMALL blocks against
copying the finished launcher, and the start latency of a launcher written
from the prebuilt launcher against one linked the earlier way.

Part of bench/bench.py's table; alone (bash bench/run.sh --exe-only) it
builds only what these rows need: the benchmark's programs, the two
payloads and their blocks.

- "tavrin exe": the whole command as a user runs it: the block's start
  checked (layout, frame header and extent, the first record decoded
  alone, the main module's headers), the launcher written and renamed into
  place, not flushed (as cp does not flush). "--check-all" adds the whole
  block's check (the whole frame decoded); "--unchecked" checks nothing.
- "cp": copying the finished launcher; "cp + sync": the same, then the
  copy flushed to disk, for what a flush costs.
- The reference row (--reference-exe, an earlier tavrin-exe that compiles
  and links every launcher, with --reference-build its build tree) links
  the same block the earlier way; its launchers' start latency is set
  against the written ones', both started in turn in every round
  (--start-rounds), under the same driver.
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
        checked = os.path.join(work, f"{payload}-checked.exe")
        configs = [
            ("cp", lambda w=written, c=copy: seconds_of(["cp", w, c])),
            ("cp + sync", lambda w=written, c=copy: seconds_of(["cp", w, c]) + seconds_of(["sync", c])),
            ("tavrin exe", lambda b=block, w=written: seconds_of([tool, "exe", b, w])),
            ("tavrin exe --check-all", lambda b=block, c=checked: seconds_of([tool, "exe", "--check-all", b, c])),
            ("tavrin exe --unchecked", lambda b=block, c=checked: seconds_of([tool, "exe", "--unchecked", b, c])),
        ]
        if reference is not None:
            command, env = reference
            linked = os.path.join(work, f"{payload}-linked.exe")
            configs.append(("linked (earlier tavrin-exe)",
                            lambda b=block, l=linked: seconds_of([*command, b, l], env=env)))
            launchers[payload] = (written, linked)
        else:
            launchers[payload] = (written, None)
        # Warm-up, the launcher cp copies, and every output present, so that
        # each timed run replaces a file as a user's rebuild does.
        seconds_of([tool, "exe", block, written])
        seconds_of([tool, "exe", block, checked])
        seconds_of(["cp", written, copy])
        rows = {name: [] for name, _ in configs}
        for round_index in range(reps):
            shift = round_index % len(configs)
            for name, measure in configs[shift:] + configs[:shift]:
                rows[name].append(measure())
        results[payload] = rows
    return results, launchers


def time_starts(runner, launchers, rounds):
    """{payload: {"written"|"linked": [start latency ms per round]}}; the
    first round, which warms the caches, is left out."""
    results = {}
    for payload, (written, linked) in launchers.items():
        kinds = [("written", written)] + ([("linked", linked)] if linked else [])
        rows = {kind: [] for kind, _ in kinds}
        for round_index in range(rounds + 1):
            shift = round_index % len(kinds)
            for kind, exe in kinds[shift:] + kinds[:shift]:
                marks = runner.run(exe, temp=runner.fresh_folder(f"temp-exe-{payload}-{kind}"))
                if round_index > 0:
                    rows[kind].append(elapsed_ms(marks, "created", "run_code_entered"))
        results[payload] = rows
    return results


def quartiles(values):
    """The 25th, 50th and 75th percentiles."""
    if len(values) < 2:
        return values * 3 if values else [None] * 3
    low, middle, high = statistics.quantiles(values, n=4)
    return [low, statistics.median(values), high]


def make_exe_table(writing, starts, load):
    lines = ["", "Writing a launcher (median of the rounds; ratio to cp of the finished launcher)", ""]
    for payload, rows in writing.items():
        cp = statistics.median(rows["cp"])
        for name, values in rows.items():
            median = statistics.median(values)
            lines.append(f"  {payload:7} {name:30} {median * 1000:9.1f} ms   x{median / cp:6.2f} of cp"
                         f"   (rounds {min(values) * 1000:.1f} to {max(values) * 1000:.1f} ms)")
    lines += ["", "Start latency, created to run_code entered (ms; ratio written / linked within each round)", ""]
    for payload, rows in starts.items():
        written = [v for v in rows["written"] if v is not None]
        line = f"  {payload:7} written median {statistics.median(written):7.1f} ms"
        if "linked" in rows:
            linked = [v for v in rows["linked"] if v is not None]
            ratios = [w / l for w, l in zip(rows["written"], rows["linked"]) if w is not None and l]
            low, middle, high = quartiles(ratios)
            line += (f"   linked median {statistics.median(linked):7.1f} ms   ratio of medians "
                     f"{statistics.median(written) / statistics.median(linked):5.3f}   per-round ratio median "
                     f"{middle:5.3f}, quartiles {low:5.3f} to {high:5.3f} ({len(ratios)} rounds; target <= 1.05)")
        lines.append(line)
    lines += ["", f"Load average (1 min) before / after: {load[0]:.1f} / {load[1]:.1f} on {os.cpu_count()} cores"]
    return "\n".join(lines) + "\n"


def run_exe_rows(tool, blocks, out, driver, reps, reference=None, start_rounds=None):
    load_before = os.getloadavg()[0]
    writing, launchers = time_writing(tool, blocks, out, reps, reference)
    runner = Runner(driver, os.path.join(out, "run-exe"))
    starts = time_starts(runner, launchers, start_rounds or reps)
    load = (load_before, os.getloadavg()[0])
    return {"writing": writing, "starts": starts, "load": load}, make_exe_table(writing, starts, load)


def main():
    import bench_build
    import bench_payloads

    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", default=os.path.join(REPO, "build", "bench"))
    parser.add_argument("--reps", type=int, default=15, help="rounds of the writing rows")
    parser.add_argument("--start-rounds", type=int, default=31, help="rounds of the start latency")
    parser.add_argument("--build-dir", default=os.environ.get("TAVRIN_BUILD_DIR", os.path.join(REPO, "build")))
    parser.add_argument("--zstd-dir", default=None)
    parser.add_argument("--reference-exe",
                        help="an earlier tavrin-exe command that links launchers: bin/tavrin-exe of commit dc2dc11, "
                             "the last before launchers were written from prebuilt stubs (git archive dc2dc11 into a "
                             "folder; build its host tree's tavrin-pack, tavrin-manifest and tavrin-icon and its "
                             "Windows tree's tavrin_kit)")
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
    results, table = run_exe_rows(tool, blocks, out, programs["driver"], args.reps, reference, args.start_rounds)
    with open(os.path.join(out, "exe-table.txt"), "w", encoding="utf-8") as f:
        f.write(table)
    with open(os.path.join(out, "exe-results.json"), "w", encoding="utf-8") as f:
        json.dump(results, f, indent=1)
    print(table)
    shutil.rmtree(os.path.join(out, "run-exe"), ignore_errors=True)


if __name__ == "__main__":
    main()
