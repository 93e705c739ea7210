"""Start-up failures of the real program binary: each writes one line to
standard error and exits with status 1, without showing a window; and which
package a start-up takes.

Usage: startup_failures_test.py PROGRAM ASSETS_PAK (most need an X display;
without one they skip, unless REQUIRE_DISPLAY=1)."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from driver import display_attached  # noqa: E402

PROGRAM = ASSETS = None
# The render context comes first at start-up: without a display nothing later is reached.
NO_DISPLAY = "no DISPLAY; the program reaches its package only on an X display"


class StartupFailures(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.program = os.path.join(self.dir, "qelm-plexa")
        shutil.copy(PROGRAM, self.program)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_program(self, env=None, cwd=None):
        return subprocess.run([self.program], env=env, cwd=cwd or self.dir, capture_output=True, text=True,
                              timeout=30)

    def assertFailsWith(self, result, text):
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(text, result.stderr)
        self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)

    @unittest.skipUnless(display_attached(), NO_DISPLAY)
    def test_no_asset_package(self):
        result = self.run_program()
        self.assertFailsWith(result, "Failed to open asset file: " + os.path.join(self.dir, "assets.pak"))

    @unittest.skipUnless(display_attached(), NO_DISPLAY)
    def test_truncated_asset_package(self):
        with open(ASSETS, "rb") as src:
            whole = src.read()
        for size, error in ((20, "asset file too small"), (100, "Pak out of range while reading entries table")):
            with self.subTest(size=size):
                with open(os.path.join(self.dir, "assets.pak"), "wb") as dst:
                    dst.write(whole[:size])
                self.assertFailsWith(self.run_program(), error)

    def test_package_in_working_directory_is_used(self):
        # Only the program is beside nothing; the working directory holds the package,
        # so start-up gets past the package and fails later only without a display.
        cwd = tempfile.mkdtemp()
        try:
            shutil.copy(ASSETS, os.path.join(cwd, "assets.pak"))
            env = dict(os.environ)
            env.pop("DISPLAY", None)
            env.pop("WAYLAND_DISPLAY", None)
            result = self.run_program(env=env, cwd=cwd)
            self.assertFailsWith(result, "RenderException: ")
        finally:
            shutil.rmtree(cwd)

    @unittest.skipUnless(display_attached(), NO_DISPLAY)
    def test_package_beside_the_program_wins_over_the_working_directory(self):
        shutil.copy(ASSETS, os.path.join(self.dir, "assets.pak"))
        cwd = tempfile.mkdtemp()
        try:
            with open(ASSETS, "rb") as src, open(os.path.join(cwd, "assets.pak"), "wb") as dst:
                dst.write(src.read()[:100])
            env = dict(os.environ, QELM_PLEXA_UPDATE_URL="https://127.0.0.1:9/")  # no network
            process = subprocess.Popen([self.program], cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE, text=True)
            try:
                window = None
                deadline = time.monotonic() + 30
                while window is None and process.poll() is None and time.monotonic() < deadline:
                    found = subprocess.run(["xdotool", "search", "--pid", str(process.pid), "--name", "^Korvel Plexa$"],
                                           capture_output=True, text=True)
                    window = found.stdout.split()[0] if found.stdout.split() else None
                    time.sleep(0.1)
                self.assertIsNotNone(window, "no window")
                time.sleep(1)
                self.assertIsNone(process.poll(), "the program ended")
                process.send_signal(signal.SIGTERM)
                process.wait(30)
                self.assertNotIn("asset", process.stderr.read().lower())
            finally:
                if process.poll() is None:
                    process.kill()
                process.stderr.close()
        finally:
            shutil.rmtree(cwd)

    def test_no_display(self):
        shutil.copy(ASSETS, os.path.join(self.dir, "assets.pak"))
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        result = self.run_program(env=env)
        self.assertFailsWith(result, "RenderException: Cannot start GLFW")


if __name__ == "__main__":
    PROGRAM, ASSETS = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
