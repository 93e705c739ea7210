"""The real program on a real X display, driven through X input (xdotool)
against the simulated PLC, checked by pixels and the program's log.

Usage: scenario_test.py PROGRAM CLOSE_WINDOW SCREENSHOT_DIR
Needs DISPLAY (Xvfb in CI), xdotool and xwd. Screenshots of every step are
kept in SCREENSHOT_DIR for a reviewer."""
import os
import socket
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from driver import Program, Sim, VersionServer, bright, near, require_display  # noqa: E402

PROGRAM = CLOSE_WINDOW = SHOTS = None

RED = (255, 50, 50)        # the theme's error colour
GREEN = (50, 200, 50)      # success
YELLOW = (255, 200, 0)     # warning

# Places in the window (it is 1200 x 800; the layout is fixed at that size).
STATUS_LINE = (718, 4, 300, 22)       # "PLC-Status: ..." in the status column
VERSION_AREA = (1050, 0, 150, 50)     # company and version labels, or the update button
CONNECT_BUTTON = (582, 25)
FILTER_FIELD = (300, 65)
TREE = (0, 80, 600, 720)
FIRST_ARROW, SECOND_ARROW, SPEED_ROW = (14, 111), (34, 140), (130, 226)
TABLE = (604, 72, 596, 728)           # below the header row
VALUE_CELL = (990, 74, 170, 20)
REMOVE_BUTTON = (1183, 84)

CONNECT_TIMEOUT_S = 10                # the program's time-out for one connect


