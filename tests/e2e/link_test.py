"""The real program on a real X display when the link to the PLC breaks or hangs,
and when it is told to end: a stopped PLC shown as lost, a byte stream that loses its
frame boundary, a Disconnect during a slow load, signals, and a close while connects
to a silent PLC are queued.

Usage: link_test.py PROGRAM CLOSE_WINDOW SCREENSHOT_DIR
Needs DISPLAY (Xvfb in CI), xdotool and xwd."""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from driver import Program, Sim, bright, near, require_display  # noqa: E402
import scenario_test  # noqa: E402
from scenario_test import (CONNECT_BUTTON, CONNECT_TIMEOUT_S, GREEN, RED, STATUS_LINE, TREE,  # noqa: E402
                           VALUE_CELL, YELLOW)

PROGRAM = CLOSE_WINDOW = SHOTS = None

TYPE_LINE = (718, 26, 300, 22)          # the line below the status: PLC type, "Connection lost"
DIMMED = (128, 133, 138)                # the theme's disabled-text colour
UPDATE_URL = "https://127.0.0.1:1/version-file.json"   # refused at once: no update check traffic
SPINNER = (250, 375, 100, 100)          # around the spinner, in the middle of the tree view
# Every listing answered 20 s late: the connect asks for none, the tree load starts with one.
SLOW_LISTINGS = '{"rules": [{"action": "delay", "when": "Explore", "delay_ms": 20000, "count": 0}]}'


# A reply whose first frame header is broken (marker 0x71): the byte stream has lost its
# frame boundary. Where it meets the program: the request, its number in the connection
# (counted from the fault's arming), and whether a tag is watched first.
LOST_STREAM_CASES = [
    ("the data-block listing", "Explore", 1, False),
    ("the type listing", "Explore", 2, False),
    ("a watch read", "GetMultiVariables", 1, True),
]


def requests(counters):
    """The simulator's requests per function name, without its connection count."""
    return {name: count for name, count in counters.items() if name != "connections"}


def spinner_shown(view):
    return view.count(SPINNER, lambda r, g, b: r + g + b > 200) > 20


