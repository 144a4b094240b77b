"""A small client of the Treewright wire protocol, written from docs/protocol.md
and docs/host.md with the standard library alone."""

import socket
import struct

MAGIC = b"TREEWRIGHT"
VERSION = 2
PART = 256 * 1024  # the most file bytes in one frame, either way

HELLO, LOGIN, PING = 0x01, 0x02, 0x03
WRITE, READ_RECORD, READ_TEXT, FETCH_FILE, UPLOAD_FILE, LIST, STATUS, FILE_PART, UPLOAD_PART = range(0x10, 0x19)
WELCOME, LOGIN_OK, LOGIN_REFUSED, PONG, ERROR = range(0x81, 0x86)
TEXT_REPLY, RECORD_REPLY, FILE_REPLY, LIST_REPLY, STATUS_REPLY, FILE_PART_REPLY = range(0x90, 0x96)
EVENT = 0xA0


class ProtocolError(Exception):
    pass


class ServerError(Exception):
    """The server sent Error and closes the connection."""


def frame(ftype, body=b""):
    return struct.pack(">IB", len(body) + 1, ftype) + body


def bstr(data):
    if isinstance(data, str):
        data = data.encode("latin-1")
    return struct.pack(">I", len(data)) + data


class Body:
    """Reads the fields of a frame body in order; big-endian, no padding."""

    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ProtocolError("body too short")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack(">H", self.take(2))[0]

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def i64(self):
        return struct.unpack(">q", self.take(8))[0]

    def bytes(self):
        return self.take(self.u32())

    def finish(self):
        if self.pos != len(self.data):
            raise ProtocolError("body too long")