class Scenario(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(SHOTS, exist_ok=True)

    def test_connect_browse_watch_and_close(self):
        work = tempfile.mkdtemp()
        sim = Sim(work)
        server = VersionServer(work)
        env = dict(os.environ, QELM_PLEXA_UPDATE_URL=server.url, QELM_PLEXA_CA_FILE=server.ca)
        program = Program(PROGRAM, work, env, SHOTS)
        try:
            self.run_steps(program, sim)
            status = program.close(CLOSE_WINDOW)
            log = program.log()
            self.assertEqual(status, 0, log)
            self.assertNotIn("ERROR: AddressSanitizer", log)
            self.assertNotIn("runtime error:", log)
        finally:
            if program.process.poll() is None:
                program.process.kill()
            sim.stop()
            server.stop()

    def test_close_while_connecting_to_a_silent_plc(self):
        # The kernel completes the TCP handshake; nothing ever answers the connection request.
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(1)
        work = tempfile.mkdtemp()
        program = Program(PROGRAM, work, dict(os.environ), SHOTS)
        try:
            program.connect_to("127.0.0.1", silent.getsockname()[1])
            view = program.wait_for("05-connecting-to-silent-plc", lambda v: v.count(STATUS_LINE, near(YELLOW)) > 30, 3)
            self.assertGreater(view.count(STATUS_LINE, near(YELLOW)), 30, "not CONNECTING")
            closed = time.monotonic()
            status = program.close(CLOSE_WINDOW)
            took = time.monotonic() - closed
            self.assertEqual(status, 0, program.log())
            self.assertLess(took, CONNECT_TIMEOUT_S + 3, "closing waited past the connect's time-out")
        finally:
            if program.process.poll() is None:
                program.process.kill()
            silent.close()

    def test_reconnect_to_a_second_plc_whose_load_fails(self):
        work = tempfile.mkdtemp()
        first = Sim(work)
        # The second PLC refuses the data-block listing.
        second = Sim(work, faults='{"rules": [{"action": "return_value", "when": "Explore", "nth": 1, "value": 1}]}',
                     name="plcsim-refusing")
        program = Program(PROGRAM, work, dict(os.environ), SHOTS)
        try:
            self.connect(program, first, "06")
            view = program.wait_for("06-tree", lambda v: v.count(TREE, bright) > 200, 15)
            self.assertGreater(view.count(TREE, bright), 200, "no tree")
            empty_table = view.count(TABLE, bright)
            program.click(*FIRST_ARROW)
            program.click(*SECOND_ARROW)
            program.shot("06-opened")

            program.click(*CONNECT_BUTTON)  # "Disconnect"
            view = program.wait_for("06-disconnected", lambda v: v.count(STATUS_LINE, near(RED)) > 30, 10)
            self.assertGreater(view.count(STATUS_LINE, near(RED)), 30)
            self.assertGreater(view.count(TREE, bright), 200, "a disconnect emptied the tree")
            self.connect(program, second, "07")
            view = program.wait_for("07-load-failed", lambda v: v.count(TREE, near(RED)) > 30, 15)
            self.assertGreater(view.count(TREE, near(RED)), 30, "no line saying the tags could not be loaded")
            self.assertLess(view.count(TREE, bright), 50, "the first PLC's tree is still shown")

            program.click(*SPEED_ROW)  # where the first PLC's tag was
            view = program.wait_for("07-clicked", lambda v: v.count(TABLE, bright) > empty_table + 100, 2)
            self.assertLessEqual(view.count(TABLE, bright), empty_table, "a tag of the first PLC was watched")
            status = program.close(CLOSE_WINDOW)
            log = program.log()
            self.assertEqual(status, 0, log)
            self.assertEqual(log.count("failed to load the tags: SYSTEM_EVENT (8)"), 1, log)
        finally:
            if program.process.poll() is None:
                program.process.kill()
            first.stop()
            second.stop()

    def connect(self, program, sim, step):
        program.connect_to(sim.host, sim.port)
        view = program.wait_for(step + "-connected", lambda v: v.count(STATUS_LINE, near(GREEN)) > 30, 15)
        self.assertGreater(view.count(STATUS_LINE, near(GREEN)), 30, program.log())

    def test_version_label_keeps_to_the_right_edge(self):
        work = tempfile.mkdtemp()
        # No update server: the label stays the plain "Version: 1.1.2".
        env = dict(os.environ, QELM_PLEXA_UPDATE_URL="https://127.0.0.1:9/")
        program = Program(PROGRAM, work, env, SHOTS)
        try:
            old_left = (VERSION_AREA[0], 0, 80, 50)
            view = program.wait_for("08-before-resize", lambda v: v.count(old_left, bright) > 20, 5)
            self.assertGreater(view.count(old_left, bright), 20, "no company and version labels")
            # Wider, within the 1280-pixel screen.
            program.place(0, 0, 1280, 800)
            new_area = (1280 - VERSION_AREA[2], 0, VERSION_AREA[2], 50)
            view = program.wait_for("08-resized", lambda v: v.count(old_left, bright) == 0, 5)
            self.assertEqual(view.count(old_left, bright), 0, "the labels stayed where they were")
            self.assertGreater(view.count(new_area, bright), 20, "the labels are not at the right edge")
            self.assertEqual(program.close(CLOSE_WINDOW), 0, program.log())
        finally:
            if program.process.poll() is None:
                program.process.kill()

    def run_steps(self, program, sim):
        # 1. Start-up: the window's size, DISCONNECTED in red, and the update button.
        self.assertEqual((program.width, program.height), (1200, 800))
        view = program.wait_for("01-startup", lambda v: v.count(VERSION_AREA, near(YELLOW)) > 20, 15)
        self.assertGreater(view.count(STATUS_LINE, near(RED)), 30, "no red DISCONNECTED status")
        self.assertGreater(view.count(VERSION_AREA, near(YELLOW)), 20, "no update announcement")

        # 2. Connect to the simulator: CONNECTED in green, then the tree.
        program.connect_to(sim.host, sim.port)
        view = program.wait_for("02-connected", lambda v: v.count(STATUS_LINE, near(GREEN)) > 30, 15)
        self.assertGreater(view.count(STATUS_LINE, near(GREEN)), 30, program.log())
        view = program.wait_for("02-tree", lambda v: v.count(TREE, bright) > 200, 15)
        self.assertGreater(view.count(TREE, bright), 200, "no tree")

        # 3. Filter, open, click a changing tag: a row appears and its value changes.
        program.click(*FILTER_FIELD)
        program.type("Conveyor")
        empty_table = program.shot("03-filtered").count(TABLE, bright)
        self.open_and_watch(program)
        view = program.wait_for("03-watched", lambda v: v.count(TABLE, bright) > empty_table + 100, 5)
        self.assertGreater(view.count(TABLE, bright), empty_table + 100, "no row in the table")
        first = view.region(VALUE_CELL)
        later = program.wait_for("03-value-changed", lambda v: v.region(VALUE_CELL) != first, 6)
        self.assertNotEqual(later.region(VALUE_CELL), first, "the watched value did not change")

        # 4. Remove the row, disconnect, connect again: empty table, tree reloaded.
        program.click(*REMOVE_BUTTON)
        view = program.wait_for("04-removed", lambda v: v.count(TABLE, bright) <= empty_table, 3)
        self.assertLessEqual(view.count(TABLE, bright), empty_table)
        program.click(*CONNECT_BUTTON)  # "Disconnect"
        view = program.wait_for("04-disconnected", lambda v: v.count(STATUS_LINE, near(RED)) > 30, 10)
        self.assertGreater(view.count(STATUS_LINE, near(RED)), 30)
        explores = sim.counters().get("Explore", 0)
        program.click(*CONNECT_BUTTON)
        view = program.wait_for("04-reconnected", lambda v: v.count(STATUS_LINE, near(GREEN)) > 30, 15)
        self.assertGreater(view.count(STATUS_LINE, near(GREEN)), 30)
        view = program.wait_for("04-tree-reloaded", lambda v: v.count(TREE, bright) > 200, 15)
        self.assertGreater(view.count(TREE, bright), 200, "the tree did not reload")
        self.assertEqual(sim.counters()["connections"], 2)
        self.assertGreater(sim.counters().get("Explore", 0), explores, "the tree was not browsed again")
        self.assertLessEqual(view.count(TABLE, bright), empty_table, "the table is not empty")

    def open_and_watch(self, program):
        program.click(*FIRST_ARROW)    # opens the folder "Motors", the first one left
        program.click(*SECOND_ARROW)   # opens "Conveyor"
        program.shot("03-opened")
        program.click(*SPEED_ROW)      # "Speed": a sine wave in the demo program


if __name__ == "__main__":
    require_display()
    PROGRAM, CLOSE_WINDOW, SHOTS = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1])
