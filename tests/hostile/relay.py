"""A hostile host between the editor and a real treewright-host serve, written from
docs/protocol.md and docs/host.md: it passes every frame on, and tampers with one
thing per run (see TAMPERS). Loopback only; every loop is bounded in time or bytes."""

import socket
import struct
import threading
import time

PART = 256 * 1024
MAX_FRAME = 16 * 1024 * 1024
MAX_TREE_FILE = 256_000_000  # the most the editor's rows can take (32 bytes a line)

HELLO, LOGIN, PING = 0x01, 0x02, 0x03
WRITE, READ_RECORD, READ_TEXT, FETCH_FILE, UPLOAD_FILE, LIST, STATUS, FILE_PART, UPLOAD_PART = range(0x10, 0x19)
WELCOME, LOGIN_OK, LOGIN_REFUSED, PONG, ERROR = range(0x81, 0x86)
TEXT_REPLY, RECORD_REPLY, FILE_REPLY, LIST_REPLY, STATUS_REPLY, FILE_PART_REPLY = range(0x90, 0x96)
EVENT = 0xA0


def frame(ftype, body=b""):
    return struct.pack(">IB", len(body) + 1, ftype) + body


def bstr(data):
    if isinstance(data, str):
        data = data.encode("latin-1")
    return struct.pack(">I", len(data)) + data


def event(text, rid=0, reply=b""):
    return frame(EVENT, bstr(text) + struct.pack(">I", rid) + bstr(reply))


def read_exact(sock, n):
    out = bytearray()
    while len(out) < n:
        chunk = sock.recv(min(n - len(out), 1 << 20))
        if not chunk:
            return None
        out += chunk
    return bytes(out)


def read_frame(sock):
    """(type, body, raw) or None at the end."""
    head = read_exact(sock, 4)
    if head is None:
        return None
    length = struct.unpack(">I", head)[0]
    if length == 0 or length > MAX_FRAME:
        return None
    data = read_exact(sock, length)
    if data is None:
        return None
    return data[0], data[1:], head + data


def command_of(body):
    """The id and command text of a request body that starts with them."""
    rid = struct.unpack(">I", body[:4])[0]
    n = struct.unpack(">I", body[4:8])[0]
    return rid, body[8:8 + n]


class TreeStream:
    """A tree file's bytes in order, made as they are asked for: TOP and then
    level-1 pages without end, cut at the announced size."""

    def __init__(self, size):
        self.size, self.sent, self.next_page, self.buf = size, 0, 1, bytearray(b"TOP,00 1\r\n")

    def part(self, offset):
        if offset != self.sent:
            raise ValueError("parts asked out of order")
        want = min(PART, self.size - offset)
        while len(self.buf) < want:
            first = self.next_page
            self.next_page += 20000
            self.buf += b"".join(b"P%07d,01 1\r\n" % i for i in range(first, self.next_page))
        out = bytes(self.buf[:want])
        del self.buf[:want]
        self.sent += want
        return out


class ZeroStream:
    def __init__(self, size):
        self.size = size

    def part(self, offset):
        return bytes(min(PART, self.size - offset))


