"""Running a program from a check: its output goes to a file, not a pipe,
because Wine's server inherits a pipe and holds it open for seconds after
the program has ended."""
import os, subprocess, tempfile


def run_to_file(cmd, timeout=None):
    """(exit status, standard output and error together as text)."""
    with tempfile.TemporaryFile(mode="w+", errors="replace") as out:
        status = subprocess.run(cmd, stdout=out, stderr=subprocess.STDOUT, timeout=timeout).returncode
        out.seek(0)
        return status, out.read()


def run_traced(cmd, timeout=240):
    """Runs the tester with @TRACE@ in its command replaced by a temporary
    trace file: (exit status, its output, the trace's lines, or None when
    it failed)."""
    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "trace.txt")
        status, said = run_to_file([trace if c == "@TRACE@" else c for c in cmd], timeout)
        if status != 0:
            return status, said, None
        with open(trace, encoding="utf-8") as f:
            return status, said, f.read().splitlines()


def listing(command, option):
    """The rows of a table the tester prints and exits (--list-flow,
    --list-defects, ...): the words of each line, comments left out."""
    status, said = run_to_file(command + [option], timeout=120)
    if status != 0:
        raise SystemExit(f"FAIL {option} exited with {status}: {said.strip()}")
    rows = []
    for line in said.replace("\r", "").splitlines():
        words = line.split("#")[0].split()
        if words:
            rows.append(words)
    return rows


class Checks:
    """Named checks of one script: each printed as it is made, the failures
    counted for the exit status."""

    def __init__(self):
        self.failures = []

    def __call__(self, ok, what):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            self.failures.append(what)
        return ok

    def status(self):
        print(f"{len(self.failures)} failed" if self.failures else "all passed")
        return 1 if self.failures else 0
