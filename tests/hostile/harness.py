"""Runs the real editor against a hostile host under Xvfb and measures it from
outside: how long its window stops answering, its peak memory, what it writes to
disk, and whether it crashed. See tests/hostile/README.md; run.sh is the one command."""

import argparse
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from Xlib import X, display, error, protocol

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import relay  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
USER, PASSWORD = "ann", "hostile-pw"
MiB = 1024 * 1024

# The limits the code sets (src/host/LocalFiles.h, src/tree/MenuTree.h,
# src/host/RemoteChannel.h, src/wire/Wire.h, src/editors/frmIconView.cpp,
# src/tree/frmCheck.cpp).
FREEZE_LIMIT_MS = 1000
MAX_ICON_FILE = 64 * 1024
MAX_TREE_FILE = 32 * 8_000_000
MAX_TREE_ROWS = 8_000_000
PAGE_NAME = 16
MAX_FRAME = 16 * MiB
MAX_FINDING = 1024
MAX_LISTED = 10_001
SLACK = 64 * MiB  # what the editor may grow by doing its ordinary work
# The machine is shared: an editor past this is ended at once, and fails the run.
MEMORY_CAP = 4096 * MiB


def budget(memory, disk):
    return {"memory": memory, "disk": disk}


# Memory growth over the run's start, and disk growth, each case may take.
BUDGETS = {
    "small": budget(SLACK, 1 * MiB),
    # The tree kept on disk, and its rows (a name and two bytes each) in memory.
    "tree": budget(MAX_TREE_ROWS * (PAGE_NAME + 2) + SLACK, MAX_TREE_FILE + 1 * MiB),
    "icon": budget(SLACK, MAX_ICON_FILE + 1 * MiB),
    # One frame being read and one handed on.
    # A notice may make it fetch the whole tree again: the tree file on disk.
    "flood": budget(2 * MAX_FRAME + SLACK, MAX_TREE_FILE + 1 * MiB),
    # Every finding listed, as bytes and twice as UTF-16 (text and tool tip).
    "check": budget(MAX_LISTED * MAX_FINDING * 5 + SLACK, 1 * MiB),
}


def log(text):
    print(text, flush=True)


# --------------------------------------------------------------------------
# X: finding the editor's windows and pinging its main window.

class X11:
    def __init__(self, name):
        self.d = display.Display(name)
        self.d.set_error_handler(lambda *a: None)
        self.root = self.d.screen().root
        self.atoms = {n: self.d.intern_atom(n) for n in
                      ("_NET_CLIENT_LIST", "_NET_WM_PID", "_NET_WM_NAME", "UTF8_STRING", "WM_PROTOCOLS",
                       "_NET_WM_PING", "WM_DELETE_WINDOW")}

    def windows_of(self, pid):
        """(window, title) of every top-level client window of pid."""
        out = []
        try:
            prop = self.root.get_full_property(self.atoms["_NET_CLIENT_LIST"], X.AnyPropertyType)
            ids = list(prop.value) if prop else []
        except error.XError:
            ids = []
        for wid in ids:
            w = self.d.create_resource_object("window", wid)
            try:
                p = w.get_full_property(self.atoms["_NET_WM_PID"], X.AnyPropertyType)
                if not p or p.value[0] != pid:
                    continue
                n = w.get_full_property(self.atoms["_NET_WM_NAME"], self.atoms["UTF8_STRING"])
                title = n.value.decode("utf-8", "replace") if n else (w.get_wm_name() or "")
                out.append((w, title if isinstance(title, str) else title.decode("latin-1")))
            except (error.XError, error.BadWindow):
                continue
        return out

    def main_window(self, pid):
        for w, title in self.windows_of(pid):
            if title.startswith("Treewright - "):
                return w
        return None

    def close_window(self, w):
        ev = protocol.event.ClientMessage(window=w, client_type=self.atoms["WM_PROTOCOLS"],
                                          data=(32, [self.atoms["WM_DELETE_WINDOW"], X.CurrentTime, 0, 0, 0]))
        w.send_event(ev, event_mask=0)
        self.d.flush()


