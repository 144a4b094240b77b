"""The hostile relay between the Python client and a real treewright-host serve:
what it passes on arrives whole, and what it makes up follows the wire rules it
means to bend only where it says so. The editor's run (run.sh) trusts these."""

import os
import struct
import sys
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(here), "pyclient"))
sys.path.insert(0, here)

from client import EVENT, PART, Client, ProtocolError  # noqa: E402
from server import PASSWORD, USER, Server  # noqa: E402

import relay  # noqa: E402


class RelayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def session(self, tamper):
        r = relay.Relay(self.server.port, tamper)
        self.addCleanup(r.stop)
        c = Client("127.0.0.1", r.port)
        self.addCleanup(c.close)
        c.hello()
        self.assertIsNone(c.login(USER, PASSWORD))
        return r, c

    def test_passes_requests_and_files_through_unchanged(self):
        _, c = self.session("pass")
        direct = Client("127.0.0.1", self.server.port)
        self.addCleanup(direct.close)
        direct.hello()
        self.assertIsNone(direct.login(USER, PASSWORD))
        self.assertEqual(c.read_text("sa:starticon"), direct.read_text("sa:starticon"))
        self.assertEqual(c.fetch_file("saf:buildtree C"), direct.fetch_file("saf:buildtree C"))

    def test_made_up_tree_has_the_announced_size_in_whole_parts(self):
        r, c = self.session("pass")
        r.tamper = relay.FakeFile(b"saf:buildtree", 3 * PART + 7, relay.TreeStream)
        parts = []
        ok, _, content = c.fetch_file("saf:buildtree C", parts)
        self.assertTrue(ok)
        self.assertEqual(parts, [PART, PART, PART, 7])
        self.assertTrue(content.startswith(b"TOP,00 1\r\nP0000001,01 1\r\n"))
        # Only the nth fetch is made up: the editor's Refresh, after its first load.
        r.tamper = relay.TAMPERS["tree-oversize"]()
        ok, _, content = c.fetch_file("saf:buildtree C")
        self.assertTrue(ok and content.startswith(b"TOP,00"))
        b = c._request(relay.FETCH_FILE, relay.bstr("saf:buildtree C"), relay.FILE_REPLY)
        self.assertEqual((b.u8(), b.i64() > 0, b.i64(), len(b.bytes())), (1, True, 1 << 40, PART))

    def test_icon_batches_fall_and_end_with_a_bang(self):
        _, c = self.session("icons-64x20")
        first = c.read_text("sa:starticon")
        names = first.split(b"\t")
        self.assertEqual(len(names), 65)  # 64 names, each followed by TAB
        self.assertGreater(names[0], names[1])
        batches = [first] + [c.read_text("sa:nexticon") for _ in range(19)]
        self.assertTrue(batches[19].endswith(b"!"))
        self.assertEqual(relay.icon_batches(3, 2), [b"I0000002.ICO\tI0000001.ICO\t", b"I0000000.ICO!"])

    def test_check_findings_come_as_many_as_asked_and_no_longer_than_a_finding(self):
        _, c = self.session("check-max")
        entries = c.list("sa:checktree", b"check ", 10_001)
        self.assertEqual(len(entries), 10_001)
        self.assertEqual(entries[0], b"summary\t100010\t10000")
        self.assertEqual(max(len(e) for e in entries), 1024)

    def test_a_flood_interleaves_whole_frames_with_the_replies(self):
        r, c = self.session("flood-small")
        r.tamper.seconds, r.tamper.max_bytes = 0.3, 1 << 20
        r.trigger()
        self.assertTrue(c.read_text("sa:starticon").endswith(b"!"))
        c.ping(7)
        self.assertTrue(c.events)
        self.assertEqual({e[0] for e in c.events}, {b"Hostile noise"})

    def test_a_reset_ends_the_link_without_a_frame(self):
        r, c = self.session("pass")
        r.drop_all()
        with self.assertRaises((ConnectionError, ProtocolError, OSError)):
            c.read_text("sa:starticon")


if __name__ == "__main__":
    unittest.main()
