#include "agent/Agent.h"
#include "records/FieldText.h"
#include "records/PageFlags.h"
#include "records/Records.h"
#include "server/AccountStore.h"
#include "server/SessionRequests.h"
#include "tree/MenuTree.h"
#include "wire/Wire.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

// A logged-in session's requests over a database made fresh for each input: the
// input is a client's byte stream, split the way the server splits it. After
// every input each view's tree file, fetched through a second session, reads
// back sound with the editor's reader, each entry of its page's kind and linked
// from the entry it hangs under; every page in it reads the same through both
// sessions; ending the first session frees the editing lock; and the
// database passes SQLite's integrity and foreign key checks.
namespace {

namespace fs = std::filesystem;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Keeps the last reply, type and body.
struct LastReply : FrameSink
{
    wire::FrameType type{};
    std::string body;
    void send(wire::FrameType t, const wire::Writer& w) override
    {
        type = t;
        const auto frame = w.frame(t);
        body = frame ? frame->substr(5) : std::string();
    }
};

struct Scratch
{
    fs::path dir;
    fs::path templ; // a database as serve would find it, copied for every input
    fs::path menu;
    fs::path tree;

    Scratch()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/treewright-fuzz-host-XXXXXX";
        check(::mkdtemp(name.data()) != nullptr);
        dir = name;
        templ = dir / "template.db";
        menu = dir / "menu.db";
        tree = dir / "tree.txt";
        {
            agent::Agent made(templ.string());
            AccountStore accounts(templ.string()); // the accounts live beside the menu
            check(accounts.add("sysop", "fuzz-hash"));
        }
        // Closing the last connection folded the journal back in.
        check(!fs::exists(dir / "template.db-wal"));
    }
};

Scratch& scratch()
{
    static Scratch* s = [] {
        auto* made = new Scratch;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(scratch().dir, ignored);
        });
        return made;
    }();
    return *s;
}

void freshDatabase(const Scratch& s)
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        fs::remove(s.menu.string() + suffix);
    // A signal (libFuzzer's own timer) can interrupt the copy: it is tried again.
    std::error_code copied;
    for (int tries = 0; tries < 10; ++tries) {
        if (fs::copy_file(s.templ, s.menu, fs::copy_options::overwrite_existing, copied))
            break;
    }
    check(!copied);
}

std::optional<std::string> ask(SessionRequests& session, LastReply& sink, wire::FrameType type,
                               const wire::Writer& body)
{
    wire::Frame frame;
    frame.type = static_cast<std::uint8_t>(type);
    frame.body = body.frame(type)->substr(5);
    if (session.handle(frame, sink))
        return std::nullopt;
    return sink.body;
}

// A view's tree file, which the host always builds.
std::string treeFile(SessionRequests& session, char view)
{
    LastReply sink;
    const auto body = ask(session, sink, wire::FrameType::FetchFile,
                          wire::Writer().u32(7).bytes(std::string("saf:buildtree ") + view));
    check(body && sink.type == wire::FrameType::FileReply);
    wire::Reader in(*body);
    in.u32();
    check(in.u8() == 1);
    in.i64();
    const std::int64_t size = in.i64();
    std::string bytes = in.bytes();
    check(in.finish() && size >= std::int64_t(bytes.size()));
    // The rest comes part by part, each asked for at the offset reached.
    while (std::int64_t(bytes.size()) < size) {
        const auto part =
            ask(session, sink, wire::FrameType::FilePart, wire::Writer().u32(8).i64(std::int64_t(bytes.size())));
        check(part && sink.type == wire::FrameType::FilePartReply);
        wire::Reader partIn(*part);
        partIn.u32();
        const std::string piece = partIn.bytes();
        check(partIn.finish() && !piece.empty());
        bytes += piece;
    }
    check(std::int64_t(bytes.size()) == size);
    return bytes;
}