class Watch(threading.Thread):
    """Every 100 ms: a _NET_WM_PING to the editor's main window (the toolkit answers
    it from its event loop only), its resident memory, and the bytes in its folders."""

    def __init__(self, display_name, proc, folders, interval=0.1):
        super().__init__(daemon=True)
        self.x = X11(display_name)
        # The toolkit sends its answer to the root window for StructureNotify.
        self.x.root.change_attributes(event_mask=X.StructureNotifyMask)
        self.proc, self.folders, self.interval = proc, folders, interval
        self.window = None
        self.sent = {}  # seq -> time sent, unanswered
        self.seq = 0
        self.armed_at = None  # the first answer: from then on a silence counts
        self.measuring = True
        self.longest = 0.0
        self.longest_at = None
        self.freezes = []  # (start, seconds) of silences over half a second
        self.rss = self.hwm = 0
        self.disk = self.disk_peak = 0
        self.part_peak = 0
        self.gone_at = None
        self.timeline = []  # (time, rss) once a second
        self.capped_at = None  # when the editor was ended for passing MEMORY_CAP
        self.stop_flag = False
        self.lock = threading.Lock()

    def answered(self, seq, now):
        t = self.sent.pop(seq, None)
        if t is None:
            return
        # Pings answered together end one silence: the oldest one measures it.
        older = [s for s in self.sent if s < seq]
        for s in older:
            self.sent.pop(s)
        if self.armed_at is None:
            self.armed_at = now
            return
        self.silence(t, now)

    def silence(self, since, now):
        if not self.measuring or self.armed_at is None or since < self.armed_at:
            return
        gap = now - since
        if gap > self.longest:
            self.longest, self.longest_at = gap, since
        if gap > 0.5:
            # Pings sent during one silence are answered together: one freeze.
            if self.freezes and since <= self.freezes[-1][0] + self.freezes[-1][1]:
                start, length = self.freezes[-1]
                self.freezes[-1] = (start, max(length, now - start))
            else:
                self.freezes.append((since, gap))

    def open_silence(self, now):
        """The silence still going on, or 0."""
        if not self.sent or self.armed_at is None:
            return 0.0
        oldest = min(self.sent.values())
        return max(0.0, now - max(oldest, self.armed_at))

    def stop_measuring(self):
        """From here on the harness closes the editor: what follows is no freeze."""
        with self.lock:
            now = time.monotonic()
            if self.measuring and self.sent and self.armed_at is not None:
                oldest = min(self.sent.values())
                if now - oldest > self.interval * 3:
                    self.silence(oldest, now)
            self.measuring = False

    def sample_memory(self):
        try:
            with open("/proc/%d/status" % self.proc.pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        self.rss = int(line.split()[1]) * 1024
                    elif line.startswith("VmHWM:"):
                        self.hwm = int(line.split()[1]) * 1024
        except OSError:
            pass

    def reset_peak(self):
        # Peak memory from this moment on (Linux: "5" resets VmHWM).
        try:
            with open("/proc/%d/clear_refs" % self.proc.pid, "w") as f:
                f.write("5")
        except OSError:
            pass
        self.sample_memory()
        self.hwm = self.rss
        self.disk_peak = self.disk
        self.part_peak = 0

    def sample_disk(self):
        total = part = 0
        for folder in self.folders:
            for dirpath, _, files in os.walk(folder):
                for name in files:
                    try:
                        size = os.lstat(os.path.join(dirpath, name)).st_size
                    except OSError:
                        continue
                    total += size
                    if name.endswith(".part"):
                        part = max(part, size)
        self.disk = total
        self.disk_peak = max(self.disk_peak, total)
        self.part_peak = max(self.part_peak, part)

    def run(self):
        ping = self.x.atoms["_NET_WM_PING"]
        protocols = self.x.atoms["WM_PROTOCOLS"]
        next_tick = time.monotonic()
        while not self.stop_flag:
            now = time.monotonic()
            if now >= next_tick:
                next_tick = now + self.interval
                with self.lock:
                    self.tick(now, ping, protocols)
            timeout = max(0.0, next_tick - time.monotonic())
            r, _, _ = select.select([self.x.d], [], [], timeout)
            try:
                while self.x.d.pending_events():
                    e = self.x.d.next_event()
                    if (e.type == X.ClientMessage and e.client_type == protocols
                            and e.data[1][0] == ping and e.window == self.x.root):
                        with self.lock:
                            self.answered(e.data[1][1], time.monotonic())
            except (error.ConnectionClosedError, OSError):
                return

    def tick(self, now, ping, protocols):
        self.sample_memory()
        if self.rss > MEMORY_CAP and self.capped_at is None and self.proc.poll() is None:
            self.capped_at = now
            self.proc.kill()
        if not self.timeline or now - self.timeline[-1][0] >= 1.0:
            self.timeline.append((now, self.rss))
        self.sample_disk()
        if self.proc.poll() is not None:
            if self.gone_at is None:
                self.gone_at = now
                self.stop_measuring_locked(now)
            return
        if self.window is None:
            self.window = self.x.main_window(self.proc.pid)
            if self.window is None:
                return
        try:
            self.window.get_geometry()
        except (error.XError, error.BadDrawable, error.BadWindow):
            if self.gone_at is None:
                self.gone_at = now
                self.stop_measuring_locked(now)
            return
        if self.gone_at is not None:
            return
        self.seq = (self.seq + 1) & 0x7FFFFFFF
        ev = protocol.event.ClientMessage(window=self.window, client_type=protocols,
                                          data=(32, [ping, self.seq, self.window.id, 0, 0]))
        self.window.send_event(ev, event_mask=0)
        self.x.d.flush()
        self.sent[self.seq] = now

    def stop_measuring_locked(self, now):
        if self.measuring and self.sent and self.armed_at is not None:
            self.silence(min(self.sent.values()), now)
        self.measuring = False

    def result(self):
        with self.lock:
            longest = self.longest
            if self.measuring:
                longest = max(longest, self.open_silence(time.monotonic()))
            return longest


# --------------------------------------------------------------------------
# The programs.

def free_display():
    for n in range(90, 400):
        if not os.path.exists("/tmp/.X11-unix/X%d" % n) and not os.path.exists("/tmp/.X%d-lock" % n):
            return n
    raise RuntimeError("no free X display number")


class Screen:
    def __init__(self, workdir):
        self.number = free_display()
        self.name = ":%d" % self.number
        self.log = open(os.path.join(workdir, "xvfb.log"), "wb")
        self.xvfb = subprocess.Popen(["Xvfb", self.name, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                     stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 10
        while not os.path.exists("/tmp/.X11-unix/X%d" % self.number):
            if time.monotonic() > deadline or self.xvfb.poll() is not None:
                raise RuntimeError("Xvfb did not start")
            time.sleep(0.05)
        env = dict(os.environ, DISPLAY=self.name)
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=self.log, stderr=self.log)
        time.sleep(0.5)
        self.x = X11(self.name)

    def xdotool(self, *args):
        self.tool(["xdotool", *[str(a) for a in args]])

    def screenshot(self, path, window="root"):
        self.tool(["import", "-display", self.name, "-window", str(window), path])

    def tool(self, command):
        # A window that does not answer may hold a tool up: give up on it, not on the run.
        try:
            subprocess.run(command, env=dict(os.environ, DISPLAY=self.name), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=20)
        except subprocess.TimeoutExpired:
            pass

    def stop(self):
        for p in (self.wm, self.xvfb):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.log.close()


class Server:
    def __init__(self, program, db, rundir):
        self.log_path = os.path.join(rundir, "serve.log")
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([program, "serve", "--db", db, "--listen", "127.0.0.1:0",
                                      "--hash-cost", "minimum"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.log)
        deadline = time.monotonic() + 20
        while True:
            with open(self.log_path, "rb") as f:
                m = re.search(rb"listening on \S+ port (\d+)", f.read())
            if m:
                self.port = int(m.group(1))
                return
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise RuntimeError("serve did not start; see " + self.log_path)
            time.sleep(0.05)

    def terminate(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)

    def stop(self):
        self.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def make_databases(host, workdir, grown_pages, grower):
    """The demo database, and one grown page by page through the agent's own
    commands; each with the account the editor logs in with."""
    dbs = {}
    demo = os.path.join(workdir, "demo.db")
    subprocess.run([host, "init", "--db", demo, "--demo", "--no-account"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    dbs["demo"] = demo
    if grower and grown_pages > 0:
        grown = os.path.join(workdir, "grown.db")
        t = time.monotonic()
        subprocess.run([grower, grown, str(grown_pages)], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=600)
        log("grew a host of %d pages in %.0f s" % (grown_pages, time.monotonic() - t))
        dbs["grown"] = grown
    else:
        dbs["grown"] = demo
    for db in set(dbs.values()):
        subprocess.run([host, "user", "add", "--db", db, USER, "--hash-cost", "minimum"],
                       input=(PASSWORD + "\n").encode(), check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        os.chmod(db, 0o600)
    return dbs


# --------------------------------------------------------------------------
# One run: a case, a build.

class Run:
    def __init__(self, h, case, build):
        self.h, self.case, self.build = h, case, build
        self.slow = 3.0 if build == "asan" else 1.0
        self.dir = os.path.join(h.workdir, "%s-%s" % (build, case["name"]))
        os.makedirs(self.dir)
        self.home = os.path.join(self.dir, "home")
        self.cache = os.path.join(self.dir, "cache")
        os.makedirs(self.home)
        os.makedirs(self.cache)
        self.notes = []
        self.driven = False
        self.we_signalled = None
        self.closed_by = ""
        self.base_rss = self.base_disk = 0
        self.end_windows = []
        self.close_steps = []  # the editor's windows before each closing step

    def wait_for(self, what, seconds, step=0.1):
        deadline = time.monotonic() + seconds * self.slow
        while time.monotonic() < deadline:
            v = what()
            if v:
                return v
            if self.editor.poll() is not None:
                return None
            time.sleep(step)
        return None

    def titles(self):
        return [t for _, t in self.h.screen.x.windows_of(self.editor.pid)]

    def window_titled(self, title):
        for w, t in self.h.screen.x.windows_of(self.editor.pid):
            if t == title:
                return w
        return None

    def activate_main(self):
        w = self.h.screen.x.main_window(self.editor.pid)
        if w is not None:
            self.h.screen.xdotool("windowactivate", "--sync", w.id)
        return w

    def key(self, *keys):
        self.h.screen.xdotool("key", "--delay", "60", *keys)

    def click(self, x, y, double=False):
        w = self.h.screen.x.main_window(self.editor.pid)
        args = ["mousemove", "--window", w.id, x, y, "click"]
        if double:
            args += ["--repeat", "2", "--delay", "80"]
        self.h.screen.xdotool(*args, 1)

    def start(self):
        case = self.case
        self.server = Server(self.h.host, self.h.dbs[case["db"]], self.dir)
        self.relay_log = open(os.path.join(self.dir, "relay.log"), "w")
        self.relay = relay.Relay(self.server.port, case["tamper"], self.relay_log)
        pw = os.path.join(self.dir, "password")
        with open(pw, "w") as f:
            f.write(PASSWORD + "\n")
        env = dict(os.environ, DISPLAY=self.h.screen.name, XDG_CACHE_HOME=self.cache, QT_QPA_PLATFORM="xcb",
                   ASAN_OPTIONS="exitcode=86:detect_leaks=0:quarantine_size_mb=64:log_path=%s/sanitizer" % self.dir,
                   UBSAN_OPTIONS="exitcode=86:print_stacktrace=1:halt_on_error=1:log_path=%s/sanitizer" % self.dir)
        env.pop("QT_QPA_PLATFORMTHEME", None)
        self.editor_log = open(os.path.join(self.dir, "editor.log"), "wb")
        self.started = time.monotonic()
        self.editor = subprocess.Popen(
            [self.h.editors[self.build], "--host", "127.0.0.1:%d" % self.relay.port, "--user", USER,
             "--password-file", pw, "--home", self.home],
            cwd=self.dir, env=env, stdin=subprocess.DEVNULL, stdout=self.editor_log, stderr=self.editor_log)
        self.watch = Watch(self.h.screen.name, self.editor, [self.home, self.cache])
        self.watch.start()
        # Up: the main window shown and answering.
        if not self.wait_for(lambda: self.watch.armed_at, 60):
            self.notes.append("the main window never answered")
            return False
        time.sleep(1.0 * self.slow)
        return True

    def baseline(self):
        with self.watch.lock:
            self.watch.reset_peak()
        self.base_rss = self.watch.rss
        self.base_disk = self.watch.disk

    def finish(self):
        try:
            self.close()
        except Exception as e:  # a harness fault: the programs still go
            self.notes.append("harness while closing: %r" % e)
        if self.editor.poll() is None:
            self.we_signalled = signal.SIGKILL
            self.editor.kill()
            self.editor.wait()
            self.closed_by = "SIGKILL"
        self.watch.stop_flag = True
        self.watch.join(timeout=5)
        self.relay.stop()
        self.server.stop()
        self.relay_log.close()
        self.editor_log.close()

    def close(self):
        self.watch.stop_measuring()
        self.h.screen.screenshot(os.path.join(self.dir, "end.png"))
        self.end_windows = self.titles() if self.editor.poll() is None else []
        # Close as a user would: dialogs first (a modal one may hide under another),
        # then the main window; a signal only when that does not end it.
        deadline = time.monotonic() + 20 * self.slow
        asked_main = False
        step = 0
        while self.editor.poll() is None and time.monotonic() < deadline:
            step += 1
            self.close_steps.append(self.titles())
            self.h.screen.screenshot(os.path.join(self.dir, "close-%d.png" % step))
            others = [w for w, t in self.h.screen.x.windows_of(self.editor.pid) if not t.startswith("Treewright - ")]
            for i, w in enumerate(others):
                self.h.screen.screenshot(os.path.join(self.dir, "close-%d-window-%d.png" % (step, i)), w.id)
            for w in reversed(others):
                self.h.screen.xdotool("windowactivate", "--sync", w.id)
                self.key("Escape")
                self.closed_by = "dialogs dismissed"
                time.sleep(0.3 * self.slow)
            if self.editor.poll() is not None:
                break
            main = self.h.screen.x.main_window(self.editor.pid)
            if main is not None and not others and not asked_main:
                self.h.screen.x.close_window(main)
                self.closed_by = "window closed"
                asked_main = True
            try:
                self.editor.wait(timeout=3 * self.slow)
            except subprocess.TimeoutExpired:
                pass
        if self.editor.poll() is None:
            # It would not close: where it is stuck, for the report.
            self.notes.append("would not close: windows %s" % self.titles())
            if shutil.which("gdb"):
                with open(os.path.join(self.dir, "stuck-backtrace.txt"), "wb") as f:
                    subprocess.run(["gdb", "-p", str(self.editor.pid), "-batch", "-ex", "thread apply all bt"],
                                   stdout=f, stderr=subprocess.STDOUT, timeout=60)
            self.we_signalled = signal.SIGTERM
            self.editor.send_signal(signal.SIGTERM)
            self.closed_by = "SIGTERM"
            try:
                self.editor.wait(timeout=10 * self.slow)
            except subprocess.TimeoutExpired:
                pass

    def result(self):
        code = self.editor.returncode
        if self.watch.capped_at is not None:
            self.we_signalled = signal.SIGKILL
            self.notes.append("ended at the memory cap of %s, %.0f s after the tamper" %
                              (size(MEMORY_CAP), self.watch.capped_at - (self.relay.fired or self.started)))
        sanitizer = [f for f in os.listdir(self.dir) if f.startswith("sanitizer")]
        report = ""
        for f in sanitizer:
            with open(os.path.join(self.dir, f), errors="replace") as fh:
                report += fh.read()
        crashed = bool(report) or code == 86 or (code is not None and code < 0 and -code != (self.we_signalled or 0))
        leftover = []
        for folder in (self.home, self.cache):
            for dirpath, _, files in os.walk(folder):
                leftover += [os.path.join(dirpath, n) for n in files if n.endswith(".part")]
        b = BUDGETS[self.case["budget"]]
        mem_budget, disk_budget = b["memory"], b["disk"]
        if self.build == "asan":
            # ASan pads every block and keeps 64 MiB of freed blocks aside (counted by
            # what was asked for: small blocks take several times that).
            mem_budget = 2 * mem_budget + 256 * MiB
        freeze_ms = int(round(self.watch.result() * 1000))
        mem_growth = max(0, self.watch.hwm - self.base_rss)
        disk_growth = max(0, self.watch.disk_peak - self.base_disk)
        freezes = sorted(self.watch.freezes, key=lambda f: -f[1])[:3]
        fired = self.relay.fired
        return {
            "case": self.case["case"], "run": self.case["name"], "build": self.build,
            "crashed": "yes" if crashed else "no", "exit": code, "closed_by": self.closed_by,
            "freeze_ms": freeze_ms, "peak_rss": self.watch.hwm, "base_rss": self.base_rss,
            "mem_growth": mem_growth, "mem_budget": mem_budget,
            "disk_peak": self.watch.disk_peak, "disk_growth": disk_growth, "disk_budget": disk_budget,
            "part_peak": self.watch.part_peak, "leftover_parts": leftover,
            "driven": self.driven, "what": self.case["what"],
            "freezes": ["%.1f s at +%.1f s" % (g, s - (fired or self.started)) for s, g in freezes],
            "rss_timeline": ["+%.0fs %d MiB" % (t - (fired or self.started), r // MiB)
                             for t, r in self.watch.timeline if t >= (fired or self.started) - 1],
            "requests": dict(self.relay.stats.get("requests", {})),
            "relay": self.relay.notes[-6:], "notes": self.notes, "windows": self.end_windows,
            "close_steps": self.close_steps,
            "sanitizer": report[:4000],
        }


def verdict(r):
    """PASS, or what failed: the limits, a crash, a part file left, an editor that
    did not end once its windows were closed."""
    fails = []
    if not r.get("driven", True):
        fails.append("not driven: " + "; ".join(r.get("notes", [])))
    if r["crashed"] == "yes":
        fails.append("crash")
    if r["freeze_ms"] > FREEZE_LIMIT_MS:
        fails.append("freeze")
    if r["mem_growth"] > r["mem_budget"]:
        fails.append("memory")
    if r["disk_growth"] > r["disk_budget"]:
        fails.append("disk")
    if r["leftover_parts"]:
        fails.append("part file left")
    if any("memory cap" in n for n in r.get("notes", [])):
        fails.append("memory cap")
    elif r["closed_by"] in ("SIGTERM", "SIGKILL"):
        fails.append("did not exit")
    return "PASS" if not fails else "FAIL: " + ", ".join(fails)


# --------------------------------------------------------------------------
# Driving the editor: each returns once the tamper has been set off (or not).

# Where the first selection of TOP's editor lies, from the main window's corner;
# every window's place follows from its design size on a first start.
FIRST_SELECTION = (462, 258)


def open_icon_browser(run):
    run.activate_main()
    run.key("Return")  # the Menu Tree opens with TOP selected: Edit it
    time.sleep(1.0 * run.slow)
    run.click(*FIRST_SELECTION, double=True)
    time.sleep(1.0 * run.slow)
    run.key("alt+i")  # Pick
    return run.wait_for(lambda: run.window_titled("Icon Browser") or run.window_titled("Treewright"), 15)


def drive_host_goes(how):
    def drive(run):
        if not open_icon_browser(run) or not run.window_titled("Icon Browser"):
            run.notes.append("the Icon Browser did not open")
            return
        time.sleep(1.0 * run.slow)
        run.relay.fired = time.monotonic()
        if how == "sigterm":
            run.server.terminate()
        else:
            run.relay.drop_all()
        run.driven = True
        if not run.wait_for(lambda: run.window_titled("Treewright"), 15):
            run.notes.append("no message box after the host went")
        time.sleep(2.0)
    return drive


def drive_gone_in_download(run):
    """The link is reset while the Menu Tree's progress window (modal) waits for a part."""
    run.activate_main()
    run.key("alt+r")
    run.wait_for(lambda: run.relay.fired, 10)
    run.driven = run.relay.fired is not None
    if not run.driven:
        run.notes.append("Refresh asked for no tree")
        return
    time.sleep(3.0)
    run.relay.drop_all()
    if not run.wait_for(lambda: run.window_titled("Treewright"), 40):
        run.notes.append("no message box after the host went")
    time.sleep(2.0)


def drive_icons(seconds):
    def drive(run):
        open_icon_browser(run)
        run.driven = run.relay.fired is not None
        if not run.driven:
            run.notes.append("the icon request never came")
        time.sleep(seconds * run.slow)
    return drive


def drive_refresh(seconds, until_message=False, until_served=0):
    """Refresh in the Menu Tree; then wait for the message that the host is gone,
    or for the file to have gone through, at most seconds."""
    def drive(run):
        run.activate_main()
        run.key("alt+r")
        run.wait_for(lambda: run.relay.fired, 10)
        run.driven = run.relay.fired is not None
        if not run.driven:
            run.notes.append("Refresh asked for no tree")
            return
        if until_message:
            # The link goes first (a progress window has the same title as the message).
            run.wait_for(lambda: run.relay.conns and all(c.closed for c in run.relay.conns), seconds)
            run.wait_for(lambda: run.window_titled("Treewright"), 5)
        elif until_served:
            run.wait_for(lambda: run.relay.stats["file_bytes"] >= until_served or
                         all(c.closed for c in run.relay.conns), seconds)
        else:
            time.sleep(seconds * run.slow)
        time.sleep(3.0 * run.slow)
    return drive


def drive_flood(seconds):
    def drive(run):
        run.relay.trigger()
        run.wait_for(lambda: run.relay.fired, 5)
        run.driven = run.relay.fired is not None
        time.sleep(seconds)
    return drive


def drive_held_flood(seconds):
    def drive(run):
        run.relay.trigger()  # armed: the next tree request's reply is held while it floods
        run.activate_main()
        run.key("alt+r")
        run.wait_for(lambda: run.relay.fired, 10)
        run.driven = run.relay.fired is not None
        time.sleep(seconds)
    return drive


def drive_check(seconds):
    def drive(run):
        run.activate_main()
        run.key("alt+f")
        time.sleep(0.5 * run.slow)
        run.key("k")  # Check tree...
        run.wait_for(lambda: run.relay.fired, 10)
        run.driven = run.relay.fired is not None
        if not run.driven:
            run.notes.append("the check was never asked for")
        time.sleep(seconds * run.slow)
    return drive


def case(number, name, tamper, db, budget_name, drive, what):
    return {"case": number, "name": name, "tamper": tamper, "db": db, "budget": budget_name, "drive": drive,
            "what": what}


CASES = [
    case("1", "host-sigterm", "pass", "demo", "small", drive_host_goes("sigterm"),
         "server SIGTERM while the Icon Browser is open from a selection editor"),
    case("1", "host-dropped", "pass", "demo", "small", drive_host_goes("drop"),
         "link reset while the Icon Browser is open from a selection editor"),
    case("1", "host-gone-in-download", "tree-trickle", "grown", "small", drive_gone_in_download,
         "link reset while the Menu Tree's progress waits for the second part of a large tree"),
    case("2", "tree-oversize", "tree-oversize", "grown", "tree", drive_refresh(8, until_message=True),
         relay.TAMPERS["tree-oversize"]().description),
    case("2", "tree-endless", "tree-endless", "grown", "tree", drive_refresh(60, until_served=relay.MAX_TREE_FILE),
         relay.TAMPERS["tree-endless"]().description),
    case("2", "icon-1gib", "icon-1gib", "demo", "icon", drive_icons(4),
         relay.TAMPERS["icon-1gib"]().description),
    case("2", "tree-trickle", "tree-trickle", "grown", "tree", drive_refresh(80, until_message=True),
         relay.TAMPERS["tree-trickle"]().description),
    case("3", "flood-big", "flood-big", "demo", "flood", drive_flood(25),
         relay.TAMPERS["flood-big"]().description),
    case("3", "flood-small", "flood-small", "demo", "flood", drive_flood(25),
         relay.TAMPERS["flood-small"]().description),
    case("3", "flood-notices", "flood-notices", "grown", "flood", drive_flood(25),
         relay.TAMPERS["flood-notices"]().description),
    case("3", "flood-held", "flood-held", "demo", "flood", drive_held_flood(28),
         relay.TAMPERS["flood-held"]().description),
    case("4", "check-max", "check-max", "demo", "check", drive_check(8),
         relay.TAMPERS["check-max"]().description),
    case("4", "check-huge", "check-huge", "demo", "check", drive_check(4),
         relay.TAMPERS["check-huge"]().description),
    case("4", "check-overcount", "check-overcount", "demo", "check", drive_check(6),
         relay.TAMPERS["check-overcount"]().description),
    case("5", "icons-20000", "icons-20000", "demo", "small", drive_icons(4),
         relay.TAMPERS["icons-20000"]().description),
    case("5", "icons-60000x20", "icons-60000x20", "demo", "small", drive_icons(4),
         relay.TAMPERS["icons-60000x20"]().description),
    case("5", "icons-64x20", "icons-64x20", "demo", "small", drive_icons(4),
         relay.TAMPERS["icons-64x20"]().description),
]


class Harness:
    def __init__(self, args):
        self.args = args
        base = args.workdir or ("/dev/shm" if os.path.isdir("/dev/shm") else None)
        self.workdir = tempfile.mkdtemp(prefix="treewright-hostile-", dir=base)
        self.host = os.path.join(args.release_dir, "bin", "treewright-host")
        self.editors = {"release": os.path.join(args.release_dir, "bin", "treewright"),
                        "asan": os.path.join(args.asan_dir, "bin", "treewright")}
        grower = os.path.join(args.release_dir, "bin", "grow_host")
        self.grower = grower if os.path.exists(grower) else None

    def run(self):
        results = []
        wanted = set(self.args.cases.split(",")) if self.args.cases else None
        cases = [c for c in CASES if not wanted or c["case"] in wanted or c["name"] in wanted]
        needs_grown = any(c["db"] == "grown" for c in cases)
        self.dbs = make_databases(self.host, self.workdir, self.args.grown_pages if needs_grown else 0, self.grower)
        self.screen = Screen(self.workdir)
        try:
            for build in self.args.builds.split(","):
                if not os.path.exists(self.editors[build]):
                    log("no %s build at %s: skipped" % (build, self.editors[build]))
                    continue
                for c in cases:
                    results.append(self.one(c, build))
        finally:
            self.screen.stop()
        return results

    def one(self, c, build):
        t = time.monotonic()
        log("-- case %s %s (%s): %s" % (c["case"], c["name"], build, c["what"]))
        r = Run(self, c, build)
        try:
            if r.start():
                r.baseline()
                c["drive"](r)
        except Exception as e:  # a harness fault must not hide the others' results
            r.notes.append("harness: %r" % e)
        finally:
            r.finish()
        res = r.result()
        res["verdict"] = verdict(res)
        res["seconds"] = round(time.monotonic() - t, 1)
        log("   %s  freeze %d ms  rss +%s  disk +%s  exit %s (%s)  %.0f s" % (
            res["verdict"], res["freeze_ms"], size(res["mem_growth"]), size(res["disk_growth"]), res["exit"],
            res["closed_by"], res["seconds"]))
        log("   windows at the end: %s" % res["windows"])
        for n in res["relay"]:
            log("   relay: " + n)
        if res["sanitizer"]:
            log("   sanitizer: " + res["sanitizer"].splitlines()[0] if res["sanitizer"].splitlines() else "")
        # What the editor kept (up to a whole tree file) goes; the logs stay with --keep.
        shutil.rmtree(r.home, ignore_errors=True)
        shutil.rmtree(r.cache, ignore_errors=True)
        return res

    def cleanup(self):
        if self.args.keep:
            log("kept the runs' folders in " + self.workdir)
            for db in ("grown.db", "grown.db-wal", "grown.db-shm"):
                p = os.path.join(self.workdir, db)
                if os.path.exists(p):
                    os.remove(p)
        else:
            shutil.rmtree(self.workdir, ignore_errors=True)


def size(n):
    if n >= 10 * MiB:
        return "%d MiB" % (n // MiB)
    if n >= 1024:
        return "%d KiB" % (n // 1024)
    return "%d B" % n


def table(results):
    head = ["case", "run", "build", "crashed?", "longest freeze (ms)", "peak RSS", "RSS growth / limit",
            "disk used / limit", "verdict"]
    rows = []
    for r in results:
        rows.append([r["case"], r["run"], r["build"], r["crashed"], str(r["freeze_ms"]), size(r["peak_rss"]),
                     "%s / %s" % (size(r["mem_growth"]), size(r["mem_budget"])),
                     "%s / %s" % (size(r["disk_growth"]), size(r["disk_budget"])), r["verdict"]])
    widths = [max(len(x) for x in col) for col in zip(head, *rows)]
    line = lambda cells: "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"
    out = [line(head), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    out += [line(r) for r in rows]
    return "\n".join(out)


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--builds", default="release,asan")
    p.add_argument("--cases", default="", help="comma-separated case numbers or run names (default: all)")
    p.add_argument("--release-dir", default=os.path.join(ROOT, "build", "release"))
    p.add_argument("--asan-dir", default=os.path.join(ROOT, "build", "asan"))
    p.add_argument("--grown-pages", type=int, default=300_000)
    p.add_argument("--workdir", default="")
    p.add_argument("--out", default=os.path.join(ROOT, "build", "hostile"))
    p.add_argument("--keep", action="store_true", help="keep each run's folder (logs, pictures)")
    p.add_argument("--table-from", default="", help="only print the table of an earlier run's results.json")
    args = p.parse_args()
    if args.table_from:
        with open(args.table_from) as f:
            results = json.load(f)
        for r in results:
            r["verdict"] = verdict(r)
        print(table(results))
        return 0
    h = Harness(args)
    try:
        results = h.run()
    finally:
        h.cleanup()
    os.makedirs(args.out, exist_ok=True)
    text = table(results)
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump(results, f, indent=1, default=str)
    with open(os.path.join(args.out, "table.md"), "w") as f:
        f.write(text + "\n")
    print()
    print(text)
    print()
    for r in results:
        if r["freezes"] or r["notes"] or r["sanitizer"]:
            print("%s %s (%s): freezes %s %s" % (r["run"], r["build"], r["what"], r["freezes"], r["notes"]))
    failed = [r for r in results if r["verdict"] != "PASS"]
    print("%d passed, %d failed" % (len(results) - len(failed), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