class Conn:
    def __init__(self, relay, client):
        self.relay, self.client = relay, client
        self.up = socket.create_connection(("127.0.0.1", relay.upstream_port), timeout=10)
        self.up.settimeout(None)
        self.client.settimeout(None)
        self.wlock = threading.Lock()
        self.closed = False
        self.logged_in = False
        self.download = None  # a download the relay serves itself: (stream, delay per part)
        self.held = {}  # request id -> what to do before its reply goes on
        threading.Thread(target=self.client_to_server, daemon=True).start()
        threading.Thread(target=self.server_to_client, daemon=True).start()

    # Writing to the editor: whole frames only, from any thread.
    def send(self, data):
        if self.closed:
            return False
        try:
            with self.wlock:
                self.client.sendall(data)
            self.relay.stats["to_editor"] += len(data)
            return True
        except OSError:
            self.close("editor gone")
            return False

    def close(self, why):
        if self.closed:
            return
        self.closed = True
        self.relay.note("connection closed: " + why)
        for s in (self.client, self.up):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def client_to_server(self):
        try:
            while not self.closed:
                f = read_frame(self.client)
                if f is None:
                    self.close("the editor closed the link")
                    return
                ftype, body, raw = f
                if ftype in (READ_TEXT, FETCH_FILE, LIST) and len(body) >= 8:
                    verb = command_of(body)[1].split(b" ")[0].decode("latin-1")
                    counts = self.relay.stats.setdefault("requests", {})
                    counts[verb] = counts.get(verb, 0) + 1
                if not self.relay.tamper.request(self, ftype, body):
                    self.up.sendall(raw)
        except OSError:
            self.close("editor side broke")

    def server_to_client(self):
        try:
            while not self.closed:
                f = read_frame(self.up)
                if f is None:
                    # The server went away (case 1): the editor's link goes with it.
                    self.close("the server closed the link")
                    return
                ftype, body, raw = f
                if ftype == LOGIN_OK:
                    self.logged_in = True
                    self.relay.logins += 1
                if ftype in (TEXT_REPLY, RECORD_REPLY, FILE_REPLY, LIST_REPLY, FILE_PART_REPLY) and len(body) >= 4:
                    rid = struct.unpack(">I", body[:4])[0]
                    hold = self.held.pop(rid, None)
                    if hold:
                        hold(self)
                self.send(raw)
        except OSError:
            self.close("server side broke")

    # What a tamper uses to answer in the host's place.
    def reply_text(self, rid, text):
        self.send(frame(TEXT_REPLY, struct.pack(">I", rid) + bstr(text)))

    def serve_download(self, rid, stream, delay=0.0):
        self.download = (stream, delay)
        first = stream.part(0)
        self.relay.stats["file_bytes"] += len(first)
        self.send(frame(FILE_REPLY, struct.pack(">IBqq", rid, 1, int(time.time()), stream.size) + bstr(first)))

    def serve_part(self, rid, offset):
        stream, delay = self.download

        def answer():
            part = stream.part(offset)
            self.relay.stats["file_bytes"] += len(part)
            self.send(frame(FILE_PART_REPLY, struct.pack(">I", rid) + bstr(part)))
            if offset + len(part) == stream.size:
                self.relay.note("the whole made-up file went out: %d bytes" % stream.size)

        if delay:
            threading.Timer(delay, answer).start()
        else:
            answer()


class Tamper:
    """Passes everything on; subclasses answer some requests themselves."""

    description = "nothing tampered"

    def request(self, conn, ftype, body):
        if ftype == FILE_PART and conn.download:
            rid, offset = struct.unpack(">Iq", body)
            conn.serve_part(rid, offset)
            return True
        if ftype not in (FILE_PART, PING):
            conn.download = None
        return self.on_request(conn, ftype, body)

    def on_request(self, conn, ftype, body):
        return False

    def trigger(self, relay):
        """Starts what the harness sets off at a moment of its choosing."""


class FakeFile(Tamper):
    """Answers the nth fetch whose command starts with verb with a file of its own."""

    def __init__(self, verb, size, stream, nth=1, delay=0.0, description=""):
        self.verb, self.size, self.stream, self.nth, self.delay = verb, size, stream, nth, delay
        self.seen = 0
        self.description = description

    def on_request(self, conn, ftype, body):
        if ftype != FETCH_FILE:
            return False
        rid, command = command_of(body)
        if not command.startswith(self.verb):
            return False
        self.seen += 1
        if self.seen != self.nth:
            return False
        conn.relay.note("tampered: %s answered with %d bytes announced" % (command.decode("latin-1"), self.size))
        conn.relay.fired = time.monotonic()
        conn.serve_download(rid, self.stream(self.size), self.delay)
        return True