// A page's record ("getpage") or selections ("getlinks"), or nothing when the
// session finds no such page.
std::optional<std::string> pageRecord(SessionRequests& session, char view, std::string_view name,
                                      std::string_view verb = "getpage", std::size_t length = PageRecord::Size)
{
    LastReply sink;
    const auto body = ask(session, sink, wire::FrameType::ReadRecord,
                          wire::Writer()
                              .u32(9)
                              .bytes("sa:" + std::string(verb) + ' ' + view + std::string(name))
                              .i16(static_cast<std::int16_t>(length)));
    check(body && sink.type == wire::FrameType::RecordReply);
    wire::Reader in(*body);
    in.u32();
    const bool ok = in.u8() == 1;
    std::string record = in.bytes();
    check(in.finish());
    if (!ok)
        return std::nullopt;
    check(record.size() == length);
    return record;
}

// The kind digit a page's flags give, worked out apart from the host's code.
int kindOfFlags(std::int16_t flags)
{
    if (flags & FLAG_MODULEPAGE)
        return 2;
    return flags & FLAG_FILEPAGE ? 3 : 1;
}

bool linksTo(const std::string& selections, std::string_view child)
{
    for (std::size_t i = 0; i < SelectionsPerPage; ++i) {
        const SelectionRecord s = SelectionRecord::decode(selections.data() + i * SelectionRecord::Size);
        if (FieldTextOf(s.destpage) == child)
            return true;
    }
    return false;
}

// One pragma's single answer is "ok" (integrity_check) or nothing (foreign_key_check).
bool pragmaClean(sqlite3* db, const char* sql, bool wantsOk)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
        return false;
    bool clean = true;
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        ++rows;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        if (!wantsOk || !text || std::string_view(text) != "ok")
            clean = false;
    }
    sqlite3_finalize(stmt);
    return clean && (wantsOk ? rows == 1 : rows == 0);
}

void checkDatabase(const fs::path& path)
{
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK);
    sqlite3_busy_timeout(db, 2000);
    const bool ok =
        pragmaClean(db, "PRAGMA integrity_check", true) && pragmaClean(db, "PRAGMA foreign_key_check", false);
    sqlite3_close(db);
    check(ok);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Scratch& s = scratch();
    freshDatabase(s);
    {
        agent::Agent agent(s.menu.string());
        AccountStore accounts(s.menu.string());
        LastReply ignored;
        SessionRequests session(agent, accounts, "sysop", "fuzz-hash", "fuzz");
        wire::FrameSplitter splitter;
        splitter.limitRequests();
        splitter.feed(std::string_view(reinterpret_cast<const char*>(data), size));
        wire::Frame frame;
        bool open = true;
        while (open && splitter.next(frame) == wire::FrameSplitter::Result::Frame)
            open = !session.handle(frame, ignored);

        SessionRequests second(agent, accounts, "sysop", "fuzz-hash", "fuzz-check");
        for (const char view : {'A', 'C'}) {
            const std::string bytes = treeFile(second, view);
            {
                std::FILE* f = std::fopen(s.tree.c_str(), "wb");
                check(f != nullptr);
                check(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
                std::fclose(f);
            }
            MenuTree tree;
            const TreeFileReport report = tree.ParseTreeFile(s.tree.string());
            check(report.opened && !report.damaged());
            check(tree.entryCount() >= 1 && tree.entry(0).name == "TOP");
            // The nearest entry above at each level: a page's parent in the tree.
            std::vector<std::string> above(MaxTreeLevel + 1);
            for (std::size_t i = 0; i < tree.entryCount(); ++i) {
                const TreeEntry e = tree.entry(i);
                const auto seen = pageRecord(second, view, e.name);
                check(seen.has_value()); // every page in the tree file exists, of the kind it says
                check(e.kind == kindOfFlags(PageRecord::decode(seen->data()).flags));
                if (e.level > 0) {
                    const std::string& parent = above[static_cast<std::size_t>(e.level - 1)];
                    const auto links = pageRecord(second, view, parent, "getlinks", SelectionTableSize);
                    check(links && linksTo(*links, e.name));
                }
                above[static_cast<std::size_t>(e.level)] = e.name;
                // A session that ended on a protocol error takes no more requests.
                if (open)
                    check(pageRecord(session, view, e.name) == seen);
            }
        }
        second.end();
        session.end();
        // Whatever the input did, ending its session gave the editing lock back.
        check(!agent.lockHeld());
    }
    checkDatabase(s.menu);
    return 0;
}
