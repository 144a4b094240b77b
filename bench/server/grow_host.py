"""Grows a served host to a given number of pages in view C through the agent's own
"sa:spawnpage", as an editor would, over a wide tree: page i hangs at position
(i - 1) % 25 of page (i - 1) // 25 (page 0 is TOP), so no chain is deeper than six. Every page is a menu, so a grown
host can be grown further: pages that exist are skipped.
Requests go in batches, their replies read after each batch.

    python3 bench/server/grow_host.py PORT USER PASSWORD PAGES
"""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "pyclient"))

from client import TEXT_REPLY, WRITE, Body, Client, bstr, frame, pack_spawn  # noqa: E402

FAN_OUT = 25
BATCH = 2000


def name(i):
    return "TOP" if i == 0 else "P%d" % i


def main():
    port, user, password, pages = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
    c = Client("127.0.0.1", port, timeout=600)
    c.hello()
    if c.login(user, password) is not None:
        sys.exit("login refused")
    if c.write("sa:lock") != b"Access granted":
        sys.exit("no lock")
    done = 0
    for start in range(1, pages, BATCH):
        batch = range(start, min(start + BATCH, pages))
        out = bytearray()
        for i in batch:
            payload = pack_spawn(b"A", b"C", name(i), name((i - 1) // FAN_OUT), (i - 1) % FAN_OUT, 1)
            c.next_id += 1
            out += frame(WRITE, struct.pack(">I", c.next_id) + bstr("sa:spawnpage") + struct.pack(">h", 38)
                         + bstr(payload))
        c.sock.sendall(out)
        for _ in batch:
            _, b = c.expect({TEXT_REPLY})
            b.u32()
            reply = b.bytes()
            if reply == b"Spawned page":
                done += 1
            elif reply != b"A page by that name already exists":
                sys.exit("spawnpage refused: %r" % reply)
        if start // BATCH % 50 == 0:
            print("%d pages" % (start + len(batch)), flush=True)
    c.write("sa:unlock")
    c.close()
    print("spawned %d pages" % done)


if __name__ == "__main__":
    main()