class Flood(Tamper):
    """Pushes frames at the editor, without being asked, once triggered: for a
    time, up to a number of bytes, or while a reply is held back."""

    def __init__(self, frames, seconds, max_bytes, hold_verb=None, description=""):
        self.frames, self.seconds, self.max_bytes, self.hold_verb = frames, seconds, max_bytes, hold_verb
        self.description = description
        self.armed = False

    def flood(self, conn):
        batch = self.frames
        deadline = time.monotonic() + self.seconds
        sent = 0
        conn.relay.fired = time.monotonic()
        while time.monotonic() < deadline and sent < self.max_bytes and not conn.closed:
            if not conn.send(batch):
                break
            sent += len(batch)
        conn.relay.stats["flood_bytes"] += sent
        conn.relay.note("flood: %d bytes in %.1f s" % (sent, time.monotonic() - conn.relay.fired))

    def on_request(self, conn, ftype, body):
        # Held: the flood runs between the request and its reply, while the editor waits.
        if self.armed and self.hold_verb and ftype in (FETCH_FILE, READ_TEXT, LIST):
            rid, command = command_of(body)
            if command.startswith(self.hold_verb):
                self.armed = False
                conn.held[rid] = self.flood
        return False

    def trigger(self, relay):
        if self.hold_verb:
            self.armed = True
            return
        for conn in relay.conns:
            if conn.logged_in and not conn.closed:
                threading.Thread(target=self.flood, args=(conn,), daemon=True).start()


class FakeList(Tamper):
    """Answers "sa:checktree" with entries of its own."""

    def __init__(self, entries, over_count=False, description=""):
        self.entries, self.over_count, self.description = entries, over_count, description

    def on_request(self, conn, ftype, body):
        if ftype != LIST:
            return False
        rid, command = command_of(body)
        if not command.startswith(b"sa:checktree"):
            return False
        number = struct.unpack(">h", body[-2:])[0]
        entries = self.entries(number)
        count = len(entries) - (1 if self.over_count else 0)
        conn.relay.fired = time.monotonic()
        conn.relay.note("tampered: sa:checktree answered with %d entries, announced %d, asked %d" %
                        (len(entries), count, number))
        conn.send(frame(LIST_REPLY, struct.pack(">II", rid, count)))
        out = bytearray()
        for e in entries:
            out += event("Packet received", rid, e)
            if len(out) > 4 << 20:
                if not conn.send(bytes(out)):
                    return True
                out.clear()
        conn.send(bytes(out))
        return True


class FakeIcons(Tamper):
    """Answers "sa:starticon" and "sa:nexticon" with batches of its own."""

    def __init__(self, batches, description=""):
        self.batches, self.description = batches, description
        self.asked = 0

    def on_request(self, conn, ftype, body):
        if ftype != READ_TEXT:
            return False
        rid, command = command_of(body)
        if command.startswith(b"sa:starticon"):
            self.asked = 0
        elif not command.startswith(b"sa:nexticon"):
            return False
        if self.asked == 0:
            conn.relay.fired = time.monotonic()
        batch = self.batches[self.asked] if self.asked < len(self.batches) else b""
        self.asked += 1
        conn.relay.stats["icon_batches"] = self.asked
        conn.reply_text(rid, batch)
        return True


def icon_batches(count, per_batch):
    """count icon names in falling order, per_batch to a batch; TAB after each name,
    "!" after the very last one."""
    names = [b"I%07d.ICO" % i for i in range(count - 1, -1, -1)]
    batches = []
    for at in range(0, count, per_batch):
        chunk = names[at:at + per_batch]
        last = at + per_batch >= count
        batches.append(b"\t".join(chunk) + (b"!" if last else b"\t"))
    return batches


