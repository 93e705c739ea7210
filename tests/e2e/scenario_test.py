"""The real program on a real X display, driven through X input (xdotool)
against the simulated PLC, checked by pixels and the program's log.

Usage: scenario_test.py PROGRAM CLOSE_WINDOW SCREENSHOT_DIR
Needs DISPLAY (Xvfb in CI), xdotool and xwd. Screenshots of every step are
kept in SCREENSHOT_DIR for a reviewer."""
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from screen import Screen  # noqa: E402

PROGRAM = CLOSE_WINDOW = SHOTS = None

RED = (255, 50, 50)        # the theme's error colour
GREEN = (50, 200, 50)      # success
YELLOW = (255, 200, 0)     # warning

# Places in the window (it is 1200 x 800; the layout is fixed at that size).
STATUS_LINE = (718, 4, 300, 22)       # "PLC-Status: ..." in the status column
VERSION_AREA = (1050, 0, 150, 50)     # company and version labels, or the update button
IP_FIELD = (210, 25)
PORT_FIELD = (400, 25)
CONNECT_BUTTON = (582, 25)
FILTER_FIELD = (300, 65)
TREE = (0, 80, 600, 720)
TABLE = (604, 50, 596, 750)


def near(colour, tolerance=40):
    return lambda r, g, b: all(abs(a - b) <= tolerance for a, b in zip((r, g, b), colour))


def bright(r, g, b):
    return r + g + b > 450


class Sim:
    def __init__(self, workdir):
        out = open(os.path.join(workdir, "plcsim.out"), "w+")
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "tools/plcsim/plcsim.py"), "--program",
             os.path.join(ROOT, "tools/plcsim/programs/demo.json"), "--port", "0"],
            stdout=out, stderr=open(os.path.join(workdir, "plcsim.err"), "w"))
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            out.seek(0)
            line = out.readline().strip()
            if line:
                self.host, port = line.rsplit(":", 1)
                self.port = int(port)
                return
            time.sleep(0.05)
        raise RuntimeError("the simulated PLC did not start")

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class VersionServer:
    """The update check's server, announcing a newer version."""

    def __init__(self, workdir):
        self.dir = os.path.join(workdir, "version")
        os.mkdir(self.dir)
        body = json.dumps({"version_major": 9, "version_minor": 0, "version_patch": 0,
                           "url_windows_x64": "https://downloads.korvel-software.example/korvel-plexa/9.0.0"})
        with open(os.path.join(self.dir, "routes.json"), "w") as f:
            json.dump({"/version-file.json": {"status": 200, "body": body}}, f)
        self.process = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests/support/version_server.py"),
                                         self.dir], stdin=subprocess.PIPE)
        info = os.path.join(self.dir, "server.json")
        deadline = time.monotonic() + 20
        while not os.path.exists(info):
            if time.monotonic() > deadline:
                raise RuntimeError("the version server did not start")
            time.sleep(0.05)
        with open(info) as f:
            server = json.load(f)
        self.url = "https://127.0.0.1:%d/version-file.json" % server["port"]
        self.ca = server["ca"]

    def stop(self):
        self.process.stdin.close()
        self.process.wait(10)


