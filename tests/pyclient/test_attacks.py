"""Hostile peers written from the documents alone, against a real serve on loopback:
each probe is bounded in connections and time."""

import os
import re
import socket
import sqlite3
import ssl
import struct
import subprocess
import threading
import time
import unittest

from client import (FETCH_FILE, FILE_PART, FILE_PART_REPLY, FILE_REPLY, HELLO, LOGIN, MAGIC, PART, PING, PONG,
                    READ_RECORD, VERSION, Client, ServerError, bstr, frame)
from server import PASSWORD, USER, Server

# A sanitizer keeps freed memory aside and doubles what a process holds, so the
# memory bounds are judged only against a server built without one.
MEMORY_IS_MEASURABLE = not os.environ.get("TREEWRIGHT_SANITIZED")
from test_client import add_pages

HELLO_BYTES = frame(HELLO, bstr(MAGIC) + struct.pack(">H", VERSION))
GETPAGE = frame(READ_RECORD, struct.pack(">I", 7) + bstr("sa:getpage CTOP" + " " * 13) + struct.pack(">h", 265))


def login_bytes(user, password):
    return frame(LOGIN, bstr(user.encode()) + bstr(password.encode()))


def raw(server, source, timeout=5.0):
    return socket.create_connection(("127.0.0.1", server.port), timeout=timeout, source_address=(source, 0))


def closed_by_server(sock, timeout=5.0):
    sock.settimeout(timeout)
    try:
        while sock.recv(4096):
            pass
        return True
    except (ConnectionError, OSError):
        return True
    except socket.timeout:
        return False


class TlsAttackTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(tls=True)
        cls.context = ssl.create_default_context(cafile=cls.server.cert)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def logs_in(self, source=None):
        """A TLS login within 3 s."""
        start = time.monotonic()
        c = Client("127.0.0.1", self.server.port, timeout=3.0, source=source, tls=self.context)
        try:
            c.hello()
            return c.login(USER, PASSWORD) is None and time.monotonic() - start < 3.0
        finally:
            c.close()

    def test_stalled_handshakes_hold_nothing_up_and_count_per_address(self):
        stalled = [raw(self.server, "127.0.0.%d" % (10 + i)) for i in range(30)]
        for s in stalled[::2]:
            s.sendall(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03")  # half a ClientHello
        self.assertTrue(self.logs_in())
        time.sleep(1)
        for s in stalled:
            s.close()
        self.assertTrue(self.logs_in())
        held = [raw(self.server, "127.0.0.70") for _ in range(9)]
        try:
            self.assertTrue(closed_by_server(held[-1]), "a ninth from one address")
        finally:
            for s in held:
                s.close()

    def test_pipelining_without_reading_is_bounded(self):
        c = Client("127.0.0.1", self.server.port, tls=self.context)
        try:
            c.hello()
            self.assertIsNone(c.login(USER, PASSWORD))
            _, peak_before = self.server.memory()
            c.sock.settimeout(0.2)
            flood = GETPAGE * 20000
            deadline = time.monotonic() + 4
            while time.monotonic() < deadline:
                try:
                    c.sock.sendall(flood)
                except socket.timeout:
                    pass  # the server reads no more until its replies are read
                except OSError:
                    break
            _, peak_after = self.server.memory()
        finally:
            c.close()
        self.assertIsNone(self.server.proc.poll(), "the server is running")
        if MEMORY_IS_MEASURABLE:
            self.assertLess(peak_after - peak_before, 48 * 1024, "KiB of peak growth")
        self.assertTrue(self.logs_in())


def add_history(db):
    """About 19 MB of history listing, beside a limit that keeps it."""
    with sqlite3.connect(db) as con:
        con.execute("INSERT OR REPLACE INTO settings(key, value) VALUES ('history.limit', '1000000')")
        con.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                    "INSERT INTO history(time, user, command, pages, undoes, rows) "
                    "SELECT 1767225600, 'ann', printf('rename %0150d', i), 'C:TOP', NULL, x'' FROM n")
    con.close()


