"""The benchmark's table: medians, ratios and each target's status."""
import platform
import subprocess

from bench_runs import median, mib

PAYLOAD_TITLES = {"p73": "P73", "psmall": "PSMALL"}


def wine_version():
    try:
        return subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
    except OSError:
        return "wine ?"


def cpu_name():
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "?"


class Table:
    def __init__(self):
        self.lines = []

    def title(self, text):
        self.lines += ["", text]

    def row(self, label, *cells):
        self.lines.append(f"  {label:<52}" + "".join(f"{cell:>14}" for cell in cells))

    def text(self, line):
        self.lines.append(line)


def fmt(value, digits=1, unit=""):
    if value is None:
        return "n/a"
    return f"{value:.{digits}f}{unit}"


def ratio(numerator, denominator):
    if numerator is None or not denominator:
        return None
    return numerator / denominator


def ratio_difference(a, b):
    return None if a is None or b is None else a - b


def status(value, limit, compare="<="):
    if value is None:
        return "n/a"
    met = value <= limit if compare == "<=" else value >= limit
    return "met" if met else "NOT MET"


def figure(runs, config, key):
    return median(run.get(key) for run in runs.get(config, []))


def per_round(runs, config, key):
    """{round: median of the round's runs} for one figure."""
    rounds = {}
    for run in runs.get(config, []):
        if run.get(key) is not None:
            rounds.setdefault(run["round"], []).append(run[key])
    return {r: median(values) for r, values in rounds.items()}


def round_ratio_range(numerator, denominators):
    """Smallest and largest ratio numerator / sum(denominators) among the
    rounds that have every figure: the spread behind a ratio of medians."""
    ratios = []
    for r, value in numerator.items():
        parts = [d.get(r) for d in denominators]
        if None not in parts and sum(parts) > 0:
            ratios.append(value / sum(parts))
    return (min(ratios), max(ratios)) if ratios else None


def failures(runs):
    lines = []
    for config, items in sorted(runs.items()):
        bad = sum(1 for run in items if run.get("exit_code") != 0)
        left = sum(1 for run in items if run.get("left_behind"))
        if bad:
            lines.append(f"  {config}: {bad} of {len(items)} runs ended with a non-zero exit code")
        if left:
            lines.append(f"  {config}: {left} of {len(items)} runs left files in TEMP")
    return lines


