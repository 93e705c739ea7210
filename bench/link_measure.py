#!/usr/bin/env python3
"""Measures the real program when its PLC turns slow or fails, on an X display (Xvfb),
driven through X input like a user, against the simulated PLC of this tree (its fault
switches are set on the open connection through its control channel):

- the longest frame while Disconnect is pressed during a read that the PLC answers in
  9 s (from the UI layer's frame log, KORVEL_UI_FRAME_LOG);
- the time from closing the window to the end of the process during a slow load of
  100,000 tags (every listing answered 9 s late; the load is two listings, then the
  tree is built from them);
- read requests per refresh with seven watched tags, one of which fails on every read;
- read requests per refresh with 100 watched tags of which 0, 1 or all 100 fail;
- the time from closing the window to the end of the process after three presses of
  Connect against a PLC that never answers (each connect's time-out is 10 s);
- close-phases: the time from closing the window to the end of the process, and the
  requests that reached the PLC after the close, with the close in each phase of a slow
  PLC: connecting (every reply 8 s late), loading (a 500-block, 100,000-tag program
  whose listings and type reads are each answered 1 s late) and reading (a watched read
  answered 9 s late);
- disconnect-load: Disconnect pressed 3 s into that slow load: when the spinner goes,
  the requests that reach the PLC in the second after the press, whether the tree area
  or the log shows an error, and how long a Connect pressed right after takes to show
  CONNECTING.

Usage: link_measure.py PROGRAM CLOSE_WINDOW [disconnect] [close] [failing] [hundred] [queued]
                       [close-phases] [disconnect-load]
(CLOSE_WINDOW: the build's tests/e2e/close_window). Prints one line per figure. Any
build of the program can be measured with it."""
import json
import os
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from driver import ROOT, TOP_BAR_CONNECT, Program, Sim, bright, near  # noqa: E402
from program_measure import frames_between  # noqa: E402

CLOSE_WINDOW = None
STATUS_LINE = (718, 4, 300, 22)
RED = (255, 50, 50)
GREEN = (50, 200, 50)
TREE = (0, 80, 600, 720)
FIRST_ARROW, SECOND_ARROW = (14, 111), (34, 140)
ROW_PITCH = 28.7
# The seven members of Motors.Conveyor, below its own row.
CONVEYOR_MEMBERS = [(130, int(140 + ROW_PITCH * row)) for row in range(1, 8)]
UPDATE_URL = "https://127.0.0.1:1/version-file.json"


def control(sim, line):
    with socket.create_connection((sim.control[0], int(sim.control[1])), timeout=5) as channel:
        channel.sendall(line.encode() + b"\n")
        return json.loads(channel.makefile().readline())


def start(program_path, work, sim, env=None):
    program = Program(program_path, work, dict(os.environ, QELM_PLEXA_UPDATE_URL=UPDATE_URL, **(env or {})), work)
    time.sleep(1)
    program.connect_to(sim.host, sim.port)
    return program


def watch_conveyor(program):
    program.wait_for("tree", lambda v: v.count(TREE, bright) > 200, 30)
    program.click(*FIRST_ARROW)
    program.click(*SECOND_ARROW)
    for row in CONVEYOR_MEMBERS:
        program.click(*row)


def end(program):
    if program.process.poll() is None:
        program.process.kill()
        program.process.wait(10)


def disconnect_during_slow_read(program_path):
    work = tempfile.mkdtemp()
    sim = Sim(work)
    frame_log = os.path.join(work, "frames.log")
    program = start(program_path, work, sim, {"KORVEL_UI_FRAME_LOG": frame_log})
    try:
        watch_conveyor(program)
        time.sleep(2)
        control(sim, 'faults {"delay_ms": 9000}')
        control(sim, "reset")
        deadline = time.monotonic() + 5
        while control(sim, "counters").get("GetMultiVariables", 0) == 0 and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.5)
        start_ns = time.monotonic_ns()
        pressed = time.monotonic()
        program.click(*TOP_BAR_CONNECT)
        shown = program.wait_for("disconnected", lambda v: v.count(STATUS_LINE, near(RED)) > 30, 30)
        red_after = time.monotonic() - pressed
        del shown
        time.sleep(10)
        frames = frames_between(frame_log, start_ns, time.monotonic_ns())
        longest = max(busy for busy, _ in frames) if frames else float("nan")
        print(f"Disconnect during a 9 s read: longest frame {longest:.1f} ms over {len(frames)} frames; "
              f"DISCONNECTED shown {red_after:.2f} s after the click (screenshot polling, about 0.3 s resolution)")
    finally:
        end(program)
        sim.stop()


