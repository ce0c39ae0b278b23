#!/usr/bin/env python3
"""Writes the two dense logs the evidence tools' memory is measured on (never committed):

  dense.txt      repeated demo runs (spkhost -v's console, as a user pastes it), each run a
                 process of its own with its own pid and clock, about 500 MB (13,500 starts)
  one_start.txt  one module start whose process runs about 24,000 health passes, each woken by
                 a playback start and ended by its stop

  bench/dense_logs.py SPKHOST OUTDIR [--mb N] [--passes N]

Both are made from one real run of the module each, repeated with the clock moved on, so that
they take seconds to write instead of hours to run. Measure them with, for example:

  /usr/bin/time -f '%e s %M KB' spkhost logcat OUTDIR/dense.txt --timeline /tmp/t.json
"""
import datetime
import os
import re
import subprocess
import sys
import tempfile

STAMP = re.compile(r"^(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d\d\d)( +)(\d+)( +)(\d+)(.*)$", re.S)

PASS_SCENARIO = """card amps 4
card type cs35l41
card firmware off
host calfile {cal}
init "SpeakerNum=4,Rotation"
wait-ready
backend-start 1
wait-pass
backend-stop 1
rotation 90
backend-start 1
wait-pass
backend-stop 1
rotation 0
backend-start 1
wait-pass
backend-stop 1
rotation 90
backend-start 1
wait-pass
backend-stop 1
deinit
"""


def run(spkhost, scenario, cwd):
    out = subprocess.run([spkhost, "-v", scenario], cwd=cwd, capture_output=True, text=True)
    return out.stdout.splitlines(keepends=True)


def parse(line):
    m = STAMP.match(line)
    if not m:
        return None
    mo, d, h, mi, s, ms = (int(m.group(i)) for i in range(1, 7))
    t = datetime.datetime(2027, mo, d, h, mi, s, ms * 1000)
    return t, m


def shifted(line, by, pid_map):
    p = parse(line)
    if p is None:
        return line
    t, m = p
    t += by
    pid, tid = int(m.group(8)), int(m.group(10))
    return "%s%s%s%s%s%s" % (
        t.strftime("%m-%d %H:%M:%S.") + "%03d" % (t.microsecond // 1000), m.group(7),
        pid_map(pid), m.group(9), pid_map(tid), m.group(11))


def span(lines):
    times = [p[0] for p in map(parse, lines) if p]
    return times[0], times[-1]


def dense(spkhost, root, out_path, mb):
    lines = run(spkhost, os.path.join(root, "data", "demo.scn"), root)
    first, last = span(lines)
    run_len = last - first + datetime.timedelta(seconds=1)
    size = sum(len(l) for l in lines)
    runs = max(1, mb * 1000000 // size)
    with open(out_path, "w") as f:
        for k in range(runs):
            # Each run a new process: pids and tids move on by the run's number, as a HAL
            # restarted by init gets new ones.
            base = 1000 + (k * 7) % 60000
            lowest = min(int(p[1].group(8)) for p in map(parse, lines) if p)
            f.write("".join(shifted(l, run_len * k, lambda n: base + n - lowest) for l in lines))
    return runs


def one_start(spkhost, root, out_path, passes):
    with tempfile.TemporaryDirectory() as tmp:
        scn = os.path.join(tmp, "passes.scn")
        with open(scn, "w") as f:
            f.write(PASS_SCENARIO.format(cal=os.path.join(root, "data", "speaker_4amp.cal")))
        lines = run(spkhost, scn, root)
    # The repeated block: from the second playback start's command to the fourth's, two passes
    # whose rotations (0, then 90) each change it, as the module logs them only when they do.
    starts = [i for i, l in enumerate(lines) if l.startswith("## ") and "backend-start 1" in l]
    if len(starts) < 4:
        sys.exit("dense_logs.py: the pass scenario did not run (is %s the build's spkhost?)" %
                 spkhost)
    head, block, tail = lines[:starts[1]], lines[starts[1]:starts[3]], lines[starts[3]:]
    b0, _ = span(block)
    t0, _ = span(tail)
    step = t0 - b0
    same = lambda n: n
    repeats = max(1, passes // 2)
    with open(out_path, "w") as f:
        f.write("".join(head))
        for k in range(repeats):
            f.write("".join(shifted(l, step * k, same) for l in block))
        f.write("".join(shifted(l, step * (repeats - 1), same) for l in tail))
    return 2 * repeats + 2


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        sys.exit(__doc__)
    spkhost, outdir = os.path.abspath(args[0]), args[1]
    mb, passes = 500, 24000
    for i, a in enumerate(args):
        if a == "--mb":
            mb = int(args[i + 1])
        if a == "--passes":
            passes = int(args[i + 1])
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    os.makedirs(outdir, exist_ok=True)
    n = dense(spkhost, root, os.path.join(outdir, "dense.txt"), mb)
    print("dense.txt: %d demo runs" % n)
    n = one_start(spkhost, root, os.path.join(outdir, "one_start.txt"), passes)
    print("one_start.txt: one start, %d health passes" % n)


if __name__ == "__main__":
    main()
