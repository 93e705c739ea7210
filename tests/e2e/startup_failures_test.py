"""Start-up failures of the real program binary: each writes one line to
standard error and exits with status 1, without showing a window.

Usage: startup_failures_test.py PROGRAM ASSETS_PAK (needs an X display)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

PROGRAM = ASSETS = None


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

    def test_no_asset_package(self):
        result = self.run_program()
        self.assertFailsWith(result, "Failed to open asset file: " + os.path.join(self.dir, "assets.pak"))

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