def close_during_slow_load(program_path):
    work = tempfile.mkdtemp()
    scale = os.path.join(work, "scale.json")
    subprocess.run([sys.executable, os.path.join(ROOT, "tools/plcsim/programs/generate.py"), "--blocks", "500",
                    "--tags", "100000", "-o", scale], check=True)
    sim = Sim(work, scale)
    # The connect asks for no listing: it is as quick as ever.
    control(sim, 'faults {"rules": [{"action": "delay", "when": "Explore", "delay_ms": 9000, "count": 0}]}')
    program = start(program_path, work, sim)
    try:
        program.wait_for("connected", lambda v: v.count(STATUS_LINE, near(GREEN)) > 30, 30)
        time.sleep(3)
        loaded = control(sim, "counters").get("Explore", 0)
        closed = time.monotonic()
        subprocess.run([CLOSE_WINDOW, program.window], check=True)
        try:
            status = program.process.wait(180)
            took = f"{time.monotonic() - closed:.2f} s, exit status {status}"
        except subprocess.TimeoutExpired:
            took = "more than 180 s"
        print(f"close 3 s into a slow 100,000-tag load ({loaded} listing(s) asked for): exit after {took}")
    finally:
        end(program)
        sim.stop()


def failing_tag_requests(program_path):
    work = tempfile.mkdtemp()
    with open(os.path.join(ROOT, "tools/plcsim/programs/demo.json")) as f:
        demo = json.load(f)
    for member in demo["types"]["Motor"]["members"]:
        if member["name"] == "Fault":
            member["read_error"] = True
    path = os.path.join(work, "failing.json")
    with open(path, "w") as f:
        json.dump(demo, f)
    sim = Sim(work, path)
    program = start(program_path, work, sim)
    try:
        watch_conveyor(program)
        time.sleep(3)
        control(sim, "reset")
        time.sleep(10)
        items = control(sim, "items GetMultiVariables")
        print(f"seven watched tags, one failing: {len(items)} read requests in 10 s "
              f"(requests' item counts: {items[:12]}...)")
    finally:
        end(program)
        sim.stop()


def hundred_watched_program(work, failing_member=None):
    """Ten blocks B0..B9 of ten INTs T0..T9 each (100 tags), a read limit of 20; the member
    named "B<b>.T<t>" in failing_member fails on every read."""
    blocks = []
    for b in range(10):
        members = [{"name": f"T{t}", "type": "Int", "value": 10 * b + t} for t in range(10)]
        for t, member in enumerate(members):
            if f"B{b}.T{t}" == failing_member:
                member["read_error"] = True
        blocks.append({"number": b + 1, "name": f"B{b}", "members": members})
    path = os.path.join(work, "hundred.json")
    with open(path, "w") as f:
        json.dump({"identification": "1;HUNDRED ;V1", "limits": {"max_read": 20, "max_write": 20},
                   "datablocks": blocks}, f)
    return path


def watch_hundred(program):
    """Opens each block in turn, clicks its ten tags and closes it again."""
    program.wait_for("tree", lambda v: v.count(TREE, bright) > 100, 30)
    for b in range(10):
        block_row = int(FIRST_ARROW[1] + ROW_PITCH * b)
        program.click(FIRST_ARROW[0], block_row)
        for t in range(10):
            program.click(85, int(FIRST_ARROW[1] + ROW_PITCH * (b + 1 + t)))
        program.click(FIRST_ARROW[0], block_row)


