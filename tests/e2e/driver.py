"""Drives the real program on an X display: the simulated PLC, the update
check's server, the program itself through xdotool, and screenshots read in
window coordinates. Shared by the end-to-end scenario and the measurements."""
import json
import os
import socket
import subprocess
import sys
import time

from screen import Screen

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The top bar's address field, port field and Connect button, in window coordinates.
TOP_BAR_ADDRESS, TOP_BAR_PORT, TOP_BAR_CONNECT = (210, 25), (400, 25), (582, 25)

SKIPPED = 77  # the exit status CTest reports as a skipped test (SKIP_RETURN_CODE)


def display_attached():
    """Whether tests that show the window can run: an X display is attached, or
    REQUIRE_DISPLAY=1 (CI) makes a missing one the failure it is."""
    return bool(os.environ.get("DISPLAY")) or os.environ.get("REQUIRE_DISPLAY") == "1"


def require_display():
    """Ends a script whose every test shows the window, when no display is attached:
    skipped with the reason, unless REQUIRE_DISPLAY=1."""
    if not display_attached():
        print("skipped: no DISPLAY; the program needs an X display (REQUIRE_DISPLAY=1 makes this a failure)")
        sys.exit(SKIPPED)


def near(colour, tolerance=40):
    return lambda r, g, b: all(abs(a - b) <= tolerance for a, b in zip((r, g, b), colour))


def bright(r, g, b):
    return r + g + b > 450


class Sim:
    """The simulated PLC on a free port, with its control channel."""

    def __init__(self, workdir, program=os.path.join(ROOT, "tools/plcsim/programs/demo.json"), faults=None,
                 name="plcsim"):
        self.out = open(os.path.join(workdir, name + ".out"), "w+")
        self.err = open(os.path.join(workdir, name + ".err"), "w")
        command = [sys.executable, os.path.join(ROOT, "tools/plcsim/plcsim.py"), "--program", program, "--port", "0",
                   "--control-port", "0"]
        if faults:
            command += ["--faults", faults]
        self.process = subprocess.Popen(command, stdout=self.out, stderr=self.err)
        deadline = time.monotonic() + 10
        lines = []
        while len(lines) < 2:
            if time.monotonic() > deadline:
                raise RuntimeError("the simulated PLC did not start")
            time.sleep(0.05)
            self.out.seek(0)
            lines = [line for line in self.out.read().splitlines() if line]
        self.host, port = lines[0].rsplit(":", 1)
        self.port = int(port)
        self.control = lines[1].split()[1].rsplit(":", 1)

    def command(self, line):
        with socket.create_connection((self.control[0], int(self.control[1])), timeout=5) as channel:
            channel.sendall(line.encode() + b"\n")
            return json.loads(channel.makefile().readline())

    def counters(self):
        return self.command("counters")

    def set_faults(self, spec):
        """The fault spec from now on, for the next request of open connections too."""
        answer = self.command("faults " + json.dumps(spec))
        if not answer.get("ok"):
            raise RuntimeError("faults refused: %s" % answer)

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.out.close()
        self.err.close()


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
    def __init__(self, path, workdir, env, shots):
        self.shots = shots
        self.stdout_path = os.path.join(workdir, "program.out")
        self.stderr_path = os.path.join(workdir, "program.err")
        preload = os.environ.get("QELM_E2E_PROGRAM_PRELOAD")
        if preload:
            env = dict(env, LD_PRELOAD=preload)
        with open(self.stdout_path, "w") as out, open(self.stderr_path, "w") as err:
            self.process = subprocess.Popen([path], env=env, stdout=out, stderr=err)
        self.window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Korvel Plexa$"],
                                     check=True, capture_output=True, text=True, timeout=30).stdout.split()[0]
        # The window is centred after it appears: wait until its place holds still.
        place = None
        while True:
            time.sleep(0.2)
            geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", self.window], check=True,
                                      capture_output=True, text=True).stdout
            if geometry == place:
                break
            place = geometry
        values = dict(line.split("=", 1) for line in place.split())
        self.x, self.y = int(values["X"]), int(values["Y"])
        self.width, self.height = int(values["WIDTH"]), int(values["HEIGHT"])

    def log(self):
        with open(self.stdout_path) as out, open(self.stderr_path) as err:
            return out.read() + err.read()

    def wait_for_output(self, text, seconds):
        """Reads the program's standard output, a regular file, until it holds `text` or
        the seconds have passed; returns what it held last."""
        deadline = time.monotonic() + seconds
        while True:
            with open(self.stdout_path) as out:
                written = out.read()
            if text in written or time.monotonic() > deadline:
                return written
            time.sleep(0.05)

    def click(self, x, y):
        subprocess.run(["xdotool", "mousemove", "--window", self.window, str(x), str(y), "click", "1"], check=True)
        time.sleep(0.2)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "30", text], check=True)
        time.sleep(0.2)

    def key(self, *keys):
        subprocess.run(["xdotool", "key", "--delay", "30", *keys], check=True)
        time.sleep(0.2)

    def clear_field(self):
        """Empties the text field that has the keyboard. Control is held over several
        frames: a Ctrl+A pressed and released within one frame of a busy program reaches
        it as a plain A."""
        subprocess.run(["xdotool", "keydown", "ctrl"], check=True)
        time.sleep(0.1)
        subprocess.run(["xdotool", "key", "a"], check=True)
        time.sleep(0.1)
        subprocess.run(["xdotool", "keyup", "ctrl"], check=True)
        self.key("BackSpace")

    def connect_to(self, host, port):
        """Types the address and the port into the top bar (replacing what they hold)
        and presses Connect; returns the time.monotonic() of the press."""
        self.click(*TOP_BAR_ADDRESS)
        self.clear_field()
        self.type(host)
        self.click(*TOP_BAR_PORT)
        self.clear_field()
        self.type(str(port))
        pressed = time.monotonic()
        self.click(*TOP_BAR_CONNECT)
        return pressed

    def shot(self, name):
        screen = Screen.grab()
        screen.save_png(os.path.join(self.shots, name + ".png"))
        return WindowView(screen, self.x, self.y)

    def wait_for(self, name, condition, seconds):
        deadline = time.monotonic() + seconds
        while True:
            view = self.shot(name)
            if condition(view) or time.monotonic() > deadline:
                return view
            time.sleep(0.3)

    def place(self, x, y, width, height):
        """Moves and resizes the window as a user would, and waits until it has the size."""
        subprocess.run(["xdotool", "windowmove", "--sync", self.window, str(x), str(y)], check=True)
        subprocess.run(["xdotool", "windowsize", "--sync", self.window, str(width), str(height)], check=True)
        self.x, self.y, self.width, self.height = x, y, width, height
        time.sleep(0.5)

    def close(self, close_window):
        subprocess.run([close_window, self.window], check=True)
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