def add_costly_account(db):
    """An account hashed at the default cost."""
    subprocess.run([os.environ["TREEWRIGHT_HOST"], "user", "add", "--db", db, "costly", "--hash-cost", "interactive"],
                   input=b"costly-secret-1\n", check=True, timeout=30, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def add_pages_and_history(db):
    add_costly_account(db)
    add_pages(db)
    add_pages(db, prefix="MORE", count=60000)
    add_history(db)


class PlainAttackTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(prepare=add_pages_and_history)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def session(self, source=None):
        c = Client("127.0.0.1", self.server.port, source=source)
        c.hello()
        self.assertIsNone(c.login(USER, PASSWORD))
        return c

    def start_download(self, c):
        b = c._request(FETCH_FILE, bstr("saf:buildtree C"), FILE_REPLY)
        ok, _, size = b.u8(), b.i64(), b.i64()
        self.assertEqual(ok, 1)
        self.assertEqual(c.ping(5), 5)
        return size

    def test_unfinished_downloads_share_one_copy(self):
        sessions = [self.session() for _ in range(20)]
        try:
            size = self.start_download(sessions[0])
            self.assertGreater(size, 2 * 1024 * 1024)
            rss_before, _ = self.server.memory()
            for c in sessions[1:]:
                self.start_download(c)
            rss_after, _ = self.server.memory()
            if MEMORY_IS_MEASURABLE:
                self.assertLess((rss_after - rss_before) * 1024, (len(sessions) - 1) * PART)
            # Still going on where it stopped.
            b = sessions[0]._request(FILE_PART, struct.pack(">q", PART), FILE_PART_REPLY)
            self.assertEqual(len(b.bytes()), PART)
        finally:
            for c in sessions:
                c.close()

    def test_a_login_flood_from_many_addresses_keeps_no_fresh_address_out(self):
        # Guesses at an account of the default cost queue up for the workers as on a real
        # host; under a sanitizer, which slows each check's 64 MiB so much that the flood
        # hardly gets going, at a name that does not exist (the cheap decoy).
        guessed = "costly" if MEMORY_IS_MEASURABLE else "nobody"
        stop = threading.Event()
        attempts = [0]

        def flood(t):
            peers = [None] * 12
            n = 0
            end = time.monotonic() + 30
            while not stop.is_set() and time.monotonic() < end:
                i = n % len(peers)
                if peers[i]:
                    peers[i].close()
                try:
                    peers[i] = raw(self.server, "127.99.%d.%d" % (t * 20 + n // 250 % 20, 1 + n % 250))
                    peers[i].sendall(HELLO_BYTES + login_bytes(guessed, "wrong"))
                    attempts[0] += 1
                except OSError:
                    peers[i] = None
                n += 1
                time.sleep(0.002)
            for p in peers:
                if p:
                    p.close()

        threads = [threading.Thread(target=flood, args=(t,)) for t in range(6)]
        for t in threads:
            t.start()
        try:
            deadline = time.monotonic() + 20
            while attempts[0] < 1500 and time.monotonic() < deadline:
                time.sleep(0.05)
            flooding = attempts[0] >= 1500
            got_in = 0
            kept_out = []
            for i in range(10):
                # The login deadline bounds the wait for a check behind the flood's.
                c = Client("127.0.0.1", self.server.port, timeout=10.0, source="127.0.3.%d" % (1 + i))
                try:
                    c.hello()
                    got_in += c.login(USER, PASSWORD) is None
                except (ConnectionError, OSError, ServerError) as e:
                    kept_out.append(repr(e))
                finally:
                    c.close()
        finally:
            stop.set()
            for t in threads:
                t.join()
        # The flood's network holds the table, so it is the flood's connections that give
        # way: every fresh address gets in, on a busy machine too.
        print("fresh addresses that got in during %d flood attempts: %d of 10" % (attempts[0], got_in))
        self.assertTrue(flooding, "the flood never got going")
        self.assertEqual(got_in, 10, kept_out)
        self.assertIsNone(self.server.proc.poll(), "the server is running")
        self.session("127.0.4.1").close()  # and lets a user in once the flood ends

    def test_a_history_listing_too_long_for_one_reply_names_the_count_that_fits(self):
        c = self.session()
        try:
            c.sock.settimeout(30)
            text = c.read_text("sa:history 1000000").decode("latin-1")
            m = re.fullmatch(r"The listing is too long for one reply \(16 MiB\); ask for at most (\d+) changes", text)
            self.assertIsNotNone(m, text)
            listing = c.read_text("sa:history " + m.group(1))
            self.assertEqual(listing.count(b"\n"), int(m.group(1)))
        finally:
            c.close()


if __name__ == "__main__":
    unittest.main()