def hundred_watched_requests(program_path):
    """Read requests per refresh with 0, 1 and 100 of 100 watched tags failing (the 100
    fail from the moment the list is complete on, as after a change of the PLC's
    program), counted by the simulated PLC over the 10 s after the list is complete."""
    cases = (("0 of 100 failing", None, None),
             ("1 of 100 failing", "B4.T7", None),
             ("100 of 100 failing", None,
              '{"rules": [{"action": "error_items", "when": "GetMultiVariables", "items": "all", "count": 0}]}'))
    for name, failing_member, faults in cases:
        work = tempfile.mkdtemp()
        sim = Sim(work, hundred_watched_program(work, failing_member))
        program = start(program_path, work, sim)
        try:
            watch_hundred(program)
            time.sleep(2)
            if faults:
                control(sim, "faults " + faults)
            control(sim, "reset")
            time.sleep(10)
            items = control(sim, "items GetMultiVariables")
            # A refresh starts once a second: ten of them in the window.
            print(f"{name}: {len(items)} read requests in 10 s, {len(items) / 10:.1f} per refresh "
                  f"(first requests' item counts: {items[:14]})")
        finally:
            end(program)
            sim.stop()


def close_behind_queued_connects(program_path):
    work = tempfile.mkdtemp()
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    program = Program(program_path, work, dict(os.environ, QELM_PLEXA_UPDATE_URL=UPDATE_URL), work)
    try:
        time.sleep(1)
        program.connect_to("127.0.0.1", listener.getsockname()[1])
        for _ in range(2):
            program.click(*TOP_BAR_CONNECT)
        time.sleep(1)
        closed = time.monotonic()
        subprocess.run([CLOSE_WINDOW, program.window], check=True)
        status = program.process.wait(120)
        print(f"close behind three connects to a silent PLC: exit after {time.monotonic() - closed:.2f} s, "
              f"exit status {status}")
    finally:
        end(program)
        listener.close()


SLOW_LOAD = ('{"max_read": 20, "rules": [{"action": "delay", "when": "Explore", "delay_ms": 1000, "count": 0}, '
             '{"action": "delay", "when": "GetMultiVariables", "nth": 2, "delay_ms": 1000, "count": 0}]}')
YELLOW = (255, 200, 0)
# Around the spinner, in the middle of the tree view.
SPINNER = (250, 375, 100, 100)


def spinner_shown(view):
    return view.count(SPINNER, lambda r, g, b: r + g + b > 200) > 20


def requests(sim):
    """Requests the simulated PLC has received so far, of every kind."""
    return sum(n for name, n in control(sim, "counters").items() if name != "connections")


def scale_sim(work, faults):
    scale = os.path.join(work, "scale.json")
    subprocess.run([sys.executable, os.path.join(ROOT, "tools/plcsim/programs/generate.py"), "--blocks", "500",
                    "--tags", "100000", "-o", scale], check=True)
    sim = Sim(work, scale)
    control(sim, "faults " + faults)
    return sim


def close_and_time(program, sim):
    """Closes the window; the seconds until the process ended (None beyond 120 s) and
    the requests that reached the PLC from the close until 1.5 s after the end."""
    before = requests(sim)
    closed = time.monotonic()
    subprocess.run([CLOSE_WINDOW, program.window], check=True)
    try:
        program.process.wait(120)
        took = time.monotonic() - closed
    except subprocess.TimeoutExpired:
        took = None
    time.sleep(1.5)
    return took, requests(sim) - before


