"""An installed Treewright runs from its prefix with nothing of the source or build tree.

Installs the build into a temporary prefix, then runs the installed programs
from an empty working directory with a bare environment: treewright under Xvfb
(offscreen without it) taking its picture, treewright-host init and export, and
serve started from the service unit's own ExecStart line and stopped as
systemctl stop does. A user prefix gets a user unit and no system one; a system
prefix (staged with DESTDIR, as the package build does) the system unit and the
/etc/default file that unit reads.
"""
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import unittest

CMAKE = os.environ["CMAKE"]
BUILD_DIR = os.environ["TREEWRIGHT_BUILD_DIR"]
DATA_FROM_BIN = os.environ["TREEWRIGHT_DATA_FROM_BIN"]
KEEP = ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")


class InstalledTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="treewright-install-")
        cls.prefix = os.path.join(cls.tmp.name, "prefix")
        cls.work = os.path.join(cls.tmp.name, "work")
        os.makedirs(cls.work)
        cls.staged = os.path.join(cls.tmp.name, "staged")
        for prefix, destdir in ((cls.prefix, None), ("/usr", cls.staged)):
            env = dict(os.environ)
            if destdir:
                env["DESTDIR"] = destdir
            run = subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix],
                                 capture_output=True, text=True, timeout=120, env=env)
            if run.returncode != 0:
                raise AssertionError("cmake --install failed:\n" + run.stdout + run.stderr)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def env(self, **extra):
        env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(self.tmp.name, "home"), "LANG": "C.UTF-8"}
        env.update({k: os.environ[k] for k in KEEP if k in os.environ})
        env.update(extra)
        return env

    def run_installed(self, args, **kwargs):
        kwargs.setdefault("env", self.env())
        return subprocess.run(args, cwd=self.work, capture_output=True, timeout=120, **kwargs)

    def path(self, relative):
        return os.path.join(self.prefix, relative)

    def test_everything_is_in_its_place(self):
        expected = ["bin/treewright", "bin/treewright-host", "share/applications/treewright.desktop",
                    "share/man/man1/treewright.1.gz", "share/man/man1/treewright-host.1.gz",
                    "share/systemd/user/treewright-host.service", "share/doc/treewright/user-guide.md",
                    "share/doc/treewright-host/export-format.md",
                    "share/metainfo/org.treewright.treewright.metainfo.xml",
                    "share/bash-completion/completions/treewright",
                    "share/bash-completion/completions/treewright-host"]
        expected += [f"share/icons/hicolor/{s}x{s}/apps/treewright.png" for s in (16, 24, 32, 48, 64, 128, 256)]
        for relative in expected:
            with self.subTest(relative):
                self.assertTrue(os.path.isfile(self.path(relative)))
        # A system unit over /var/lib in a user's prefix would serve nothing.
        self.assertFalse(os.path.exists(self.path("lib/systemd/system")))
        # Exactly where the installed program looks for it.
        help_file = os.path.normpath(os.path.join(self.path("bin"), DATA_FROM_BIN, "zorva000.hlp"))
        self.assertTrue(os.path.isfile(help_file), help_file)
        for program in ("treewright", "treewright-host"):
            with self.subTest(program):
                libraries = subprocess.run(["ldd", self.path("bin/" + program)], capture_output=True,
                                           text=True).stdout
                self.assertNotIn(BUILD_DIR, libraries)
                self.assertNotIn("not found", libraries)
                if program == "treewright-host":
                    # The server package must install on a machine without a display's libraries.
                    for gui in ("libQt6Gui", "libQt6Widgets", "libX11", "libxcb", "libGL.", "libGLX", "libEGL", "libOpenGL",
                                "libxkbcommon", "libwayland"):
                        self.assertNotIn(gui, libraries)

    def test_treewright_takes_its_picture(self):
        picture = os.path.join(self.work, "main.png")
        args = [self.path("bin/treewright"), "--home", os.path.join(self.tmp.name, "client"),
                "--screenshot", picture]
        xvfb = shutil.which("xvfb-run")
        if xvfb:
            run = self.run_installed([xvfb, "-a", "-s", "-screen 0 1280x1024x24"] + args)
        else:
            run = self.run_installed(args, env=self.env(QT_QPA_PLATFORM="offscreen"))
        self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
        with open(picture, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_host_init_export_and_serve_from_the_unit(self):
        db = os.path.join(self.work, "menu.db")
        host = self.path("bin/treewright-host")
        init = self.run_installed([host, "init", "--db", db, "--demo", "--no-account"])
        self.assertEqual(init.returncode, 0, init.stderr)
        export = self.run_installed([host, "export", "--db", db])
        self.assertEqual(export.returncode, 0, export.stderr)
        self.assertIn("TOP", json.dumps(json.loads(export.stdout)))

        # The user unit's ExecStart, over this database and a free loopback port.
        with open(self.path("share/systemd/user/treewright-host.service"), encoding="utf-8") as f:
            unit = f.read()
        exec_start = re.search(r"^ExecStart=(.*)$", unit, re.M).group(1)
        self.assertTrue(exec_start.startswith(host + " "), exec_start)
        self.assertIn("ConditionPathExists=%S/treewright-host/menu.db", unit)
        line = exec_start.replace("%S/treewright-host/menu.db", db)
        line = line.replace("$SERVE_OPTIONS", "--listen 127.0.0.1:0")
        serve = subprocess.Popen(shlex.split(line), cwd=self.work, env=self.env(), stderr=subprocess.PIPE,
                                 text=True)
        try:
            self.assertTrue(self.read_until(serve, "listening on"), "serve never listened")
            serve.send_signal(signal.SIGHUP)  # ExecReload: without TLS there is nothing to reload, and it goes on
            self.assertTrue(self.read_until(serve, "nothing to reload"))
            serve.send_signal(signal.SIGTERM)  # systemctl stop
            rest = serve.stderr.read()
            self.assertEqual(serve.wait(timeout=30), 0, rest)
            self.assertIn("stopped; database closed", rest)
        finally:
            if serve.poll() is None:
                serve.kill()
                serve.wait()
            serve.stderr.close()

    @staticmethod
    def read_until(process, text):
        return any(text in line for line in process.stderr)

    def test_a_system_prefix_gets_the_system_unit_and_its_defaults_file(self):
        with open(os.path.join(self.staged, "usr/lib/systemd/system/treewright-host.service"),
                  encoding="utf-8") as f:
            unit = f.read()
        exec_start = re.search(r"^ExecStart=(.*)$", unit, re.M).group(1)
        self.assertEqual(exec_start, "/usr/bin/treewright-host serve --db /var/lib/treewright-host/menu.db "
                                     "$SERVE_OPTIONS")
        # No restarts for ever before init; /etc/treewright-host is the package's to make readable.
        self.assertIn("ConditionPathExists=/var/lib/treewright-host/menu.db", unit)
        self.assertNotIn("ConfigurationDirectory=", unit)
        self.assertIn("EnvironmentFile=-/etc/default/treewright-host", unit)
        with open(os.path.join(self.staged, "etc/default/treewright-host"), encoding="utf-8") as f:
            self.assertRegex(f.read(), r"(?m)^SERVE_OPTIONS=")

    @unittest.skipUnless(shutil.which("systemd-analyze"), "no systemd-analyze here")
    def test_both_units_verify(self):
        # The system unit names /usr/bin, which is not here: a copy names the staged program.
        staged_host = os.path.join(self.staged, "usr/bin/treewright-host")
        with open(os.path.join(self.staged, "usr/lib/systemd/system/treewright-host.service"),
                  encoding="utf-8") as f:
            system_unit = f.read().replace("/usr/bin/treewright-host", staged_host)
        system_copy = os.path.join(self.tmp.name, "treewright-host.service")
        with open(system_copy, "w", encoding="utf-8") as f:
            f.write(system_unit)
        for unit in (self.path("share/systemd/user/treewright-host.service"), system_copy):
            with self.subTest(unit):
                run = subprocess.run(["systemd-analyze", "verify", "--man=no", unit], capture_output=True,
                                     text=True, timeout=60)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertEqual(run.stderr.strip(), "")


if __name__ == "__main__":
    unittest.main()