class Program:
    def __init__(self, workdir, env):
        self.stdout_path = os.path.join(workdir, "program.out")
        self.stderr_path = os.path.join(workdir, "program.err")
        self.process = subprocess.Popen([PROGRAM], env=env, stdout=open(self.stdout_path, "w"),
                                        stderr=open(self.stderr_path, "w"))
        self.window = subprocess.run(["xdotool", "search", "--sync", "--name", "^Korvel Plexa$"],
                                     check=True, capture_output=True, text=True, timeout=30).stdout.split()[0]
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", self.window], check=True,
                                  capture_output=True, text=True).stdout
        values = dict(line.split("=", 1) for line in geometry.split())
        self.x, self.y = int(values["X"]), int(values["Y"])
        self.width, self.height = int(values["WIDTH"]), int(values["HEIGHT"])

    def log(self):
        with open(self.stdout_path) as out, open(self.stderr_path) as err:
            return out.read() + err.read()

    def click(self, x, y):
        subprocess.run(["xdotool", "mousemove", "--window", self.window, str(x), str(y), "click", "1"], check=True)
        time.sleep(0.2)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "30", text], check=True)
        time.sleep(0.2)

    def key(self, *keys):
        subprocess.run(["xdotool", "key", "--delay", "30", *keys], check=True)
        time.sleep(0.2)

    def shot(self, name):
        screen = Screen.grab()
        screen.save_png(os.path.join(SHOTS, name + ".png"))
        return WindowView(screen, self.x, self.y)

    def wait_for(self, name, condition, seconds):
        deadline = time.monotonic() + seconds
        while True:
            view = self.shot(name)
            if condition(view) or time.monotonic() > deadline:
                return view
            time.sleep(0.3)

    def close(self):
        subprocess.run([CLOSE_WINDOW, self.window], check=True)
        return self.process.wait(30)


class WindowView:
    """A screenshot read in window coordinates."""

    def __init__(self, screen, x, y):
        self.screen, self.x, self.y = screen, x, y

    def count(self, box, predicate):
        bx, by, w, h = box
        return self.screen.count((self.x + bx, self.y + by, w, h), predicate)

    def region(self, box):
        bx, by, w, h = box
        return [self.screen.pixel(self.x + px, self.y + py) for py in range(by, by + h) for px in range(bx, bx + w)]


class Scenario(unittest.TestCase):
    def test_connect_browse_watch_and_close(self):
        os.makedirs(SHOTS, exist_ok=True)
        work = tempfile.mkdtemp()
        sim = Sim(work)
        server = VersionServer(work)
        env = dict(os.environ, QELM_PLEXA_UPDATE_URL=server.url, QELM_PLEXA_CA_FILE=server.ca)
        program = Program(work, env)
        try:
            self.run_steps(program, sim)
            status = program.close()
            log = program.log()
            self.assertEqual(status, 0, log)
            self.assertNotIn("ERROR: AddressSanitizer", log)
            self.assertNotIn("runtime error:", log)
        finally:
            if program.process.poll() is None:
                program.process.kill()
            sim.stop()
            server.stop()

    def run_steps(self, program, sim):
        # 1. Start-up: the window's size, DISCONNECTED in red, and the update button.
        self.assertEqual((program.width, program.height), (1200, 800))
        view = program.wait_for("01-startup", lambda v: v.count(VERSION_AREA, near(YELLOW)) > 20, 15)
        self.assertGreater(view.count(STATUS_LINE, near(RED)), 30, "no red DISCONNECTED status")
        self.assertGreater(view.count(VERSION_AREA, near(YELLOW)), 20, "no update announcement")

        # 2. Connect to the simulator: CONNECTED in green, then the tree.
        program.click(*IP_FIELD)
        program.type(sim.host)
        program.click(*PORT_FIELD)
        program.key("ctrl+a", "BackSpace")
        program.type(str(sim.port))
        program.click(*CONNECT_BUTTON)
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
        program.click(*CONNECT_BUTTON)
        view = program.wait_for("04-reconnected", lambda v: v.count(STATUS_LINE, near(GREEN)) > 30, 15)
        self.assertGreater(view.count(STATUS_LINE, near(GREEN)), 30)
        view = program.wait_for("04-tree-reloaded", lambda v: v.count(TREE, bright) > 200, 15)
        self.assertGreater(view.count(TREE, bright), 200, "the tree did not reload")
        self.assertLessEqual(view.count(TABLE, bright), empty_table, "the table is not empty")

    def open_and_watch(self, program):
        raise NotImplementedError


if __name__ == "__main__":
    PROGRAM, CLOSE_WINDOW, SHOTS = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1])
