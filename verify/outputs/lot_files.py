"""What the output checks share: starting the tester with its output in
files (Wine's server holds an inherited pipe open after the program ends),
reading an output folder, and the few STDF records they look at."""
import os, struct, subprocess, tempfile

OWN_FOLDERS = ("tr6800-unfinished.", "tr6800-moving.")


class Run:
    """A tester process started in the background, its output in a file."""

    def __init__(self, cmd, env=None):
        self.out = tempfile.TemporaryFile(mode="w+", errors="replace")
        self.proc = subprocess.Popen(cmd, stdout=self.out, stderr=subprocess.STDOUT, env=env)

    def wait(self, timeout=120):
        status = self.proc.wait(timeout=timeout)
        self.out.seek(0)
        return status, self.out.read()


def run(cmd, env=None, timeout=120):
    return Run(cmd, env).wait(timeout)


def folder_files(folder):
    """{name: bytes} of the plain files, and the run folders left in it."""
    files, left = {}, []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if name.startswith(OWN_FOLDERS):
            left.append(name)
        elif os.path.isfile(path) and not name.startswith("."):
            with open(path, "rb") as f:
                files[name] = f.read()
        else:
            left.append(name)
    return files, left


def stdf_records(data):
    """[(type, sub, body)] of an STDF V4 file."""
    out, at = [], 0
    while at + 4 <= len(data):
        length, typ, sub = struct.unpack_from("<HBB", data, at)
        out.append((typ, sub, data[at + 4:at + 4 + length]))
        at += 4 + length
    return out


def part_count(data):
    return sum(1 for t, s, _ in stdf_records(data) if (t, s) == (5, 20))


def lot_exception(data):
    """EXC_DESC of the MRR, or None without an MRR."""
    for t, s, body in stdf_records(data):
        if (t, s) == (1, 20):
            at = 5  # FINISH_T, DISP_COD
            for _ in range(2):  # USR_DESC, then EXC_DESC
                n = body[at] if at < len(body) else 0
                text = body[at + 1:at + 1 + n].decode("latin-1")
                at += 1 + n
            return text
    return None