def findings(size, count):
    """A summary and count - 1 findings of size bytes each, as many as asked for."""
    def make(number):
        n = min(count, number) if number > 0 else count
        out = [b"summary\t%d\t%d" % (n * 10, n - 1)]
        for i in range(1, n):
            head = b"C\tP%07d\tmissing-icon\t1\t" % i
            detail_len = max(0, size - len(head) - 1)
            detail = (b"Hostile finding " * (detail_len // 16 + 1))[:detail_len]
            out.append(head + detail + b"\t")
        return out
    return make


def unknown_events(size, batch_bytes=1 << 20):
    one = event("Hostile noise", 0, bytes(size))
    return one * max(1, batch_bytes // len(one))


def tree_notices(size, batch_bytes=1 << 20):
    # Notices far ahead of the editor's change number: each one asks for the whole tree.
    one = event("Tree changed", 0, b"change 999999\n" + b"x" * size)
    return one * max(1, batch_bytes // len(one))


TAMPERS = {
    "pass": lambda: Tamper(),
    "tree-oversize": lambda: FakeFile(b"saf:buildtree", 1 << 40, TreeStream, nth=2,
                                      description="tree file announced at 1 TiB"),
    "tree-endless": lambda: FakeFile(b"saf:buildtree", MAX_TREE_FILE, TreeStream, nth=2,
                                     description="tree file of 256,000,000 bytes (the limit), 18M lines"),
    "icon-1gib": lambda: FakeFile(b"saf:geticon", 1 << 30, ZeroStream,
                                  description="icon announced at 1 GiB"),
    "tree-trickle": lambda: FakeFile(b"saf:buildtree", 16 * PART + 1, TreeStream, nth=2, delay=29.0,
                                     description="tree file of 17 parts, one part every 29 s"),
    "flood-big": lambda: Flood(unknown_events(MAX_FRAME - 64, 1), 20, 24 << 30,
                               description="unknown events of 16 MiB, 20 s"),
    "flood-small": lambda: Flood(unknown_events(16), 20, 24 << 30,
                                 description="unknown events of 38 bytes, 20 s"),
    "flood-notices": lambda: Flood(tree_notices(16, 64 << 10), 15, 24 << 30,
                                   description="'Tree changed' notices that each ask for the whole tree, 15 s"),
    "flood-held": lambda: Flood(tree_notices(1 << 20, 1), 20, 1 << 30, hold_verb=b"saf:buildtree",
                                description="'Tree changed' of 1 MiB while a reply is held, 1 GiB at most"),
    "check-max": lambda: FakeList(findings(1024, 10_001), description="10,001 findings of 1,024 bytes"),
    "check-huge": lambda: FakeList(findings(16 * 1024 * 1024 - 64, 3),
                                   description="findings of 16 MiB"),
    "check-overcount": lambda: FakeList(findings(1024, 10_002), over_count=True,
                                        description="more findings than asked for"),
    "icons-20000": lambda: FakeIcons(icon_batches(20_000, 20_000),
                                     description="one batch of 20,000 names in falling order"),
    "icons-60000x20": lambda: FakeIcons(icon_batches(1_200_000, 60_000),
                                        description="20 batches of 60,000 names, falling"),
    "icons-64x20": lambda: FakeIcons(icon_batches(1_280, 64) + icon_batches(64, 64),
                                     description="20 full batches of 64, falling, and more after"),
}


class Relay:
    def __init__(self, upstream_port, tamper_name, log=None):
        self.upstream_port = upstream_port
        self.tamper = TAMPERS[tamper_name]()
        self.conns = []
        self.logins = 0
        self.fired = None
        self.stats = {"to_editor": 0, "file_bytes": 0, "flood_bytes": 0, "icon_batches": 0}
        self.notes = []
        self.log = log
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.started = time.monotonic()
        self.running = True
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def note(self, text):
        line = "%7.2f %s" % (time.monotonic() - self.started, text)
        self.notes.append(line)
        if self.log:
            self.log.write(line + "\n")
            self.log.flush()

    def accept_loop(self):
        while self.running:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                self.conns.append(Conn(self, client))
            except OSError as e:
                self.note("cannot reach the server: %s" % e)
                client.close()

    def trigger(self):
        self.tamper.trigger(self)

    def drop_all(self):
        """The link goes without a word: a reset, not a shutdown."""
        for conn in self.conns:
            try:
                conn.client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            except OSError:
                pass
            conn.close("dropped by the relay")

    def stop(self):
        self.running = False
        self.listener.close()
        for conn in self.conns:
            conn.close("relay stopped")