def silent_port():
    """A port whose TCP handshake the kernel completes and where nothing ever answers."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    return listener


class Link(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(SHOTS, exist_ok=True)

    def start(self, env=None):
        work = tempfile.mkdtemp()
        program = Program(PROGRAM, work, dict(os.environ, QELM_PLEXA_UPDATE_URL=UPDATE_URL, **(env or {})), SHOTS)
        self.addCleanup(lambda: program.process.poll() is None and program.process.kill())
        return program

    def loaded_from_a_plc(self, shot):
        """The program connected to a simulated PLC of its own, its tree loaded."""
        work = tempfile.mkdtemp()
        sim = Sim(work)
        self.addCleanup(lambda: sim.process.poll() is None and sim.stop())
        program = self.start()
        program.connect_to(sim.host, sim.port)
        view = program.wait_for(shot, lambda v: v.count(TREE, bright) > 200, 15)
        return work, sim, program, view

    def stop_and_see_it_lost(self, program, sim, shot, seconds):
        """Stops the simulated PLC; returns the view once DISCONNECTED shows, and how long that took."""
        sim.stop()
        stopped = time.monotonic()
        view = program.wait_for(shot, lambda v: v.count(STATUS_LINE, near(RED)) > 30, seconds)
        took = time.monotonic() - stopped
        self.assertGreater(view.count(STATUS_LINE, near(RED)), 30, "not DISCONNECTED")
        return view, took

    def queue_connects_to_a_silent_plc(self, shot):
        """Three presses of Connect against a PLC that never answers: one connect runs."""
        listener = silent_port()
        self.addCleanup(listener.close)
        program = self.start()
        program.connect_to("127.0.0.1", listener.getsockname()[1])
        for _ in range(2):
            program.click(*CONNECT_BUTTON)
        view = program.wait_for(shot, lambda v: v.count(STATUS_LINE, near(YELLOW)) > 30, 3)
        self.assertGreater(view.count(STATUS_LINE, near(YELLOW)), 30, "not CONNECTING")
        return program

    def assertEndedCleanly(self, program, status):
        log = program.log()
        self.assertEqual(status, 0, log)
        self.assertNotIn("ERROR: AddressSanitizer", log)
        self.assertNotIn("runtime error:", log)

    def window_shown(self, program):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Korvel Plexa$"],
                               capture_output=True, text=True)
        return program.window in found.stdout.split()

    def test_a_stopped_plc_is_shown_as_lost_and_a_reconnect_starts_afresh(self):
        work, sim, program, view = self.loaded_from_a_plc("10-connected")
        self.assertGreater(view.count(STATUS_LINE, near(GREEN)), 30, program.log())
        connected_type_line = view.region(TYPE_LINE)
        scenario_test.Scenario.open_and_watch(self, program)
        view = program.wait_for("10-watched", lambda v: v.count(VALUE_CELL, bright) > 20, 6)
        self.assertGreater(view.count(VALUE_CELL, bright), 20, "no value shown")

        view, took = self.stop_and_see_it_lost(program, sim, "11-lost", 15)
        self.assertLess(took, 15)
        view = program.wait_for("11-lost-dimmed", lambda v: v.count(VALUE_CELL, bright) == 0, 3)
        self.assertNotEqual(view.region(TYPE_LINE), connected_type_line, "the PLC type still shown")
        self.assertEqual(view.count(VALUE_CELL, bright), 0, "the last value is not dimmed")
        self.assertGreater(view.count(VALUE_CELL, near(DIMMED, 30)), 10, "the last value is gone")

        # Connect again, to a new simulated PLC: the tree reloads, the table empties.
        again = Sim(work)
        self.addCleanup(again.stop)
        program.connect_to(again.host, again.port)
        view = program.wait_for("12-reconnected", lambda v: v.count(TREE, bright) > 200
                                and v.count(STATUS_LINE, near(GREEN)) > 30, 15)
        self.assertGreater(view.count(STATUS_LINE, near(GREEN)), 30, program.log())
        self.assertGreater(view.count(TREE, bright), 200, "the tree did not reload")
        view = program.wait_for("12-table-empty", lambda v: v.count(VALUE_CELL, near(DIMMED, 30)) == 0, 3)
        self.assertEqual(view.count(VALUE_CELL, near(DIMMED, 30)), 0, "the table is not empty")
        self.assertEqual(again.counters()["connections"], 1)
        self.assertEndedCleanly(program, program.close(CLOSE_WINDOW))
        # Standard output is a file here: the log is complete once the program has ended.
        self.assertEqual(program.log().count("connection to PLC lost: "), 1, program.log())

    def wait_for_request(self, sim, name, count):
        """Polls the simulator until it has seen `count` requests `name`; returns the
        time.monotonic() it saw them at and its counters then."""
        deadline = time.monotonic() + 15
        while True:
            counters = sim.counters()
            if counters.get(name, 0) >= count or time.monotonic() > deadline:
                return time.monotonic(), counters
            time.sleep(0.02)

    def test_a_lost_byte_stream_is_a_lost_link_wherever_it_is_found(self):
        lost_lines, connected_line = [], None
        for case, request, nth, watch in LOST_STREAM_CASES:
            with self.subTest(case):
                shot = "20-" + case.replace(" ", "-")
                faults = {"rules": [{"action": "malformed", "kind": "marker", "when": request, "nth": nth}]}
                work = tempfile.mkdtemp()
                sim = Sim(work, faults=None if watch else json.dumps(faults))
                self.addCleanup(lambda sim=sim: sim.process.poll() is None and sim.stop())
                program = self.start()
                program.connect_to(sim.host, sim.port)
                armed = 0
                if watch:
                    view = program.wait_for(shot + "-tree", lambda v: v.count(TREE, bright) > 200, 15)
                    connected_line = view.region(TYPE_LINE)
                    scenario_test.Scenario.open_and_watch(self, program)
                    view = program.wait_for(shot + "-watched", lambda v: v.count(VALUE_CELL, bright) > 20, 6)
                    self.assertGreater(view.count(VALUE_CELL, bright), 20, "no value shown")
                    armed = sim.counters().get(request, 0)
                    sim.set_faults(faults)

                faulted, at_fault = self.wait_for_request(sim, request, armed + nth)
                self.assertEqual(at_fault.get(request, 0), armed + nth, "the fault was not met")
                view = program.wait_for(shot + "-lost", lambda v: v.count(STATUS_LINE, near(RED)) > 30, 10)
                took = time.monotonic() - faulted
                self.assertGreater(view.count(STATUS_LINE, near(RED)), 30, "not DISCONNECTED")
                self.assertLess(took, 3)
                if watch:
                    self.assertGreater(view.count(TREE, bright), 200, "the tree went with the link")
                    self.assertEqual(view.count(TREE, near(RED)), 0, "the tree blames its blocks")
                else:
                    self.assertLess(view.count(TREE, bright), 50, "the blocks are shown")
                lost_lines.append(view.region(TYPE_LINE))

                # Nothing more is asked of the PLC, however long the program runs on.
                time.sleep(3)
                after = sim.counters()
                self.assertEqual(requests(after), requests(at_fault), "requests after the fault")
                self.assertEndedCleanly(program, program.close(CLOSE_WINDOW))
                log = program.log()
                self.assertEqual(log.count("connection to PLC lost: "), 1, log)
                self.assertIn("connection to PLC lost: TRANSPORT_FAILED (7)", log)
                self.assertEqual(log.count("[WARN ]"), 1, log)
                self.assertNotIn("failed to connect", log)
                print("%s: DISCONNECTED %.2f s after the fault, %d requests after it"
                      % (case, took, sum(requests(after).values()) - sum(requests(at_fault).values())),
                      file=sys.stderr)
        # The line under the status reads the same in every case, "Connection lost".
        self.assertEqual(len(lost_lines), len(LOST_STREAM_CASES))
        self.assertTrue(all(line == lost_lines[0] for line in lost_lines), "the type lines differ")
        self.assertNotEqual(lost_lines[0], connected_line, "the PLC type still shown")
        self.assertTrue(any(bright(*pixel) for pixel in lost_lines[0]), "an empty type line")

    def test_an_idle_link_sends_nothing_and_one_the_plc_closes_is_shown_and_logged_lost_within_a_second(self):
        work, sim, program, view = self.loaded_from_a_plc("21-idle")
        self.assertGreater(view.count(TREE, bright), 200, "no tree")
        connected_line = view.region(TYPE_LINE)

        # The tree loaded, nothing watched: the connection is looked at, never asked.
        idle = sim.counters()
        time.sleep(4)
        view = program.shot("21-idle-later")
        self.assertEqual(sim.counters(), idle, "requests on an idle link")
        self.assertGreater(view.count(STATUS_LINE, near(GREEN)), 30, "an idle link taken for lost")

        view, took = self.stop_and_see_it_lost(program, sim, "22-closed", 5)
        self.assertLess(took, 2.5)
        # Standard output is a regular file, which the C library buffers whole: the warning
        # is in it as soon as it is written, not only once the program has ended.
        output = program.wait_for_output("connection to PLC lost: ", 1)
        self.assertIsNone(program.process.poll(), "the program ended")
        self.assertIn("connection to PLC lost: NOT_CONNECTED (9)", output)
        self.assertNotEqual(view.region(TYPE_LINE), connected_line, "the PLC type still shown")
        self.assertTrue(any(bright(*pixel) for pixel in view.region(TYPE_LINE)), "an empty type line")
        # The simulator's last word, its counters at exit: no request after the idle ones.
        with open(os.path.join(work, "plcsim.out")) as out:
            at_exit = json.loads(out.read().split("counters ", 1)[1])
        self.assertEqual(at_exit, idle)
        self.assertEndedCleanly(program, program.close(CLOSE_WINDOW))
        log = program.log()
        self.assertEqual(log.count("connection to PLC lost: "), 1, log)
        self.assertIn("connection to PLC lost: NOT_CONNECTED (9)", log)
        print("a closed idle link: DISCONNECTED %.2f s after the stop, %d requests after it"
              % (took, sum(requests(at_exit).values()) - sum(requests(idle).values())), file=sys.stderr)

    def test_a_disconnect_during_a_slow_load_stops_it_at_once_and_quietly(self):
        work = tempfile.mkdtemp()
        sim = Sim(work, faults=SLOW_LISTINGS)
        self.addCleanup(lambda: sim.process.poll() is None and sim.stop())
        program = self.start()
        program.connect_to(sim.host, sim.port)
        view = program.wait_for("15-loading", lambda v: v.count(STATUS_LINE, near(GREEN)) > 30 and spinner_shown(v),
                                15)
        self.assertTrue(spinner_shown(view), "no load under way: " + program.log())
        self.assertEqual(sim.counters().get("Explore", 0), 1)

        program.click(*CONNECT_BUTTON)
        # Well before the listing's answer: the load's request was stopped, not waited for.
        view = program.wait_for("16-load-stopped", lambda v: not spinner_shown(v), 5)
        self.assertFalse(spinner_shown(view), "the spinner still turns after the Disconnect")
        self.assertGreater(view.count(STATUS_LINE, near(RED)), 30, "not DISCONNECTED")
        self.assertEqual(view.count(TREE, near(RED)), 0, "the stopped load is shown as an error")
        self.assertNotIn("failed to load the tags", program.log())

        # The worker is free at once: a Connect shows its state on the next frames.
        program.click(*CONNECT_BUTTON)
        view = program.wait_for("17-connecting-again", lambda v: v.count(STATUS_LINE, near(RED)) <= 30, 3)
        self.assertLessEqual(view.count(STATUS_LINE, near(RED)), 30, "a Connect after the Disconnect waits")
        self.assertEndedCleanly(program, program.close(CLOSE_WINDOW))
        self.assertNotIn("failed to load the tags", program.log())

    def test_sigterm_and_sigint_end_it_with_exit_0(self):
        for number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=number.name):
                program = self.start()
                program.process.send_signal(number)
                self.assertEndedCleanly(program, program.process.wait(5))

    def test_close_with_connects_queued_against_a_silent_plc(self):
        program = self.queue_connects_to_a_silent_plc("13-connecting")

        closed = time.monotonic()
        subprocess.run([CLOSE_WINDOW, program.window], check=True)
        deadline = closed + 1
        while self.window_shown(program) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(self.window_shown(program), "the window stays on screen after the close")
        status = program.process.wait(CONNECT_TIMEOUT_S + 10)
        took = time.monotonic() - closed
        self.assertEndedCleanly(program, status)
        self.assertLess(took, CONNECT_TIMEOUT_S + 2, "the close waited for more than the running connect")

    def test_a_second_sigterm_ends_it_at_once(self):
        program = self.queue_connects_to_a_silent_plc("14-connecting")

        first = time.monotonic()
        program.process.send_signal(signal.SIGTERM)
        time.sleep(1)
        program.process.send_signal(signal.SIGTERM)
        status = program.process.wait(10)
        self.assertLess(time.monotonic() - first, 5)
        self.assertIn(status, (0, -signal.SIGTERM), program.log())


if __name__ == "__main__":
    require_display()
    PROGRAM, CLOSE_WINDOW, SHOTS = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1])
