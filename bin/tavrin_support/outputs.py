"""Outputs that are never half-written, and child tools that do not outlive
an interrupted command.

An output is written to a temporary file beside its final path (same
folder, so same file system), flushed to disk and renamed over the final
path. Until then the previous output stays as it was; on any failure, and
on SIGINT, SIGTERM or SIGHUP, the temporary file is removed.
"""
import contextlib
import os
import signal
import subprocess
import tempfile

CLEAN_UP_SIGNALS = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}


class Interrupted(BaseException):
    """Raised in the main thread by SIGINT, SIGTERM or SIGHUP, so that every
    `finally` runs; the command then ends with 128 + the signal number."""

    def __init__(self, signal_number):
        super().__init__(signal_number)
        self.signal_number = signal_number


def _raise_interrupted(signal_number, _frame):
    raise Interrupted(signal_number)


def end_cleanly_on_signals():
    for signal_number in CLEAN_UP_SIGNALS:
        signal.signal(signal_number, _raise_interrupted)


@contextlib.contextmanager
def signals_deferred():
    """Holds SIGINT, SIGTERM and SIGHUP back for the duration, e.g. while a
    temporary file is created and recorded for removal, so that none comes
    in between."""
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, CLEAN_UP_SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)


def exit_status_for(interrupted):
    return 128 + interrupted.signal_number


def temporary_path_beside(final_path):
    """Creates an empty, unique temporary file in the final path's folder and
    returns its path. The name starts with a dot and the final name."""
    folder, name = os.path.split(final_path)
    fd, path = tempfile.mkstemp(prefix=f".{name}.", suffix=".tmp", dir=folder or ".")
    os.close(fd)
    return path


def remove_quietly(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def commit_output(temporary_path, final_path, mode=0o755):
    """Flushes the finished temporary file to disk and renames it over the
    final path; the folder is flushed too, so that the rename lasts."""
    os.chmod(temporary_path, mode & ~_umask())
    with open(temporary_path, "rb+") as f:
        os.fsync(f.fileno())
    os.replace(temporary_path, final_path)
    folder = os.open(os.path.dirname(final_path) or ".", os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(folder)
    finally:
        os.close(folder)


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def run_tool(command, cwd=None, capture=True, capture_errors=True):
    """Runs a child tool and returns (exit status, its output). `capture`
    takes its standard output, `capture_errors` its standard error too (into
    the same text); what is not captured goes where this command's goes.
    When this command is interrupted meanwhile, the child is asked to end
    (SIGTERM) and waited for before the interruption goes on, so that it
    writes nothing after the caller's clean-up."""
    child = subprocess.Popen(command, cwd=cwd, text=True,
                             stdout=subprocess.PIPE if capture else None,
                             stderr=subprocess.STDOUT if capture and capture_errors else None)
    try:
        output, _ = child.communicate()
    except BaseException:
        child.terminate()
        child.wait()
        raise
    return child.returncode, output or ""