class Client:
    def __init__(self, host, port, timeout=10.0, source=None, tls=None):
        """source: the local address to connect from; tls: an ssl.SSLContext to speak TLS with."""
        self.sock = socket.create_connection((host, port), timeout=timeout,
                                             source_address=(source, 0) if source else None)
        if tls is not None:
            self.sock = tls.wrap_socket(self.sock, server_hostname=host)
        self.sock.settimeout(timeout)
        self.next_id = 0
        self.events = []  # (text, request id, reply), in arrival order

    def close(self):
        self.sock.close()

    def send(self, ftype, body=b""):
        self.sock.sendall(frame(ftype, body))

    def _exact(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise ConnectionError("connection closed")
            out += chunk
        return out

    def recv(self):
        """The next frame as (type, body); raises ConnectionError at the end."""
        length = struct.unpack(">I", self._exact(4))[0]
        if length == 0 or length > 16 * 1024 * 1024:
            raise ProtocolError("frame length out of range")
        data = self._exact(length)
        return data[0], data[1:]

    def expect(self, wanted):
        """The next frame of a wanted type; Events on the way are kept in self.events,
        and an Event is returned when EVENT is wanted."""
        while True:
            ftype, body = self.recv()
            if ftype == EVENT:
                b = Body(body)
                event = (b.bytes(), b.u32(), b.bytes())
                b.finish()
                self.events.append(event)
                if EVENT in wanted:
                    return ftype, event
                continue
            if ftype == ERROR:
                raise ServerError(Body(body).bytes().decode("latin-1"))
            if ftype not in wanted:
                raise ProtocolError("unexpected frame 0x%02x" % ftype)
            return ftype, Body(body)

    # Handshake and login.
    def hello(self, version=VERSION):
        self.send(HELLO, bstr(MAGIC) + struct.pack(">H", version))
        _, b = self.expect({WELCOME})
        welcome = (b.u16(), b.bytes(), b.bytes())
        b.finish()
        return welcome

    def login(self, user, password):
        """None on LoginOk, else (message, reason)."""
        self.send(LOGIN, bstr(user.encode()) + bstr(password.encode()))
        ftype, b = self.expect({LOGIN_OK, LOGIN_REFUSED})
        if ftype == LOGIN_OK:
            b.finish()
            return None
        refused = (b.bytes(), b.u8())
        b.finish()
        return refused

    def ping(self, token):
        self.send(PING, struct.pack(">I", token))
        _, b = self.expect({PONG})
        return b.u32()

    # Requests: one at a time, each with its own id.
    def _request(self, ftype, body, reply):
        self.next_id += 1
        rid = self.next_id
        self.send(ftype, struct.pack(">I", rid) + body)
        _, b = self.expect({reply})
        if b.u32() != rid:
            raise ProtocolError("reply with another id")
        return b

    def write(self, command, payload=b"", length=None):
        """swrtdpkv: length defaults to the payload's size; -1 sends a text."""
        if length is None:
            length = len(payload)
        b = self._request(WRITE, bstr(command) + struct.pack(">h", length) + bstr(payload), TEXT_REPLY)
        text = b.bytes()
        b.finish()
        return text

    def write_text(self, command, text):
        return self.write(command, text.encode("latin-1") if isinstance(text, str) else text, -1)

    def read_record(self, command, length):
        """sreadpk: the record, or None when the server refused."""
        b = self._request(READ_RECORD, bstr(command) + struct.pack(">h", length), RECORD_REPLY)
        ok, record = b.u8(), b.bytes()
        b.finish()
        if ok and len(record) != length:
            raise ProtocolError("record of the wrong size")
        return record if ok else None

    def read_text(self, command):
        b = self._request(READ_TEXT, bstr(command), TEXT_REPLY)
        text = b.bytes()
        b.finish()
        return text

    def fetch_file(self, command, parts=None):
        """(ok, Unix time stamp, content) of "saf:VERB ARGS": the first part comes with
        the size, the rest one FilePart at a time. parts, a list, gets each part's size."""
        b = self._request(FETCH_FILE, bstr(command), FILE_REPLY)
        ok, stamp, size, part = b.u8(), b.i64(), b.i64(), b.bytes()
        b.finish()
        content = [part]
        got = len(part)
        while got < size:
            if parts is not None:
                parts.append(len(part))
            b = self._request(FILE_PART, struct.pack(">q", got), FILE_PART_REPLY)
            part = b.bytes()
            b.finish()
            if len(part) != min(PART, size - got):
                raise ProtocolError("file part of the wrong size")
            content.append(part)
            got += len(part)
        if parts is not None and ok:
            parts.append(len(part))
        return ok, stamp, b"".join(content)

    def upload_file(self, command, name, content):
        """The first part goes with the size, the rest as UploadParts of the same id;
        the one reply comes after the last."""
        self.next_id += 1
        rid = self.next_id
        out = frame(UPLOAD_FILE, struct.pack(">I", rid) + bstr(command) + bstr(name)
                    + struct.pack(">q", len(content)) + bstr(content[:PART]))
        for at in range(PART, len(content), PART):
            out += frame(UPLOAD_PART, struct.pack(">I", rid) + bstr(content[at:at + PART]))
        self.sock.sendall(out)
        _, b = self.expect({TEXT_REPLY})
        if b.u32() != rid:
            raise ProtocolError("reply with another id")
        text = b.bytes()
        b.finish()
        return text

    def list(self, command, prefix=b"", number=0):
        """rgtdpk: the reply texts of the "Packet received" events."""
        b = self._request(LIST, bstr(command) + bstr(prefix) + struct.pack(">h", number), LIST_REPLY)
        count = b.u32()
        b.finish()
        rid = self.next_id
        while sum(1 for e in self.events if e[1] == rid) < count:
            self.expect({EVENT})
        return [reply for text, i, reply in self.events if i == rid and text == b"Packet received"]

    def status(self):
        b = self._request(STATUS, b"", STATUS_REPLY)
        out = (b.bytes(), b.bytes(), b.u16(), b.u8())
        b.finish()
        return out


# The records: fixed sizes, no padding, integers and floats little-endian,
# texts blank filled.

def field(text, width, fill=b" "):
    data = text.encode("latin-1") if isinstance(text, str) else text
    if len(data) > width:
        raise ValueError("field too long")
    return data + fill * (width - len(data))


PAGE_FORMAT = "<c16s16s80s25s60s16sh43shi"  # 265 bytes
SELECTION_FORMAT = "<hc9s16sB16s31s50s"  # 126 bytes
PLACEMENT_FORMAT = "<15s4fh"  # 33 bytes
SPAWN_FORMAT = "<cc16s16shh"  # 38 bytes
ICONTIME_FORMAT = "<d"  # 8 bytes

PAGE_FIELDS = ("mode", "name", "carried17", "dispfile", "modname", "cmdstr", "gokey", "flags", "title",
               "carried259", "carried261")
SELECTION_FIELDS = ("number", "selchr", "iconame", "destpage", "optdsp", "keyreq", "shortd", "longd")


def unpack_page(data):
    return dict(zip(PAGE_FIELDS, struct.unpack(PAGE_FORMAT, data)))


def pack_page(p):
    return struct.pack(PAGE_FORMAT, *(p[k] for k in PAGE_FIELDS))


def unpack_selection(data):
    return dict(zip(SELECTION_FIELDS, struct.unpack(SELECTION_FORMAT, data)))


def pack_selection(s):
    return struct.pack(SELECTION_FORMAT, *(s[k] for k in SELECTION_FIELDS))


def pack_spawn(selchr, mode, newpage, ownerpage, number, pagekind):
    return struct.pack(SPAWN_FORMAT, selchr, mode, field(newpage, 16), field(ownerpage, 16), number, pagekind)


def pack_placement(key, top, left, height, width, maximised):
    return struct.pack(PLACEMENT_FORMAT, field(key, 15), top, left, height, width, maximised)


def unpack_placement(data):
    return struct.unpack(PLACEMENT_FORMAT, data)


def u16le(value):
    """The 2-byte payload of createpage, changetype and swapsel."""
    return struct.pack("<h", value)


OLE_EPOCH_DAYS = 25569  # 30 Dec 1899 to 1 Jan 1970


def icontime_to_unix(data):
    return round((struct.unpack(ICONTIME_FORMAT, data)[0] - OLE_EPOCH_DAYS) * 86400)
