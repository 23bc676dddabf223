"""Runs the benchmark's programs through the Windows driver and turns the
mark files into times (ms) and memory figures (MiB)."""
import os
import shutil
import statistics
import subprocess

TICKS_PER_MS = 10_000  # FILETIME ticks are 100 ns


def windows_path(path):
    """The path under Wine's Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read_marks(path):
    marks = {}
    if os.path.exists(path):
        with open(path, encoding="ascii") as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                if key:
                    marks[key] = int(value)
    return marks


class Runner:
    def __init__(self, driver, work):
        self.driver = driver
        self.work = work
        self.count = 0
        os.makedirs(work, exist_ok=True)
        self.log = open(os.path.join(work, "wine-output.log"), "ab")

    def run(self, program, arguments=(), temp=None, limited=False):
        """Runs program under the driver (limited: with the user's token
        without elevation); returns its marks."""
        self.count += 1
        mark = os.path.join(self.work, f"marks-{self.count}.txt")
        if os.path.exists(mark):
            os.remove(mark)
        command = ["wine", self.driver] + (["--limited"] if limited else []) + ["--mark", windows_path(mark)]
        if temp is not None:
            command += ["--temp", windows_path(temp)]
        command += ["--", windows_path(program), *arguments]
        self.log.write(f"--- run {self.count}: {' '.join(command)}\n".encode())
        self.log.flush()
        subprocess.run(command, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log, check=False)
        marks = read_marks(mark)
        if "exit_code" not in marks:
            raise SystemExit(f"bench: the driver did not run {program}; see {self.log.name}")
        os.remove(mark)
        return marks

    def fresh_folder(self, name):
        folder = os.path.join(self.work, name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        return folder


def elapsed_ms(marks, start_key, end_key):
    if not marks.get(start_key) or not marks.get(end_key):
        return None
    return (marks[end_key] - marks[start_key]) / TICKS_PER_MS


def whole_run_ms(marks):
    return elapsed_ms(marks, "created", "exited")


def mib(value):
    return None if not value else value / (1024 * 1024)


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None
