/*
 * Runs up to 32 commands picked by the input against an agent and aborts when its export and its
 * history disagree. A template database is built once per process and copied over the working file
 * for each input, so no input starts from another's changes. Every step reads the export and the
 * newest history number, sends one command, then reads the number again: that number alone decides
 * which check follows. The session must take the lock before the first change, and closing it must
 * give the lock back.
 */
#include "agent/Agent.h"
#include "records/Records.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

// Changes chosen by the input, each of them, when the input says so, undone at
// once: undoing the newest change gives back the exact export from before it,
// and a change that was refused leaves neither the export nor the history moved.
namespace {

namespace fs = std::filesystem;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

struct Scratch
{
    fs::path dir;
    fs::path templ; // a fresh database with a few pages, copied for every input
    fs::path menu;
};

// Fills a name with spaces to 16 characters, so "NEWS" gets 12 of them and what follows a page in
// a command sits at a fixed place. A longer name would be cut.
std::string padded(std::string name)
{
    name.resize(16, ' ');
    return name;
}

// A few names, so that the input's changes meet the same pages often.
const char* const Names[] = {"TOP", "NEWS", "CHAT", "FILES", "GAMES", "HELP", "X"};

// The length goes beside the payload and is not compared with it here. Callers pass the record's
// size, 0 when there is no payload, or -1 for the new name of a rename, whose size varies.
std::string text(agent::Agent& agent, agent::SessionId session, const std::string& command,
                 const std::string& payload = {}, int length = 0)
{
    agent::Request r;
    r.channel = agent::Channel::Text;
    r.command = command;
    r.payload = payload;
    r.length = length;
    return agent.handle(session, r).text;
}

// The newest change's number, 0 with none.
long long newest(agent::Agent& agent, agent::SessionId session)
{
    const std::string listing = text(agent, session, "sa:history 1");
    // atoll reads the digits the listing starts with and stops at the first other character, so
    // this relies on the number coming first in the line.
    return listing.empty() ? 0 : std::atoll(listing.c_str());
}

Scratch& scratch()
{
    // The object is never deleted, so the exit handler below can still reach it through scratch().
    static Scratch* s = [] {
        auto* made = new Scratch;
        const char* tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/treewright-fuzz-history-XXXXXX";
        // mkdtemp replaces the X's inside the string itself, so name holds the real folder only
        // after this call.
        check(::mkdtemp(name.data()) != nullptr);
        made->dir = name;
        made->templ = made->dir / "template.db";
        made->menu = made->dir / "menu.db";
        {
            // The block destroys the agent before the template is first copied. Only template.db
            // is copied, so nothing may still be waiting in a journal beside it.
            agent::Agent agent(made->templ.string());
            const agent::SessionId session = agent.openSession("seed");
            check(text(agent, session, "sa:lock") == "Access granted");
            // Three pages in each of the two views give the changes something to meet. GAMES, HELP
            // and X are in Names but are not seeded here.
            for (const char view : {'A', 'C'}) {
                for (const char* page : {"NEWS", "CHAT", "FILES"})
                    text(agent, session, std::string("sa:createpage ") + view + padded(page), std::string(2, '\x01'),
                         2);
            }
            agent.closeSession(session);
        }
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(scratch().dir, ignored);
        });
        return made;
    }();
    return *s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Scratch& s = scratch();
    // Side files of the previous input must go too: SQLite could take an old journal or WAL for
    // part of the new copy.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        fs::remove(s.menu.string() + suffix);
    // A signal (libFuzzer's own timer) can interrupt the copy: it is tried again.
    std::error_code copied;
    for (int tries = 0; tries < 10; ++tries) {
        // A successful copy clears the error code, so the check after the loop judges the last try
        // only.
        if (fs::copy_file(s.templ, s.menu, fs::copy_options::overwrite_existing, copied))
            break;
    }
    check(!copied);

    FuzzedDataProvider in(data, size);
    agent::Agent agent(s.menu.string());
    const agent::SessionId session = agent.openSession("fuzz");
    check(text(agent, session, "sa:lock") == "Access granted");
    for (int step = 0; step < 32 && in.remaining_bytes() > 0; ++step) {
        const char view = in.ConsumeBool() ? 'C' : 'A';
        // One view letter and the padded name: always 17 characters.
        const std::string page = view + padded(in.PickValueInArray(Names));
        std::string command;
        std::string payload;
        int length = 0;
        // Eight kinds of change; 7 falls to the default, whose command names no page because the
        // whole request is in the payload.
        switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0:
            command = "sa:createpage " + page;
            payload = in.ConsumeBytesAsString(2);
            length = 2;
            break;
        case 1:
            command = "sa:deletepage " + page;
            break;
        case 2:
            command = "sa:renamepage " + page;
            payload = in.PickValueInArray(Names);
            length = -1;
            break;
        case 3:
            command = "sa:changetype " + page;
            payload = in.ConsumeBytesAsString(2);
            length = 2;
            break;
        case 4:
            command = "sa:setpage " + page;
            payload = in.ConsumeBytesAsString(PageRecord::Size);
            length = PageRecord::Size;
            break;
        case 5:
            command = "sa:setselection " + page;
            payload = in.ConsumeBytesAsString(SelectionRecord::Size);
            length = SelectionRecord::Size;
            break;
        case 6:
            command = "sa:swapsel " + page + " " + std::to_string(in.ConsumeIntegralInRange(0, 25));
            payload = in.ConsumeBytesAsString(2);
            length = 2;
            break;
        default:
            command = "sa:spawnpage";
            payload = in.ConsumeBytesAsString(SpawnRequest::Size);
            length = SpawnRequest::Size;
            break;
        }
        // An input that runs out gives fewer bytes than asked for. With one byte left for a
        // two-byte payload, the second becomes zero, so the payload always has the length
        // announced. The rename's -1 skips this.
        if (length > 0)
            payload.resize(static_cast<std::size_t>(length), '\0');
        // Both must be read before the command is sent, as they are what the result is measured
        // against.
        const std::string before = agent.exportJson();
        const long long last = newest(agent, session);
        text(agent, session, command, payload, length);
        const long long now = newest(agent, session);
        if (now == last) {
            check(agent.exportJson() == before); // refused, or a change that changed nothing
            continue;
        }
        // Numbers only have to grow; a step of exactly one is not required.
        check(now > last);
        // Without an undo the change stays, so later steps work on pages already altered. An undo
        // may move the history as well, which does no harm because the next step reads the newest
        // number afresh.
        if (in.ConsumeBool()) {
            const std::string n = std::to_string(now);
            check(text(agent, session, "sa:undo " + n) == "Undone change " + n);
            check(agent.exportJson() == before);
        }
    }
    agent.closeSession(session);
    check(!agent.lockHeld());
    return 0;
}
