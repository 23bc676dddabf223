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

    def run(self, program, arguments=(), temp=None, limited=False, prepare=None):
        """Runs program under the driver (limited: with the user's token
        without elevation; temp: an empty folder for TEMP; prepare: called
        before the run); returns its marks."""
        self.count += 1
        mark = os.path.join(self.work, f"marks-{self.count}.txt")
        command = ["wine", self.driver] + (["--limited"] if limited else []) + ["--mark", windows_path(mark)]
        if temp is not None:
            command += ["--temp", windows_path(temp)]
        command += ["--", windows_path(program), *arguments]
        # A driver that wrote no marks never measured the program (the
        # program's own failures are marks: its exit code). Once a driver
        # under Wine ended with no output and no marks at all; such a run
        # is made again from the same state (TEMP emptied, prepare called
        # again), twice at most, and the log says so.
        for attempt in range(3):
            if os.path.exists(mark):
                os.remove(mark)
            if attempt and temp is not None:
                shutil.rmtree(temp, ignore_errors=True)
                os.makedirs(temp)
            if prepare is not None:
                prepare()
            self.log.write(f"--- run {self.count}: {' '.join(command)}\n".encode())
            self.log.flush()
            done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log, check=False)
            marks = read_marks(mark)
            if "exit_code" in marks:
                break
            self.log.write(f"--- run {self.count}: the driver ended with {done.returncode} and no marks\n".encode())
        else:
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
