"""The Python client against a real treewright-host serve. The byte strings here
are the examples of docs/protocol.md and docs/host.md: a change to the wire that
leaves the documents behind fails here."""

import sqlite3
import struct
import time
import unittest

from client import (EVENT, FETCH_FILE, FILE_PART, FILE_PART_REPLY, FILE_REPLY, HELLO, PART, Client, ServerError, bstr,
                    field, frame, icontime_to_unix, pack_page,
                    pack_placement, pack_selection, pack_spawn, u16le, unpack_page, unpack_placement,
                    unpack_selection)
from server import PASSWORD, USER, Server

# docs/protocol.md, "Example".
HELLO_FRAME = bytes.fromhex("00000011 01 0000000a 54524545575249474854 0002")
GETPAGE_FRAME = bytes.fromhex("00000027 11 00000001 0000001c 73613a67657470616765 20 43 544f5020202020202020202020202020 0109")

# docs/host.md, "Records on the wire".
TOP_PAGE_HEAD = b"CTOP" + b" " * 13 + b"\x00" * 16  # mode, name, carried17
TOP_FLAGS = bytes.fromhex("1800")  # FLAG_ALLOWGO | FLAG_FILEICONS
TOP_SELECTION_0 = bytes.fromhex(
    "0000 20 464f52554d20202020 464f52554d5320202020202020202020 02 20202020202020202020202020202020"
    "4d65737361676520666f72756d732020202020202020202020202020202020"
    "5265616420616e64206a6f696e207468652064697363757373696f6e73206f6e2074686520626f6172647320202020202020")
SPAWN_EXAMPLE = bytes.fromhex("58 43 50594348494c44202020202020202020 50594d454e5520202020202020202020 0300 0300")
PLACEMENT_EXAMPLE = bytes.fromhex("66726d5079546573742020202020 20 0000b443 0000b444 00401c45 0080bb45 ffff")
ICONTIME_EXAMPLE = bytes.fromhex("00000000 e078e640")  # 2026-01-01 00:00 UTC = 46023.0 days


class Session:
    """A logged-in connection."""

    def __init__(self, server):
        self.client = Client("127.0.0.1", server.port)
        self.client.hello()
        if self.client.login(USER, PASSWORD) is not None:
            raise AssertionError("login refused")

    def __enter__(self):
        return self.client

    def __exit__(self, *exc):
        self.client.close()


class ServeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_documented_frames_and_records_are_what_the_client_builds(self):
        self.assertEqual(frame(HELLO, bstr(b"TREEWRIGHT") + b"\x00\x02"), HELLO_FRAME)
        self.assertEqual(frame(0x11, struct.pack(">I", 1) + bstr("sa:getpage CTOP" + " " * 13) + struct.pack(">h", 265)),
                         GETPAGE_FRAME)
        self.assertEqual(pack_spawn(b"X", b"C", "PYCHILD", "PYMENU", 3, 3), SPAWN_EXAMPLE)
        self.assertEqual(pack_placement("frmPyTest", 360.0, 1440.0, 2500.0, 6000.0, -1), PLACEMENT_EXAMPLE)
        self.assertEqual(icontime_to_unix(ICONTIME_EXAMPLE), 1767225600)
        self.assertEqual([u16le(v) for v in (1, 2, 3)], [b"\x01\x00", b"\x02\x00", b"\x03\x00"])

    def test_handshake_login_and_ping(self):
        c = Client("127.0.0.1", self.server.port)
        try:
            c.sock.sendall(HELLO_FRAME)
            self.assertEqual(c.expect({0x81})[1].u16(), 2)
            refused = c.login(USER, "wrong")
            self.assertEqual(refused[1], 1)
            self.assertEqual(c.ping(0xDEADBEEF), 0xDEADBEEF)  # Ping is answered before login too
            self.assertIsNone(c.login(USER, PASSWORD))  # again on the same connection
            name, title, sessions, lock = c.status()
            self.assertEqual((name, title), (b"DEMO", b"Treewright demo host"))
            self.assertGreaterEqual(sessions, 1)
        finally:
            c.close()

    def test_a_newer_or_older_hello_is_answered_with_version_2(self):
        for offered in (7, 1):
            c = Client("127.0.0.1", self.server.port)
            try:
                self.assertEqual(c.hello(version=offered), (2, b"DEMO", b"Treewright demo host"))
            finally:
                c.close()

    def test_pings_before_login_are_answered_batch_by_batch(self):
        # 64 KiB bounds what waits unhandled before login, not what a session sends:
        # 100 KiB of Pings in batches below it are all answered.
        c = Client("127.0.0.1", self.server.port)
        try:
            c.hello()
            batch = 32 * 1024 // 9
            for start in range(0, 100 * 1024 // 9 + 1, batch):
                c.sock.sendall(b"".join(frame(0x03, struct.pack(">I", i)) for i in range(start, start + batch)))
                for i in range(start, start + batch):
                    self.assertEqual(c.expect({0x84})[1].u32(), i)
            self.assertIsNone(c.login(USER, PASSWORD))
        finally:
            c.close()

    def test_page_record_read_and_write(self):
        with Session(self.server) as c:
            c.sock.sendall(GETPAGE_FRAME)  # id 1, as in the document
            c.next_id = 1
            _, b = c.expect({0x91})
            self.assertEqual((b.u32(), b.u8()), (1, 1))
            top = b.bytes()
            self.assertEqual(len(top), 265)
            self.assertEqual(top[:33], TOP_PAGE_HEAD)
            self.assertEqual(top[214:216], TOP_FLAGS)
            self.assertEqual(top[216:259].rstrip(), b"Welcome to the Lantern Online Service")
            # A page argument: the view letter, then the name blank filled to 16 or not; lower case is upper.
            for page in ("CTOP", "cTop", "CTOP" + " " * 12, "CTOP" + " " * 13):
                self.assertEqual(c.read_record("sa:getpage " + page, 265), top, page)
            self.assertIsNone(c.read_record("sa:getpage CTOP" + " " * 14, 265))
            self.assertIsNone(c.read_record("sa:getpage CTOP", 264))
            self.assertIsNone(c.read_record("sa:getpage CNOSUCHPAGE", 265))

            page = unpack_page(c.read_record("sa:getpage CFORUMS", 265))
            page.update(title=field("Forums, rewritten in Python", 43), carried17=bytes(range(1, 17)),
                        carried261=0x01020304, flags=page["flags"] | 0x0020)
            self.assertEqual(c.write("sa:setpage CFORUMS", pack_page(page)), b"You do not hold the menu-editing lock")
            self.assertEqual(c.write("sa:lock"), b"Access granted")
            self.assertEqual(c.write("sa:setpage CFORUMS", pack_page(page)), b"Update successful")
            stored = c.read_record("sa:getpage CFORUMS", 265)
            self.assertEqual(stored, pack_page(page))
            self.assertEqual(stored[261:265], bytes.fromhex("04030201"))
            self.assertEqual(c.write("sa:unlock"), b"Access released")

    def test_selection_spawn_swap_rename_and_type(self):
        with Session(self.server) as c:
            links = c.read_record("sa:getlinks CTOP", 3150)
            self.assertEqual(links[:126], TOP_SELECTION_0)
            self.assertEqual([unpack_selection(links[i * 126:(i + 1) * 126])["number"] for i in range(25)],
                             list(range(25)))

            self.assertEqual(c.write("sa:lock"), b"Access granted")
            # 2-byte payloads are little-endian: 00 01 is 256, not Menu.
            self.assertEqual(c.write("sa:createpage CPYMENU", b"\x00\x01"), b"Unknown page type")
            self.assertEqual(c.write("sa:createpage CPYMENU", u16le(1)), b"Created page")
            self.assertEqual(c.write("sa:spawnpage", SPAWN_EXAMPLE), b"Spawned page")
            self.assertEqual(c.read_text("sa:checkpage CPYCHILD"), b"Child page")

            rec = unpack_selection(c.read_record("sa:getlinks CPYMENU", 3150)[3 * 126:4 * 126])
            self.assertEqual((rec["number"], rec["selchr"], rec["destpage"]), (3, b"X", field("PYCHILD", 16)))
            rec.update(shortd=field("Spawned from Python", 31), iconame=field("HELP", 9), optdsp=1)
            self.assertEqual(c.write("sa:setselection CPYMENU", pack_selection(rec)), b"Updated ok")
            self.assertEqual(c.read_record("sa:getlinks CPYMENU", 3150)[3 * 126:4 * 126], pack_selection(rec))

            # "second" is decimal after a blank; the first is the payload.
            self.assertEqual(c.write("sa:swapsel CPYMENU 7", u16le(3)), b"Swapped ok")
            links = c.read_record("sa:getlinks CPYMENU", 3150)
            moved = unpack_selection(links[7 * 126:8 * 126])
            self.assertEqual((moved["number"], moved["destpage"]), (7, field("PYCHILD", 16)))
            self.assertEqual(unpack_selection(links[3 * 126:4 * 126])["destpage"], field("", 16))

            # A rename payload is the new name alone: a view letter would be part of it.
            self.assertEqual(c.write_text("sa:renamepage CPYCHILD", "PYKID"), b"Renamed page")
            links = c.read_record("sa:getlinks CPYMENU", 3150)
            self.assertEqual(unpack_selection(links[7 * 126:8 * 126])["destpage"], field("PYKID", 16))
            self.assertEqual(c.write("sa:createpage CPYR", u16le(0)), b"Created page")
            self.assertEqual(c.write_text("sa:renamepage CPYR", "CPYR"), b"Renamed page")
            self.assertEqual(c.read_text("sa:checkpage CCPYR"), b"Orphan page")
            self.assertEqual(c.write("sa:changetype CPYKID", u16le(2)), b"Changed type")
            self.assertEqual(unpack_page(c.read_record("sa:getpage CPYKID", 265))["flags"] & 0x0006, 0x0002)
            self.assertEqual(c.write("sa:unlock"), b"Access released")

    def test_placement_record_as_the_editor_keeps_it(self):
        with Session(self.server) as c:
            self.assertIsNone(c.read_record("saul:HOSTCLI.R;frmPyTest", 33))
            self.assertEqual(c.write("saul:HOSTCLI.R;frmPyTest", PLACEMENT_EXAMPLE), b"Stored")
            stored = c.read_record("saul:HOSTCLI.R;frmPyTest", 33)
            self.assertEqual(stored, PLACEMENT_EXAMPLE)
            self.assertEqual(unpack_placement(stored)[1:], (360.0, 1440.0, 2500.0, 6000.0, -1))
            # The file dialog's setting is sent with its "(h=n)" prefix as part of the command.
            self.assertEqual(c.write_text("(h=n)saul:FILEDLG.I;icons", "/tmp/icons"), b"Stored")
            self.assertEqual(c.read_text("(h=n)saul:FILEDLG.I;icons"), b"/tmp/icons")

    def test_icons_down_and_up(self):
        with Session(self.server) as c:
            ok, stamp, icon = c.fetch_file("saf:geticon FORUM.ICO")
            self.assertEqual(ok, 1)
            self.assertEqual(icon[:4], b"\x00\x00\x01\x00")
            self.assertEqual(icontime_to_unix(c.read_record("sa:icontime FORUM.ICO", 8)), stamp)

            self.assertEqual(c.upload_file("saf:uploadicon", "PYTEST.ICO", icon), b"Icon uploaded")
            ok, up_stamp, copy = c.fetch_file("saf:geticon PYTEST.ICO")
            self.assertEqual((ok, copy), (1, icon))
            self.assertEqual(icontime_to_unix(c.read_record("sa:icontime PYTEST.ICO", 8)), up_stamp)
            self.assertIn(b"PYTEST.ICO\t", c.read_text("sa:starticon"))
            self.assertEqual(c.upload_file("saf:uploadicon", "PYBAD.ICO", b"not an icon"), b"Not an icon file")
            self.assertEqual(c.fetch_file("saf:geticon NOSUCH.ICO")[0], 0)

    def test_tree_file(self):
        with Session(self.server) as c:
            ok, _, tree = c.fetch_file("saf:buildtree C")
            self.assertEqual(ok, 1)
            self.assertTrue(tree.startswith(b"TOP,00 1\r\nFORUMS,01 1\r\nFORUM-GENERAL,02 2\r\n"), tree[:80])

    def test_list_entries_arrive_as_events(self):
        with Session(self.server) as c:
            names = c.list(b"sa:agent 000", prefix=b"any prefix")
            self.assertEqual(names[:3], [b"Account Settings", b"Chat Client", b"Chess Board"])
            self.assertEqual(len(names), 15)
            self.assertEqual(c.list(b"sa:agent 000", number=2), names[:2])
            self.assertEqual(c.list(b"sa:agent 001"), [])

    def test_malformed_writes(self):
        with Session(self.server) as c:
            self.assertEqual(c.write("sa:lock"), b"Access granted")
            # Length 0: no payload, whatever bytes come with it; a command that needs data refuses.
            self.assertEqual(c.write("sa:checkpage CTOP", b"xy", 0), b"Root page")
            self.assertEqual(c.write("sa:setpage CTOP", b"x" * 265, 0), b"Wrong data size")
            self.assertEqual(c.write("saf:buildtree C", b"", 0), b"Command not available this way")
            # A length larger than the payload closes the connection.
            with self.assertRaises(ServerError):
                c.write("sa:unlock", b"abc", 5)
            with self.assertRaises(ConnectionError):
                c.recv()


LARGE_PAGES = 40000  # a tree file of about 880 KB: four parts


def add_pages(db, prefix="LARGE", count=LARGE_PAGES):
    """Orphan pages straight into view C: a large tree file without 40000 durable commits."""
    blank = {"mode": b"C", "carried17": b"\0" * 16, "dispfile": b"", "modname": b"", "cmdstr": b"", "gokey": b"",
             "flags": 0, "title": b"", "carried259": 0, "carried261": 0}
    with sqlite3.connect(db) as con:
        con.executemany("INSERT INTO pages(view, name, flags, record) VALUES ('C', ?, 0, ?)",
                        (("%s%010d" % (prefix, i), pack_page(dict(blank, name=field("%s%010d" % (prefix, i), 16))))
                         for i in range(count)))
    con.close()


class LargeFileTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(prepare=add_pages)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_a_large_tree_file_comes_in_parts(self):
        with Session(self.server) as c:
            parts = []
            ok, stamp, tree = c.fetch_file("saf:buildtree C", parts)
            self.assertEqual(ok, 1)
            self.assertAlmostEqual(stamp, time.time(), delta=60)
            self.assertEqual(tree.count(b"\r\nLARGE"), LARGE_PAGES)  # beside the demo tree
            self.assertIn(b"\r\nLARGE0000039999,00 ", tree)
            self.assertEqual(parts, [PART] * (len(tree) // PART) + [len(tree) % PART])
            # A transfer given up half-way costs the session nothing.
            c._request(FETCH_FILE, bstr("saf:buildtree C"), FILE_REPLY)
            self.assertEqual(c.read_text("sa:checkpage CTOP"), b"Root page")
            with self.assertRaises(ServerError):
                c._request(FILE_PART, struct.pack(">q", PART), FILE_PART_REPLY)

    def test_a_large_upload_goes_in_parts_and_is_answered_once(self):
        with Session(self.server) as c:
            self.assertEqual(c.upload_file("saf:uploadicon", "BIG.ICO", b"\0" * (3 * PART + 1)),
                             b"Icon file is larger than 64 KB")
            self.assertEqual(c.read_text("sa:checkpage CTOP"), b"Root page")


class ShutdownTest(unittest.TestCase):
    def test_sigterm_sends_session_shutdown(self):
        server = Server()
        try:
            with Session(server) as c:
                server.proc.terminate()
                self.assertEqual(c.expect({EVENT})[1], (b"Session shutdown", 0, b""))
                with self.assertRaises(ConnectionError):
                    c.recv()
        finally:
            server.stop()


if __name__ == "__main__":
    unittest.main()
