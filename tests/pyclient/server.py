"""Starts a real treewright-host serve on a fresh demo database."""

import os
import re
import subprocess
import tempfile
import time

USER, PASSWORD = "ann", "secret-pw"


class Server:
    def __init__(self, prepare=None, tls=False):
        """prepare, when given, is called with the database's path before serve starts;
        tls serves TLS with a fresh self-signed certificate, self.cert."""
        self.program = os.environ.get("TREEWRIGHT_HOST")
        if not self.program:
            raise RuntimeError("TREEWRIGHT_HOST names the built treewright-host")
        self.dir = tempfile.TemporaryDirectory()
        self.db = os.path.join(self.dir.name, "menu.db")
        self.log_path = os.path.join(self.dir.name, "serve.log")
        self._run("init", "--db", self.db, "--demo", "--no-account")
        self._run("user", "add", "--db", self.db, USER, "--hash-cost", "minimum", stdin=PASSWORD + "\n")
        if prepare:
            prepare(self.db)
        extra = []
        if tls:
            self.cert, key = os.path.join(self.dir.name, "host.pem"), os.path.join(self.dir.name, "host.key")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes", "-keyout", key, "-out", self.cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                            "-addext", "subjectAltName=IP:127.0.0.1"],
                           check=True, timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            extra = ["--tls-cert", self.cert, "--tls-key", key]
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(
            [self.program, "serve", "--db", self.db, "--listen", "127.0.0.1:0", "--hash-cost", "minimum", *extra],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.log)
        self.port = self._wait_for_port()

    def _run(self, *args, stdin=""):
        subprocess.run([self.program, *args], input=stdin.encode(), check=True, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def log_text(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def _wait_for_port(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            m = re.search(r"listening on \S+ port (\d+)", self.log_text())
            if m:
                return int(m.group(1))
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("serve did not start:\n" + self.log_text())

    def memory(self):
        """(resident, peak) of the server in KiB."""
        with open("/proc/%d/status" % self.proc.pid) as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
        return int(fields["VmRSS"].split()[0]), int(fields["VmHWM"].split()[0])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        self.log.close()
        self.dir.cleanup()
