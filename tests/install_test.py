"""cmake --install puts tarvo on the PATH: PREFIX/bin/tarvo finds its module
and libraries relative to itself, wherever the prefix is, and the commands
README shows work as written.

Usage: install_test.py BUILD_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = None


class Install(unittest.TestCase):
    def test_installed_command_runs_from_the_path(self):
        prefix = tempfile.mkdtemp(prefix="tarvo-install-test-")
        try:
            subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, capture_output=True,
                           timeout=120)
            self.assertTrue(os.access(os.path.join(prefix, "bin", "tarvo"), os.X_OK))
            # Moved after installing: nothing points back to the prefix or the build.
            moved = prefix + "-moved"
            shutil.move(prefix, moved)
            prefix = moved
            env = dict(os.environ, PATH=os.path.join(prefix, "bin") + os.pathsep + os.environ.get("PATH", ""))
            env.pop("LD_LIBRARY_PATH", None)
            info = subprocess.run(["tarvo", "info"], capture_output=True, text=True, env=env, cwd=prefix, timeout=60)
            self.assertEqual(info.returncode, 0, info.stderr)
            self.assertIn("FX-TARVO", info.stdout)
            demo = subprocess.run(["tarvo", "demo", "-q", "-o", "demo", "--size", "160x90"], capture_output=True,
                                  text=True, env=env, cwd=prefix, timeout=120)
            self.assertEqual(demo.returncode, 0, demo.stderr)
            self.assertTrue(os.path.exists(os.path.join(prefix, "demo", "a.png")))
        finally:
            shutil.rmtree(prefix, ignore_errors=True)


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)