def make_table(results):
    runs, packing, payloads = results["runs"], results["packing"], results["payloads"]
    t = Table()
    t.text(f"tavrin benchmark: {results['reps']} interleaved rounds, medians; {wine_version()}, warm server; "
           f"{cpu_name()}, {results.get('cores', '?')} cores")
    t.text(f"  load average (1 min) before the runs {results.get('load_before', '?')}, "
           f"after {results.get('load_after', '?')}: other work on the machine widens the spread")
    for name, summary in payloads.items():
        t.text(f"  payload {name}: {summary['files']} files in {summary['folders']} folders, up to "
               f"{summary['depth']} deep, {summary['bytes'] / 1e6:.1f} MB")
    targets = []

    cols = [PAYLOAD_TITLES[p] for p in ("p73", "psmall")]
    t.title("Start latency and whole run (ms; process creation to run_code entry / to exit)")
    t.row("", *cols)
    values = {}
    for payload in ("p73", "psmall"):
        v = values[payload] = {}
        v["start"] = figure(runs, f"launcher {payload}", "start_ms")
        v["whole"] = figure(runs, f"launcher {payload}", "whole_ms")
        v["decode"] = figure(runs, f"decode-default {payload}", "whole_ms")
        v["decode_max"] = figure(runs, f"decode-max {payload}", "whole_ms")
        v["write"] = figure(runs, f"write {payload}", "whole_ms")
        v["spawn"] = figure(runs, "spawn", "whole_ms")
        v["delete_shell"] = figure(runs, f"delete-shell {payload}", "whole_ms")
        v["delete_files"] = figure(runs, f"delete-files {payload}", "whole_ms")
        v["delete_tree"] = figure(runs, f"delete-tree {payload}", "whole_ms")
        parts = [v["decode"], v["write"], v["spawn"]]
        v["limit_start"] = sum(parts) if None not in parts else None
        v["limit_whole"] = (v["limit_start"] + v["delete_files"]
                            if v["limit_start"] is not None and v["delete_files"] is not None else None)
        v["limit_whole_shell"] = (v["limit_start"] + v["delete_shell"]
                                  if v["limit_start"] is not None and v["delete_shell"] is not None else None)
        v["caxa_start"] = figure(runs, f"caxa {payload}", "start_ms")
        v["caxa_whole"] = figure(runs, f"caxa {payload}", "whole_ms")
        v["fused"] = figure(runs, f"unpack {payload}", "whole_ms")
        v["unpack"] = figure(runs, f"launcher {payload}", "unpack_ms")
        v["child_start"] = figure(runs, f"launcher {payload}", "child_start_ms")
    rows = [
        ("launcher: start latency", "start"),
        ("  of it: parent start to child creation (unpack)", "unpack"),
        ("  of it: child creation to run_code", "child_start"),
        ("launcher: whole run", "whole"),
        ("stand-in: decode only (default frame, 128 KiB buffer)", "decode"),
        ("stand-in: write only (32 KiB chunks)", "write"),
        ("stand-in: self-spawn and wait", "spawn"),
        ("stand-in: delete, SHFileOperationW (the clean-up's former call)", "delete_shell"),
        ("stand-in: delete, file by file", "delete_files"),
        ("stand-in: delete, the launcher's tree delete", "delete_tree"),
        ("reference: decode and write fused in one loop", "fused"),
        ("limit for start: decode + write + spawn", "limit_start"),
        ("limit for whole run: + delete (file by file)", "limit_whole"),
        ("former limit for whole run: + delete (SHFileOperationW)", "limit_whole_shell"),
        ("peer (caxa), first run: start latency", "caxa_start"),
        ("peer (caxa), first run: whole run (no clean-up)", "caxa_whole"),
    ]
    for label, key in rows:
        t.row(label, *(fmt(values[p][key]) for p in ("p73", "psmall")))
    for payload in ("p73", "psmall"):
        v = values[payload]
        title = PAYLOAD_TITLES[payload]
        rounds = {name: per_round(runs, config, key) for name, config, key in (
            ("start", f"launcher {payload}", "start_ms"), ("whole", f"launcher {payload}", "whole_ms"),
            ("decode", f"decode-default {payload}", "whole_ms"), ("write", f"write {payload}", "whole_ms"),
            ("spawn", "spawn", "whole_ms"), ("delete", f"delete-files {payload}", "whole_ms"),
            ("caxa", f"caxa {payload}", "start_ms"))}
        limit = [rounds["decode"], rounds["write"], rounds["spawn"]]
        targets.append((f"{title}: start latency / limit for start", ratio(v["start"], v["limit_start"]), 1.10,
                        round_ratio_range(rounds["start"], limit)))
        targets.append((f"{title}: whole run / limit for whole run", ratio(v["whole"], v["limit_whole"]), 1.10,
                        round_ratio_range(rounds["whole"], limit + [rounds["delete"]])))
        targets.append((f"{title}: whole run / former limit (SHFileOperationW)",
                        ratio(v["whole"], v["limit_whole_shell"]), 1.10))
        targets.append((f"{title}: start latency / peer's first-run start", ratio(v["start"], v["caxa_start"]),
                        0.60, round_ratio_range(rounds["start"], [rounds["caxa"]])))

    t.title("Memory (MiB, peak working set)")
    t.row("", *cols)
    mem = {}
    for payload in ("p73", "psmall"):
        m = mem[payload] = {}
        m["parent"] = mib(figure(runs, f"launcher {payload}", "parent_peak"))
        m["parent_unpack"] = mib(figure(runs, f"launcher {payload}", "parent_peak_unpack"))
        m["child"] = mib(figure(runs, f"launcher {payload}", "child_peak"))
        m["decode"] = mib(figure(runs, f"decode-default {payload}", "peak"))
        m["decode_max"] = mib(figure(runs, f"decode-max {payload}", "peak"))
        m["window"] = mib(results["windows"][f"{payload} default"])
        m["window_max"] = mib(results["windows"][f"{payload} max"])
        m["delete_shell"] = mib(figure(runs, f"delete-shell {payload}", "peak"))
        m["delete_files"] = mib(figure(runs, f"delete-files {payload}", "peak"))
        m["delete_tree"] = mib(figure(runs, f"delete-tree {payload}", "peak"))
    for label, key in (("parent, whole run (polled every 10 ms)", "parent"),
                       ("parent, up to the child's start (read by the child)", "parent_unpack"),
                       ("child", "child"),
                       ("stand-in: decode only, default frame", "decode"),
                       ("frame window, default frame", "window"),
                       ("stand-in: decode only, --max frame", "decode_max"),
                       ("frame window, --max frame", "window_max"),
                       ("stand-in: delete, SHFileOperationW (shell32 loaded)", "delete_shell"),
                       ("stand-in: delete, file by file", "delete_files"),
                       ("stand-in: delete, the launcher's tree delete", "delete_tree")):
        t.row(label, *(fmt(mem[p][key]) for p in ("p73", "psmall")))
    for payload in ("p73", "psmall"):
        targets.append((f"{PAYLOAD_TITLES[payload]}: parent peak / decode stand-in peak",
                        ratio(mem[payload]["parent"], mem[payload]["decode"]), 1.10))

    t.title("Cached mode (ms; started without elevation, the kept tree below TEMP)")
    t.row("", *cols)
    cache = {}
    for payload in ("p73", "psmall"):
        cache[payload] = {
            "warm": figure(runs, f"launcher cached-warm {payload}", "start_ms"),
            "check": figure(runs, f"launcher cached-warm {payload}", "unpack_ms"),
            "warm_child": figure(runs, f"launcher cached-warm {payload}", "child_start_ms"),
            "warm_whole": figure(runs, f"launcher cached-warm {payload}", "whole_ms"),
            "first": figure(runs, f"launcher cached-first {payload}", "start_ms"),
            "default": values[payload]["start"],
        }
    for payload in ("p73", "psmall"):
        cache[payload]["default_child"] = values[payload]["child_start"]
    # With one process (a tree kept, no elevation) the launcher runs the
    # main module itself: "child creation" is then its own creation, and
    # the check lies inside the start. The child's start of the default
    # mode (the same work a child did: role, path, load) is the yardstick.
    for label, key in (("warm start latency (tree kept)", "warm"),
                       ("  of it: start to child creation (0: no child, one process)", "check"),
                       ("  of it: (child) creation to run_code", "warm_child"),
                       ("warm whole run", "warm_whole"),
                       ("first run start latency (tree built, renamed)", "first"),
                       ("default mode start latency", "default"),
                       ("default mode child creation to run_code", "default_child")):
        t.row(label, *(fmt(cache[p][key]) for p in ("p73", "psmall")))
    for payload, warm_target in (("p73", 0.25), ("psmall", 0.40)):
        title = PAYLOAD_TITLES[payload]
        targets.append((f"{title}: cached warm start / default start", ratio(cache[payload]["warm"],
                                                                            cache[payload]["default"]), warm_target))
        targets.append((f"{title}: cached warm start / a child's start", ratio(cache[payload]["warm"],
                                                                              cache[payload]["default_child"]), 1.20))
        targets.append((f"{title}: cached first run / default start", ratio(cache[payload]["first"],
                                                                           cache[payload]["default"]), 1.10))

    t.title("What loading shell32 costs a process (delete stand-in on a missing folder)")
    probe = {k: figure(runs, f"shell32 probe {k}", "whole_ms") for k in ("shell", "files")}
    probe_peak = {k: mib(figure(runs, f"shell32 probe {k}", "peak")) for k in ("shell", "files")}
    t.row("", "ms", "MiB")
    t.row("with SHFileOperationW (shell32 and what it loads)", fmt(probe["shell"]), fmt(probe_peak["shell"]))
    t.row("file by file (no shell32)", fmt(probe["files"]), fmt(probe_peak["files"]))
    t.row("difference", fmt(ratio_difference(probe["shell"], probe["files"])),
          fmt(ratio_difference(probe_peak["shell"], probe_peak["files"])))

    t.title("Child start (ms, child creation to run_code entry) against the payload's size")
    child = {p: figure(runs, f"launcher {p}", "child_start_ms") for p in ("child_1m", "child_300m")}
    child_peak = {p: mib(figure(runs, f"launcher {p}", "child_peak")) for p in ("child_1m", "child_300m")}
    t.row("", "1 MB", "300 MB")
    t.row("child start", fmt(child["child_1m"]), fmt(child["child_300m"]))
    t.row("child start, fastest run", *(fmt(min((r["child_start_ms"] for r in runs.get(f"launcher {p}", [])
                                                  if r.get("child_start_ms") is not None), default=None))
                                        for p in ("child_1m", "child_300m")))
    t.row("child peak working set (MiB)", fmt(child_peak["child_1m"]), fmt(child_peak["child_300m"]))
    t.row("parent's whole run", fmt(figure(runs, "launcher child_1m", "whole_ms")),
          fmt(figure(runs, "launcher child_300m", "whole_ms")))
    child_ratio = ratio(child["child_300m"], child["child_1m"])
    targets.append(("child start, 300 MB / 1 MB", child_ratio, 1.05))
    targets.append(("child peak working set, 300 MB / 1 MB", ratio(child_peak["child_300m"],
                                                                   child_peak["child_1m"]), 1.05))

    t.title("Window log: default frame against --max (level 19, window log 27, long-distance matching)")
    t.row("", *cols)
    t.row("decode only, default frame (ms)", *(fmt(values[p]["decode"]) for p in ("p73", "psmall")))
    t.row("decode only, --max frame (ms)", *(fmt(values[p]["decode_max"]) for p in ("p73", "psmall")))
    t.row("launcher start latency, default frame (ms)", fmt(values["p73"]["start"]), "")
    t.row("launcher start latency, --max frame (ms)", fmt(figure(runs, "launcher p73 max", "start_ms")), "")
    t.row("launcher parent peak, --max frame (MiB)",
          fmt(mib(figure(runs, "launcher p73 max", "parent_peak"))), "")
    for payload in ("p73", "psmall"):
        rows_ = packing[payload]["settings"]
        t.row(f"{PAYLOAD_TITLES[payload]}: frame --max / default",
              fmt(ratio(rows_["--max --threads 2"]["frame_bytes"], rows_["default"]["frame_bytes"]), 3), "")

    t.title("Packing (seconds on this machine's cores; ratio = record list / frame)")
    for payload in ("p73", "psmall"):
        info = packing[payload]
        t.text(f"  {PAYLOAD_TITLES[payload]}: record list {info['record_list_bytes']:,} bytes")
        t.row("setting", "time (s)", "frame bytes", "ratio", "window MiB")
        for label, row in info["settings"].items():
            t.row(label, fmt(row["seconds"], 2), f"{row['frame_bytes']:,}", fmt(row["ratio"], 3),
                  fmt(mib(row["window_bytes"]), 0))
        best = info["settings"]["--max --threads 2"]
        tool = info["settings"]["zstd -19 --long=27 -T2"]
        targets.append((f"{PAYLOAD_TITLES[payload]}: --max frame / zstd -19 --long=27 frame",
                        ratio(best["frame_bytes"], tool["frame_bytes"]), 1.01))
        targets.append((f"{PAYLOAD_TITLES[payload]}: --max time / zstd time (2 threads each)",
                        ratio(best["seconds"], tool["seconds"]), 1.00))

    t.title("An application that is a program (--exec): P73 with a small program in the main module's place")
    exec_start = figure(runs, "launcher p73 exec", "start_ms")
    default_start = values["p73"]["start"]
    spawn = values["p73"]["spawn"]
    exec_limit = default_start + spawn if default_start is not None and spawn is not None else None
    t.row("", "ms")
    t.row("--exec: start latency (to the program's entry)", fmt(exec_start))
    t.row("--exec: whole run", fmt(figure(runs, "launcher p73 exec", "whole_ms")))
    t.row("default mode: start latency (to run_code)", fmt(default_start))
    t.row("stand-in: self-spawn and wait (one more process start)", fmt(spawn))
    t.row("default start + self-spawn", fmt(exec_limit))
    targets.append(("P73 --exec: start latency / (default + self-spawn)", ratio(exec_start, exec_limit), 1.10,
                    round_ratio_range(per_round(runs, "launcher p73 exec", "start_ms"),
                                      [per_round(runs, "launcher p73", "start_ms"),
                                       per_round(runs, "spawn", "whole_ms")])))

    t.title("Closes in flight: serial and pooled unpack, with the scanner stand-in (a wait before each close)")
    t.text("  start latency (ms); pooled without the stand-in is the shipped launcher; ratio = pooled / serial")
    t.row("", "P73", "PSMALL", "P73 ratio", "PSMALL ratio")
    for mode, first in (("default start", ""), ("cached first run", "cached-first ")):
        for scan, label in (("", "no stand-in"), ("scan1", "1 ms a close"), ("scan3", "3 ms a close")):
            pooled_name = f"{first}{scan}".strip()
            serial_name = f"{first}serial{'-' + scan if scan else ''}"
            cells, ratios = [], []
            for payload in ("p73", "psmall"):
                pooled = figure(runs, f"launcher {pooled_name} {payload}".replace("  ", " "), "start_ms")
                serial = figure(runs, f"launcher {serial_name} {payload}", "start_ms")
                cells.append(f"{fmt(serial, 0)}/{fmt(pooled, 0)}")
                ratios.append(ratio(pooled, serial))
                limit = {"": 1.03, "scan1": 0.35, "scan3": 0.20 if payload == "psmall" else 0.60}[scan]
                if pooled is not None and serial is not None and (scan != "scan1" or payload == "psmall"):
                    rounds_pooled = per_round(runs, f"launcher {pooled_name} {payload}".replace("  ", " "), "start_ms")
                    rounds_serial = per_round(runs, f"launcher {serial_name} {payload}", "start_ms")
                    targets.append((f"{PAYLOAD_TITLES[payload]} {mode}, {label}: pooled / serial", ratio(pooled, serial),
                                    limit, round_ratio_range(rounds_pooled, [rounds_serial])))
            t.row(f"{mode}, {label} (serial/pooled)", *cells, *(fmt(r, 3) for r in ratios))
    t.text("  the pool's thread limit, PSMALL default start (ms): 32 (shipped) against 8 and 16")
    t.row("", "limit 8", "limit 16", "limit 32")
    for scan in ("scan3", "scan10"):
        t.row(f"{scan[4:]} ms a close", fmt(figure(runs, f"launcher {scan}-cap8 psmall", "start_ms"), 0),
              fmt(figure(runs, f"launcher {scan}-cap16 psmall", "start_ms"), 0),
              fmt(figure(runs, f"launcher {scan} psmall", "start_ms"), 0))

    t.title("A Node.js application (node.exe and a node_modules tree; ms, creation to exit)")
    bare = figure(runs, "node bare", "whole_ms")
    t.row("", "ms", "/ bare")
    for label, config in (("node.exe run from its folder", "node bare"), ("default mode", "node launcher"),
                          ("default mode, serial unpack", "node serial"), ("default mode, 3 ms a close", "node scan3"),
                          ("default mode, serial, 3 ms a close", "node serial-scan3"),
                          ("cached, first run", "node cached-first"),
                          ("cached, first run, serial unpack", "node cached-first serial"),
                          ("cached, first run, 3 ms a close", "node cached-first scan3"),
                          ("cached, first run, serial, 3 ms a close", "node cached-first serial-scan3"),
                          ("cached, warm start", "node cached-warm")):
        value = figure(runs, config, "whole_ms")
        t.row(label, fmt(value, 0), fmt(ratio(value, bare), 2))

    t.title("Deleting the tree on a pool (whole stand-in run, ms)")
    t.row("", *cols)
    for label, mode in (("file by file", "files"), ("the launcher's tree delete", "tree"),
                        ("files on 4 threads, then folders", "pool4"), ("files on 8 threads, then folders", "pool8")):
        t.row(label, *(fmt(figure(runs, f"delete-{mode} {p}", "whole_ms")) for p in ("p73", "psmall")))

    t.title("Targets (ratio of medians; rounds: the smallest and largest ratio within one round)")
    t.row("", "ratio", "target", "status", "rounds")
    for label, value, limit, *spread in targets:
        low_high = spread[0] if spread else None
        t.row(label, fmt(value, 3), f"<= {limit:.2f}", status(value, limit),
              f"{low_high[0]:.2f}-{low_high[1]:.2f}" if low_high else "")
    problems = failures(runs)
    if problems:
        t.title("Runs that went wrong")
        t.lines += problems
    return "\n".join(t.lines) + "\n"
