"""Scoped accounts against a real treewright-host serve, through the raw protocol:
every write command of the catalogue, inside and outside the account's branch.
Whatever is refused leaves the database file's content exactly as it was."""

import os
import sqlite3
import subprocess
import tempfile
import unittest

from client import Client, field, pack_page, pack_placement, pack_selection, pack_spawn, u16le, unpack_page, \
    unpack_selection
from server import PASSWORD, USER, Server

SCOPED = "fora"      # C:FORUMS
TWO = "duo"          # C:FORUMS and C:CHAT
OTHER = "drafter"    # C:DRAFT-SPRING, an orphan page of the demo
GHOST = "ghost"      # C:FUTURE, a page not made yet
CHATTER = "chatter"  # C:CHAT
TECH = "tech"        # C:FORUM-TECH, inside C:FORUMS
ALSO_A = "afora"     # A:FORUMS, the same name in the other view

SEL = 126
OUTSIDE = b"Outside your branch C:FORUMS"
TOP_KEPT = b"The top of your branch C:FORUMS cannot be deleted, renamed, retyped or unlinked"


def add_accounts(db, program):
    def user(*args):
        subprocess.run([program, "user", *args, "--db", db, "--hash-cost", "minimum"], input=(PASSWORD + "\n").encode(),
                       check=True, timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    user("add", SCOPED, "--branch", "C:FORUMS")
    user("add", TWO, "--branch", "C:FORUMS", "--branch", "c:chat")
    user("add", OTHER, "--branch", "C:DRAFT-SPRING")
    user("add", GHOST, "--branch", "C:FUTURE")
    user("add", CHATTER, "--branch", "C:CHAT")
    user("add", TECH, "--branch", "C:FORUM-TECH")
    user("add", ALSO_A, "--branch", "A:FORUMS")


def dump(db):
    """Every row of every table of the file, as SQL text."""
    con = sqlite3.connect("file:" + db + "?mode=ro", uri=True)
    try:
        return "\n".join(con.iterdump())
    finally:
        con.close()


class Login:
    def __init__(self, server, user):
        self.c = Client("127.0.0.1", server.port)
        self.c.hello()
        if self.c.login(user, PASSWORD) is not None:
            raise AssertionError("login refused")

    def __enter__(self):
        return self.c

    def __exit__(self, *exc):
        self.c.close()


def selection(c, owner, number, dest):
    """The record of owner's selection number, leading to dest ("" for none)."""
    links = c.read_record("sa:getlinks C" + owner, 25 * SEL)
    rec = unpack_selection(links[number * SEL:(number + 1) * SEL])
    rec["number"] = number
    rec["destpage"] = field(dest, 16)
    if rec["selchr"] == b"\x00":
        rec["selchr"] = b"Z"
    return pack_selection(rec)


def dest_at(c, owner, number):
    links = c.read_record("sa:getlinks C" + owner, 25 * SEL)
    return unpack_selection(links[number * SEL:(number + 1) * SEL])["destpage"].rstrip(b" \x00").decode()


def page_with_title(c, name, title):
    p = unpack_page(c.read_record("sa:getpage C" + name, 265))
    p["title"] = field(title, 43)
    return pack_page(p)


class ScopeTest(unittest.TestCase):
    def setUp(self):
        self.server = Server(prepare=lambda db: add_accounts(db, self.program))

    program = os.environ.get("TREEWRIGHT_HOST", "")

    def tearDown(self):
        self.server.stop()

    def as_admin(self, *commands):
        """Runs (command, payload) pairs as the whole-tree account, lock and all."""
        with Login(self.server, USER) as c:
            self.assertEqual(c.write("sa:lock"), b"Access granted")
            replies = [c.write(cmd, payload) for cmd, payload in commands]
            c.write("sa:unlock")
            return replies

    def refused_unchanged(self, c, command, payload=b"", length=None, expected=OUTSIDE):
        before = dump(self.server.db)
        reply = c.write(command, payload, length)
        self.assertEqual(reply, expected, command)
        self.assertEqual(dump(self.server.db), before, command + ": the file changed")

    def test_every_write_command_outside_the_branch_is_refused_and_changes_nothing(self):
        # A menu inside the branch, and an orphan page with nothing of another account below it.
        self.as_admin(("sa:spawnpage", pack_spawn(b"S", b"C", "FORUM-SUB", "FORUMS", 5, 1)),
                      ("sa:spawnpage", pack_spawn(b"L", b"C", "FORUM-LEAF", "FORUM-SUB", 0, 3)),
                      ("sa:createpage CLOOSE", u16le(1)))
        with Login(self.server, SCOPED) as c:
            self.assertEqual(c.write("sa:lock"), b"Access granted")
            cases = [
                # Pages outside: an unrelated menu, the parent of the branch, an orphan.
                ("sa:setpage CCHAT", page_with_title(c, "CHAT", "mine now"), None, OUTSIDE),
                ("sa:setpage CLOOSE", page_with_title(c, "LOOSE", "mine now"), None, OUTSIDE),
                ("sa:setpage CTOP", page_with_title(c, "TOP", "mine now"), None, OUTSIDE),
                ("sa:deletepage CCHAT-WHO", b"", None, OUTSIDE),
                ("sa:deletepage CLOOSE", b"", None, OUTSIDE),
                ("sa:renamepage CCHAT", b"TALK", -1, OUTSIDE),
                ("sa:changetype CCHAT-LOBBY", u16le(3), None, OUTSIDE),
                ("sa:swapsel CTOP 9", u16le(0), None, OUTSIDE),
                ("sa:swapsel CCHAT 2", u16le(0), None, OUTSIDE),
                ("sa:setselection CCHAT", selection(c, "CHAT", 5, "LOOSE"), None, OUTSIDE),
                ("sa:setselection CCHAT", selection(c, "CHAT", 0, ""), None, OUTSIDE),
                ("sa:spawnpage", pack_spawn(b"N", b"C", "NEW-CHAT", "CHAT", 6, 1), None, OUTSIDE),
                # Creating an orphan page is for whole-tree accounts only.
                ("sa:createpage CMY-ORPHAN", u16le(1), None, OUTSIDE),
                # The branch's top: edited yes, but not deleted, renamed, retyped or unlinked.
                ("sa:deletepage CFORUMS", b"", None, TOP_KEPT),
                ("sa:renamepage CFORUMS", b"BOARDS", -1, TOP_KEPT),
                ("sa:changetype CFORUMS", u16le(3), None, TOP_KEPT),
                ("sa:setselection CTOP", selection(c, "TOP", 0, ""), None, TOP_KEPT),
                # Out of the branch: a page of it moved under an outside page, or
                # an outside page pulled in while it still has its parent.
                ("sa:setselection CFORUMS", selection(c, "FORUMS", 6, "CHAT-WHO"), None,
                 b"That page is already the child of another page"),
                # A page spawned under the branch's parent lands outside.
                ("sa:spawnpage", pack_spawn(b"Q", b"C", "SIDE", "TOP", 12, 3), None, OUTSIDE),
                # An orphan whose tree holds another account's branch stays out.
                ("sa:setselection CFORUMS", selection(c, "FORUMS", 7, "DRAFT-SPRING"), None,
                 b"That orphan page holds the branch C:DRAFT-SPRING of another account"),
                # Nor may a page of the branch be named to head another account's branch.
                ("sa:renamepage CFORUM-TECH", b"FUTURE", -1,
                 b"That name heads the branch C:FUTURE of another account"),
                ("sa:spawnpage", pack_spawn(b"F", b"C", "FUTURE", "FORUMS", 10, 1), None,
                 b"That name heads the branch C:FUTURE of another account"),
                # Icons are a right of their own, off for a scoped account.
                ("saf:uploadicon", None, None, b"Your account may not upload icons"),
            ]
            for command, payload, length, expected in cases:
                with self.subTest(command=command, expected=expected):
                    if command == "saf:uploadicon":
                        before = dump(self.server.db)
                        self.assertEqual(c.upload_file(command, "MINE.ICO", b"\x00\x00\x01\x00" + b"\x00" * 60),
                                         expected)
                        self.assertEqual(dump(self.server.db), before)
                        continue
                    self.refused_unchanged(c, command, payload, length, expected)

    def test_every_write_command_inside_the_branch_is_done(self):
        self.as_admin(("sa:createpage CLOOSE", u16le(1)))
        with Login(self.server, SCOPED) as c:
            self.assertEqual(c.write("sa:lock"), b"Access granted")
            done = [
                # The top may be edited.
                ("sa:setpage CFORUMS", lambda: page_with_title(c, "FORUMS", "The boards"), b"Update successful"),
                ("sa:spawnpage", lambda: pack_spawn(b"S", b"C", "FORUM-SUB", "FORUMS", 5, 1), b"Spawned page"),
                ("sa:spawnpage", lambda: pack_spawn(b"L", b"C", "FORUM-LEAF", "FORUM-SUB", 0, 3), b"Spawned page"),
                ("sa:setpage CFORUM-TECH", lambda: page_with_title(c, "FORUM-TECH", "Tech"), b"Update successful"),
                ("sa:renamepage CFORUM-TECH", lambda: b"FORUM-HW", b"Renamed page"),
                ("sa:changetype CFORUM-HW", lambda: u16le(1), b"Changed type"),
                ("sa:swapsel CFORUMS 4", lambda: u16le(0), b"Swapped ok"),
                ("sa:setselection CFORUMS", lambda: selection(c, "FORUMS", 0, "FORUM-PICTURES"),
                 b"That page is already the child of another page"),
                # Unlinking a page of the branch leaves it an orphan; adopting an orphan takes it in.
                ("sa:setselection CFORUM-SUB", lambda: selection(c, "FORUM-SUB", 0, ""), b"Updated ok"),
                ("sa:setselection CFORUMS", lambda: selection(c, "FORUMS", 8, "LOOSE"), b"Updated ok"),
                ("sa:setselection CFORUMS", lambda: selection(c, "FORUMS", 9, "FORUM-LEAF"), b"Updated ok"),
                ("sa:deletepage CFORUM-ANNOUNCE", lambda: b"", b"Deleted page"),
                ("sa:changetype CFORUM-SUB", lambda: u16le(3), b"Changed type"),
            ]
            for command, payload, expected in done:
                with self.subTest(command=command):
                    length = -1 if command.startswith("sa:renamepage") else None
                    self.assertEqual(c.write(command, payload(), length), expected)
            self.assertEqual(dest_at(c, "FORUMS", 8), "LOOSE")
            self.assertEqual(dest_at(c, "FORUMS", 9), "FORUM-LEAF")
            self.assertEqual(c.read_text("sa:checkpage CFORUM-ANNOUNCE"), b"No such page")
            # Per-user settings are the account's own, whatever its scope.
            self.assertEqual(c.write("saul:HOSTCLI.R;frmMenu", pack_placement("frmMenu", 1, 2, 3, 4, 0)), b"Stored")
            self.assertEqual(c.write_text("(h=n)saul:FILEDLG.I;upload", "/home/fora"), b"Stored")

    def test_across_two_branches_a_page_moves_by_unlink_and_adopt(self):
        with Login(self.server, TWO) as c:
            self.assertEqual(c.write("sa:lock"), b"Access granted")
            self.assertEqual(c.write("sa:setselection CFORUMS", selection(c, "FORUMS", 1, "")), b"Updated ok")
            self.assertEqual(c.write("sa:setselection CCHAT", selection(c, "CHAT", 3, "FORUM-PICTURES")),
                             b"Updated ok")
            self.assertEqual(dest_at(c, "CHAT", 3), "FORUM-PICTURES")
            # Neither top may go under the other.
            self.refused_unchanged(c, "sa:setselection CTOP", selection(c, "TOP", 1, ""),
                                   expected=b"The top of your branch C:CHAT cannot be deleted, renamed, retyped or unlinked")
        with Login(self.server, SCOPED) as c:
            self.assertEqual(c.write("sa:lock"), b"Access granted")
            # fora's branch ends at FORUMS: the page now in CHAT is out of its reach.
            self.refused_unchanged(c, "sa:setpage CFORUM-PICTURES", page_with_title(c, "FORUM-PICTURES", "x"))
            self.refused_unchanged(c, "sa:setselection CCHAT", selection(c, "CHAT", 3, ""))

    def test_undo_only_of_changes_within_the_branch(self):
        with Login(self.server, USER) as c:
            self.assertEqual(c.write("sa:lock"), b"Access granted")
            self.assertEqual(c.write("sa:setpage CFORUM-TECH", page_with_title(c, "FORUM-TECH", "a")),
                             b"Update successful")
            self.assertEqual(c.write("sa:setpage CCHAT", page_with_title(c, "CHAT", "b")), b"Update successful")
            # One change across the boundary: the branch's top page moved on TOP.
            self.assertEqual(c.write("sa:swapsel CTOP 10", u16le(0)), b"Swapped ok")
            ids = [int(line.split(b"\t")[0]) for line in c.read_text("sa:history 3").splitlines()]
            across, outside, inside = ids
            c.write("sa:unlock")
        with Login(self.server, SCOPED) as c:
            self.assertEqual(c.write("sa:lock"), b"Access granted")
            self.refused_unchanged(c, "sa:undo %d" % outside)
            self.refused_unchanged(c, "sa:undo %d" % across)
            self.assertEqual(c.write("sa:undo %d" % inside), b"Undone change %d" % inside)
        # The audit: each account's changes alone.
        def history(*args):
            return subprocess.run([self.program, "history", "--db", self.server.db, *args], capture_output=True,
                                  check=True, timeout=30).stdout.decode().splitlines()
        by_fora = history("--user", SCOPED)
        self.assertEqual([line.split("  ")[2] for line in by_fora], [SCOPED])
        self.assertIn("undo %d" % inside, by_fora[0])
        self.assertEqual([int(line.split("  ")[0]) for line in history("--user", USER, "--limit", "2")],
                         [across, outside])
        self.assertEqual(history("--user", "nobody"), [])

    def test_a_change_of_scope_counts_at_the_next_request(self):
        def scope(*args):
            subprocess.run([self.program, "user", "scope", "--db", self.server.db, SCOPED, *args], check=True,
                           timeout=30, capture_output=True)
        with Login(self.server, SCOPED) as f, Login(self.server, CHATTER) as c:
            self.assertEqual(f.write("sa:lock"), b"Access granted")
            self.assertEqual(c.write("sa:lock"), b"Access granted")
            rules = page_with_title(f, "FORUM-RULES", "x")
            scope("--branch", "C:NEWS")
            self.refused_unchanged(f, "sa:setpage CFORUM-RULES", rules, expected=b"Outside your branch C:NEWS")
            # Moved onto a branch another session holds, the lock is lost.
            scope("--branch", "C:CHAT")
            self.refused_unchanged(f, "sa:setpage CCHAT-WHO", page_with_title(f, "CHAT-WHO", "x"),
                                   expected=b"Menu editing of C:CHAT is locked by chatter")
            self.assertEqual(c.write("sa:setpage CCHAT-WHO", page_with_title(c, "CHAT-WHO", "y")),
                             b"Update successful")
        log = self.server.log_text()
        self.assertIn("scope changed user=fora", log)
        self.assertRegex(log, r"lock taken user=fora peer=\S+ of C:FORUMS\n")

    def test_reads_tree_file_history_and_check_are_open_and_refusals_are_logged(self):
        with Login(self.server, SCOPED) as c:
            self.assertIsNotNone(c.read_record("sa:getpage CCHAT", 265))
            self.assertIsNotNone(c.read_record("sa:getlinks CTOP", 25 * SEL))
            ok, _, tree = c.fetch_file("saf:buildtree C")
            self.assertTrue(ok and b"CHAT" in tree)
            c.read_text("sa:history")
            c.list("sa:checktree")
            # What the editor asks to show the boundary.
            self.assertEqual(c.write("sa:scope"), b"Branches C:FORUMS")
            self.assertEqual(c.write("sa:scope CFORUM-TECH"), b"Inside")
            self.assertEqual(c.write("sa:scope CFORUMS"), b"Inside")
            self.assertEqual(c.write("sa:scope CCHAT"), OUTSIDE)
            self.assertEqual(c.write("sa:scope CNO-SUCH"), b"No such page")
            self.assertEqual(c.write("sa:lock"), b"Access granted")
            c.write("sa:deletepage CCHAT")
            c.write_text("sa:renamepage CFORUM-TECH", "FUTURE")
            c.read_text("sa:checkpage CTOP")  # a round trip, so the log lines are written
        log = self.server.log_text()
        self.assertIn('scope refused user=fora', log)
        self.assertIn('command="sa:deletepage CCHAT": Outside your branch C:FORUMS', log)
        self.assertIn('command="sa:renamepage CFORUM-TECH": That name heads the branch C:FUTURE', log)


class LockTest(unittest.TestCase):
    """The editing lock per branch: disjoint branches at once, overlapping ones
    and the whole tree one at a time; a refusal names who holds what."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server(prepare=lambda db: add_accounts(db, ScopeTest.program))

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_locks_by_branch(self):
        rows = [
            # (holder, asker, asker's reply)
            (SCOPED, CHATTER, b"Access granted"),
            (SCOPED, ALSO_A, b"Access granted"),
            (SCOPED, TECH, b"Menu editing of C:FORUMS is locked by fora"),
            (TECH, SCOPED, b"Menu editing of C:FORUM-TECH is locked by tech"),
            (SCOPED, SCOPED, b"Menu editing of C:FORUMS is locked by you, in another session"),
            (SCOPED, TWO, b"Menu editing of C:FORUMS is locked by fora"),
            (SCOPED, USER, b"Menu editing of C:FORUMS is locked by fora"),
            (USER, SCOPED, b"Menu editing is locked by ann"),
            (USER, CHATTER, b"Menu editing is locked by ann"),
            (USER, USER, b"Menu editing is locked by ann"),
        ]
        for holder, asker, expected in rows:
            with self.subTest(holder=holder, asker=asker), Login(self.server, holder) as h, \
                    Login(self.server, asker) as a:
                self.assertEqual(h.write("sa:lock"), b"Access granted")
                self.assertEqual(a.write("sa:lock"), expected)
                if expected != b"Access granted":
                    # Without the lock no write goes through, and the reply says why.
                    reply = a.write("sa:setpage CFORUM-RULES", page_with_title(a, "FORUM-RULES", "x"))
                    self.assertIn(reply, (expected, b"The menu is being edited by ann"))
                h.write("sa:unlock")
                a.write("sa:unlock")

    def test_disjoint_branches_write_at_once(self):
        with Login(self.server, SCOPED) as f, Login(self.server, CHATTER) as c:
            self.assertEqual(f.write("sa:lock"), b"Access granted")
            self.assertEqual(c.write("sa:lock"), b"Access granted")
            for i in range(3):
                self.assertEqual(f.write("sa:setpage CFORUM-RULES", page_with_title(f, "FORUM-RULES", "f%d" % i)),
                                 b"Update successful")
                self.assertEqual(c.write("sa:setpage CCHAT-WHO", page_with_title(c, "CHAT-WHO", "c%d" % i)),
                                 b"Update successful")
            # Each sees the other's change at once.
            self.assertEqual(unpack_page(f.read_record("sa:getpage CCHAT-WHO", 265))["title"].rstrip(), b"c2")
            self.assertEqual(unpack_page(c.read_record("sa:getpage CFORUM-RULES", 265))["title"].rstrip(), b"f2")
            # And neither may change the other's branch.
            before = dump(self.server.db)
            self.assertEqual(f.write("sa:setpage CCHAT-WHO", page_with_title(f, "CHAT-WHO", "x")), OUTSIDE)
            self.assertEqual(c.write("sa:setpage CFORUM-RULES", page_with_title(c, "FORUM-RULES", "x")),
                             b"Outside your branch C:CHAT")
            self.assertEqual(dump(self.server.db), before)
        # A lock ends with its session.
        with Login(self.server, USER) as a:
            self.assertEqual(a.write("sa:lock"), b"Access granted")
            a.write("sa:unlock")


class AccountScopesTest(unittest.TestCase):
    """The user verb's side: scopes as set, shown, and upgraded from before scopes."""

    def setUp(self):
        self.program = os.environ["TREEWRIGHT_HOST"]
        self.dir = tempfile.TemporaryDirectory()
        self.db = os.path.join(self.dir.name, "menu.db")
        self.user("--demo", "--no-account", verb="init")

    def tearDown(self):
        self.dir.cleanup()

    def user(self, *args, verb="user", ok=True):
        r = subprocess.run([self.program, verb, *args, "--db", self.db, "--hash-cost", "minimum"],
                           input=b"pw\n", capture_output=True, timeout=30)
        self.assertEqual(r.returncode == 0, ok, r.stderr)
        return r.stdout

    def test_accounts_from_before_scopes_stay_whole_tree(self):
        con = sqlite3.connect(self.db)
        con.executescript("CREATE TABLE host_accounts (name TEXT PRIMARY KEY NOT NULL, hash TEXT NOT NULL,"
                          " created INTEGER NOT NULL DEFAULT (strftime('%s','now')));"
                          "INSERT INTO host_accounts (name, hash) VALUES ('old', 'x');")
        con.close()
        self.assertEqual(self.user("list"), b"old\twhole tree\ticons\n")
        self.user("add", "new", "--branch", "a:forums", "--branch", "C:FORUMS")
        self.assertEqual(self.user("list"), b"new\tA:FORUMS C:FORUMS\tno icons\nold\twhole tree\ticons\n")

    def test_scope_changes_and_its_errors(self):
        self.user("add", "bob", "--branch", "C:FORUMS", "--icons")
        self.assertEqual(self.user("list"), b"bob\tC:FORUMS\ticons\n")
        self.user("scope", "bob", "--branch", "C:CHAT")
        self.assertEqual(self.user("list"), b"bob\tC:CHAT\tno icons\n")
        self.user("scope", "bob", "--icons")
        self.assertEqual(self.user("list"), b"bob\tC:CHAT\ticons\n")
        self.user("scope", "bob", "--whole-tree")
        self.assertEqual(self.user("list"), b"bob\twhole tree\ticons\n")
        for bad in (["scope", "bob"], ["scope", "nobody", "--whole-tree"], ["scope", "bob", "--branch", "X:FORUMS"],
                    ["scope", "bob", "--branch", "C:"], ["scope", "bob", "--branch", "C:FORUMS", "--whole-tree"],
                    ["add", "carl", "--whole-tree"], ["passwd", "bob", "--branch", "C:CHAT"], ["scope", "bob", "--branch"],
                    ["scope", "bob", "--icons", "--no-icons"]):
            with self.subTest(args=bad):
                self.user(*bad, ok=False)
        self.assertEqual(self.user("list"), b"bob\twhole tree\ticons\n")
        # A name given anew starts whole-tree.
        self.user("scope", "bob", "--branch", "C:CHAT")
        self.user("remove", "bob")
        self.user("add", "bob")
        self.assertEqual(self.user("list"), b"bob\twhole tree\ticons\n")


if __name__ == "__main__":
    unittest.main()
