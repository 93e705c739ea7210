#!/usr/bin/env python3
"""Measures the real program against a simulated PLC with a large program, on an
X display (Xvfb), driven through X input like a user:

- time from pressing Connect to the tree shown, and the program's peak memory;
- frame time while idle and while scrolling the open tree (from the UI layer's
  frame log, KORVEL_UI_FRAME_LOG);
- CPU use while idle with 20 watched tags.

Usage: program_measure.py PROGRAM [BLOCKS TAGS]   (default 500 blocks, 100000 tags)
Prints one line per figure."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from driver import ROOT, Program, Sim, bright  # noqa: E402

FIRST_ARROW = (14, 111)
ROW_PITCH = 28.7
TREE_ROWS = (0, 100, 600, 700)
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def peak_memory_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def frames_between(log_path, start_ns, end_ns):
    """(busy ms, drawn) of each frame in the interval."""
    with open(log_path) as f:
        rows = [tuple(map(int, line.split())) for line in f if line.strip()]
    return [(busy / 1e6, drawn == 1) for at, busy, drawn in rows if start_ns <= at <= end_ns]


def summary(frames):
    frames = sorted(frames)
    p95 = frames[min(len(frames) - 1, int(len(frames) * 0.95))]
    return f"median {statistics.median(frames):.2f} ms, 95th percentile {p95:.2f} ms, max {frames[-1]:.2f} ms"


def describe(name, frames):
    """All frames, and apart the ones drawn (the others were left on screen unchanged)."""
    if not frames:
        print(f"{name}: no frames")
        return
    drawn = [busy for busy, was_drawn in frames if was_drawn]
    line = f"{name}: {len(frames)} frames, {summary([busy for busy, _ in frames])}; {len(drawn)} drawn"
    print(line + (f", {summary(drawn)}" if drawn else ""))


def main():
    program_path = sys.argv[1]
    blocks, tags = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) > 3 else (500, 100000)
    work = tempfile.mkdtemp()
    scale = os.path.join(work, "scale.json")
    subprocess.run([sys.executable, os.path.join(ROOT, "tools/plcsim/programs/generate.py"), "--blocks",
                    str(blocks), "--tags", str(tags), "-o", scale], check=True)
    sim = Sim(work, scale)
    frame_log = os.path.join(work, "frames.log")
    program = Program(program_path, work, dict(os.environ, KORVEL_UI_FRAME_LOG=frame_log), work)
    try:
        time.sleep(1)
        pressed = program.connect_to(sim.host, sim.port)
        shown = program.wait_for("tree", lambda v: v.count(TREE_ROWS, bright) > 2000, 120)
        elapsed = time.monotonic() - pressed
        print(f"{blocks} blocks, {tags} tags: Connect to tree shown {elapsed:.2f} s "
              f"(screenshot polling, about 0.3 s resolution)")
        print(f"peak memory (VmHWM) {peak_memory_mib(program.process.pid):.1f} MiB")
        del shown

        start = time.monotonic_ns()
        time.sleep(5)
        describe("frame time idle, tree collapsed", frames_between(frame_log, start, time.monotonic_ns()))

        program.click(*FIRST_ARROW)
        for row in range(1, 21):
            program.click(130, int(111 + ROW_PITCH * row))
        time.sleep(2)
        pid = program.process.pid
        before, start = cpu_seconds(pid), time.monotonic()
        start_ns = time.monotonic_ns()
        time.sleep(10)
        cpu = (cpu_seconds(pid) - before) / (time.monotonic() - start)
        print(f"CPU while idle with 20 watched tags: {cpu * 100:.1f} % of one core")
        describe("frame time idle, 20 watched tags", frames_between(frame_log, start_ns, time.monotonic_ns()))

        subprocess.run(["xdotool", "mousemove", "--window", program.window, "300", "400"], check=True)
        start_ns = time.monotonic_ns()
        for _ in range(40):
            subprocess.run(["xdotool", "click", "5"], check=True)
            time.sleep(0.05)
        describe("frame time while scrolling the open tree",
                 frames_between(frame_log, start_ns, time.monotonic_ns()))
        print(f"peak memory at the end (VmHWM) {peak_memory_mib(pid):.1f} MiB")
    finally:
        program.process.terminate()
        program.process.wait(30)
        sim.stop()


if __name__ == "__main__":
    main()