def close_in_phase(program_path, phase):
    work = tempfile.mkdtemp()
    if phase == "loading":
        sim = scale_sim(work, SLOW_LOAD)
    else:
        sim = Sim(work)
    if phase == "connecting":
        control(sim, 'faults {"delay_ms": 8000}')
    program = start(program_path, work, sim)
    try:
        if phase == "connecting":
            program.wait_for("connecting", lambda v: v.count(STATUS_LINE, near(YELLOW)) > 30, 10)
            time.sleep(1)
        elif phase == "loading":
            program.wait_for("connected", lambda v: v.count(STATUS_LINE, near(GREEN)) > 30, 30)
            time.sleep(3)
        else:
            watch_conveyor(program)
            time.sleep(2)
            control(sim, 'faults {"delay_ms": 9000}')
            reads = control(sim, "counters").get("GetMultiVariables", 0)
            deadline = time.monotonic() + 5
            while control(sim, "counters").get("GetMultiVariables", 0) == reads and time.monotonic() < deadline:
                time.sleep(0.05)
            time.sleep(0.5)
        took, after = close_and_time(program, sim)
        shown = "more than 120 s" if took is None else f"{took:.2f} s"
        print(f"close while {phase}: exit after {shown}, {after} request(s) reached the PLC after the close")
    finally:
        end(program)
        sim.stop()


def close_in_every_phase(program_path):
    for phase in ("connecting", "loading", "reading"):
        close_in_phase(program_path, phase)


def disconnect_during_load(program_path):
    work = tempfile.mkdtemp()
    sim = scale_sim(work, SLOW_LOAD)
    program = start(program_path, work, sim)
    try:
        program.wait_for("connected", lambda v: v.count(STATUS_LINE, near(GREEN)) > 30, 30)
        time.sleep(3)
        loading = spinner_shown(program.shot("loading"))
        before = requests(sim)
        pressed = time.monotonic()
        program.click(*TOP_BAR_CONNECT)
        # The second after the press: when the spinner goes (between the start of the
        # last screenshot that shows it and that of the first that does not), and what
        # reaches the PLC.
        seen, gone = 0.0, None
        view = None
        while gone is None and time.monotonic() < pressed + 1.0:
            taken = time.monotonic() - pressed
            view = program.shot("pressed")
            if spinner_shown(view):
                seen = taken
            else:
                gone = taken
        time.sleep(max(0.0, pressed + 1.0 - time.monotonic()))
        within_second = requests(sim) - before
        spinner = (f"gone between {seen:.2f} and {gone:.2f} s after the press" if gone is not None
                   else "still turning 1 s after the press")
        red_tree = view.count(TREE, near(RED))
        # Then Connect, as a user who changed their mind would.
        connect = time.monotonic()
        program.click(*TOP_BAR_CONNECT)

        # The simulator answers the connect at once: CONNECTED may follow within a frame.
        def shown(v):
            return [name for name, colour in (("CONNECTING", YELLOW), ("CONNECTED", GREEN))
                    if v.count(STATUS_LINE, near(colour)) > 30]
        view = program.wait_for("connecting-again", shown, 90)
        connecting = (f"{' / '.join(shown(view))} after {time.monotonic() - connect:.2f} s" if shown(view)
                      else "still DISCONNECTED after 90 s")
        logged = "failed to load the tags" in program.log()
        print(f"Disconnect 3 s into a slow load (spinner shown before: {loading}): spinner {spinner}; "
              f"{within_second} request(s) reached the PLC in the second after the press; red pixels in the tree "
              f"area then {red_tree}; a Connect pressed 1 s after the Disconnect: {connecting}; load error logged "
              f"by then: {logged} (screenshot polling, about 0.3 s resolution)")
    finally:
        end(program)
        sim.stop()


def main():
    global CLOSE_WINDOW
    program_path, CLOSE_WINDOW = sys.argv[1], sys.argv[2]
    which = sys.argv[3:] or ["disconnect", "close", "failing", "hundred", "queued"]
    for name, measure in (("disconnect", disconnect_during_slow_read), ("close", close_during_slow_load),
                          ("failing", failing_tag_requests), ("hundred", hundred_watched_requests),
                          ("queued", close_behind_queued_connects),
                          ("close-phases", close_in_every_phase), ("disconnect-load", disconnect_during_load)):
        if name in which:
            measure(program_path)


if __name__ == "__main__":
    main()
