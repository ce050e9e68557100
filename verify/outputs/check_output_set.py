#!/usr/bin/env python3
"""The outputs land as a set: after any failure or kill the output folder
holds the earlier set whole or the new set whole, and at most one of the
run's own folders, which the next run clears.
  - killed (SIGKILL) at random moments of a run, and of `report`: every
    file is the earlier set's or every file the new set's; a run killed
    while its whole set was being renamed into place leaves the rest in
    its moving folder, and the next run puts it in place first;
  - a full disk (a small tmpfs): the run fails with one line, the earlier
    set stays whole, nothing else is left;
  - two runs into one folder at once: one of them refuses with one line
    and exit 3, the other writes its set.
A full-disk case that cannot mount a tmpfs (not root) is skipped, saying so.

usage: check_output_set.py [--kills N] [--pairs N] [--no-disk] --program P -- TESTER..."""
import argparse, os, random, shutil, subprocess, sys, tempfile, time

from lot_files import Run, folder_files, run
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tester_run import Checks  # noqa: E402

SKIPPED = 77
SMALL = ["--diameter", "30", "--start-time", "1700000000", "--jobs", "1"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kills", type=int, default=12)
    ap.add_argument("--pairs", type=int, default=3)
    ap.add_argument("--no-disk", action="store_true")
    ap.add_argument("--program", required=True)
    ap.add_argument("tester", nargs="+")
    a = ap.parse_args()
    rng = random.Random(17)
    check, skipped = Checks(), False

    with tempfile.TemporaryDirectory() as tmp:
        def lot(seed, out, *more):
            return a.tester + SMALL + ["--seed", str(seed), "--out", out] + list(more) + [a.program]

        def reference(cmd):
            status, said = run(cmd)
            return status, said

        # The earlier set (seed 1) and the new one (seed 2), each made whole.
        sets = {}
        for seed in (1, 2):
            out = os.path.join(tmp, f"set{seed}")
            status, said = run(lot(seed, out, "--wafers", "2"))
            check(status == 0, f"seed {seed} runs: exit {status}")
            sets[seed] = folder_files(out)[0]
        earlier, new = sets[1], sets[2]
        check(all(earlier[n] != new[n] for n in earlier if n.endswith((".stdf", ".csv", ".txt"))),
              "the two sets differ in every datalog")

        def put_back(folder, files):
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            for name, data in files.items():
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)

        def whole_after_kill(folder, what, old, fresh):
            files, left = folder_files(folder)
            moving = [n for n in left if n.startswith("tr6800-moving.")]
            if moving:
                # Killed among the renames: the moving folder holds the rest.
                rest = folder_files(os.path.join(folder, moving[0]))[0]
                ok = len(left) == 1 and {**files, **rest} == fresh
            else:
                ok = len(left) <= 1 and all(n.startswith("tr6800-unfinished.") for n in left) and \
                    (files == old or files == fresh)
            state = "moving" if moving else "new" if files == fresh else "earlier" if files == old else "MIXED"
            return ok, state, left

        # Kills at random moments of a run, and of `report`.
        start = time.time()
        run(lot(2, os.path.join(tmp, "timing"), "--wafers", "2"))
        took = time.time() - start
        folder = os.path.join(tmp, "out")
        states = []
        for k in range(a.kills):
            put_back(folder, earlier)
            r = Run(lot(2, folder, "--wafers", "2"))
            time.sleep(rng.uniform(0, 1.2 * took))
            r.proc.kill()
            r.wait()
            ok, state, left = whole_after_kill(folder, "run", earlier, new)
            states.append(state)
            check(ok, f"run killed at a random moment ({k + 1}): {state} set, {left}")
            status, _ = run(lot(2, folder, "--wafers", "2"))
            files, left = folder_files(folder)
            check(status == 0 and files == new and not left, f"the next run clears what it left: {left}")
        print(f"     kills left: " + ", ".join(f"{s} {states.count(s)}" for s in sorted(set(states))))

        stdf1, stdf2 = (os.path.join(tmp, f"set{s}", "LOT1.stdf") for s in (1, 2))
        views = {}
        for s, path in ((1, stdf1), (2, stdf2)):
            out = os.path.join(tmp, f"view{s}")
            run(a.tester + ["report", path, "--out", out])
            views[s] = folder_files(out)[0]
        start = time.time()
        run(a.tester + ["report", stdf2, "--out", os.path.join(tmp, "timing-report")])
        took = time.time() - start
        for k in range(max(1, a.kills // 3)):
            put_back(folder, views[1])
            r = Run(a.tester + ["report", stdf2, "--out", folder])
            time.sleep(rng.uniform(0, 1.2 * took))
            r.proc.kill()
            r.wait()
            ok, state, left = whole_after_kill(folder, "report", views[1], views[2])
            check(ok, f"report killed at a random moment ({k + 1}): {state} set, {left}")

        # Two runs at once into one folder: the second refuses.
        for k in range(a.pairs):
            put_back(folder, earlier)
            slow = lot(2, folder, "--wafers", "1", "--diameter", "20", "--real-time")
            first = Run(slow)
            time.sleep(0.3)
            second = Run(lot(1, folder, "--wafers", "2"))
            s2, said2 = second.wait()
            s1, said1 = first.wait()
            lines = [l for l in said2.replace("\r", "").splitlines() if l.startswith("tr6800:")]
            check(s2 == 3 and len(lines) == 1 and "in use by another run" in lines[0],
                  f"a second run at once refuses with one line, exit 3: exit {s2} {lines}")
            files, left = folder_files(folder)
            check(s1 == 0 and not left and files.get("LOT1.stdf") not in (None, earlier["LOT1.stdf"]),
                  f"the first run writes its set: exit {s1}, {left}")

        # A full disk: the earlier set stays whole.
        if not a.no_disk:
            disk = os.path.join(tmp, "disk")
            os.makedirs(disk)
            size = sum(len(v) for v in earlier.values()) * 3 // 2
            mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", disk],
                                     capture_output=True, text=True)
            if mounted.returncode != 0:
                print(f"skip full disk: cannot mount a tmpfs ({mounted.stderr.strip() or 'not permitted'})")
                skipped = True
            else:
                try:
                    out = os.path.join(disk, "out")
                    status, _ = run(lot(1, out, "--wafers", "2"))
                    check(status == 0 and folder_files(out)[0] == earlier, "the earlier set fits the disk")
                    status, said = run(lot(2, out, "--wafers", "6"))
                    lines = [l for l in said.replace("\r", "").splitlines() if l.startswith("tr6800:")]
                    files, left = folder_files(out)
                    check(status == 1 and len(lines) == 1 and "space" in lines[0].lower() and files == earlier
                          and not left,
                          f"a full disk: exit {status}, one line, the earlier set whole, nothing left: {lines} {left}")
                finally:
                    subprocess.run(["umount", disk])

    if check.status():
        return 1
    return SKIPPED if skipped else 0


if __name__ == "__main__":
    sys.exit(main())
