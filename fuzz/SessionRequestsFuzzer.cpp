#include "agent/Agent.h"
#include "server/AccountStore.h"
#include "server/SessionRequests.h"
#include "wire/Wire.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

// A logged-in session's requests over a database made fresh for this process:
// the input is a client's byte stream, split the way the server splits it. After
// every input the editing lock is free, a new session is served, and the database
// passes SQLite's integrity and foreign key checks.
namespace {

struct NullSink : FrameSink
{
    void send(wire::FrameType, const wire::Writer&) override {}
};

struct Host
{
    std::string dir;
    std::unique_ptr<agent::Agent> agent;
    std::unique_ptr<AccountStore> accounts;

    Host()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/treewright-fuzz-host-XXXXXX";
        if (!::mkdtemp(templ.data()))
            std::abort();
        dir = templ;
        agent = std::make_unique<agent::Agent>(dir + "/menu.db");
        accounts = std::make_unique<AccountStore>(dir + "/menu.db"); // the accounts live beside the menu
        accounts->add("sysop", "fuzz-hash");
    }
};

Host& host()
{
    static Host* h = [] {
        auto* made = new Host;
        std::atexit([] {
            std::string cmd = "rm -rf '" + host().dir + "'";
            if (std::system(cmd.c_str()) != 0)
                std::fputs("could not remove the fuzz database\n", stderr);
        });
        return made;
    }();
    return *h;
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

void checkDatabase(const std::string& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        std::abort();
    sqlite3_busy_timeout(db, 2000);
    const bool ok =
        pragmaClean(db, "PRAGMA integrity_check", true) && pragmaClean(db, "PRAGMA foreign_key_check", false);
    sqlite3_close(db);
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Host& h = host();
    NullSink sink;
    {
        SessionRequests session(*h.agent, *h.accounts, "sysop", "fuzz-hash", "fuzz");
        wire::FrameSplitter splitter;
        splitter.limitRequests();
        splitter.feed(std::string_view(reinterpret_cast<const char*>(data), size));
        wire::Frame frame;
        while (splitter.next(frame) == wire::FrameSplitter::Result::Frame)
            if (session.handle(frame, sink))
                break;
        session.end();
    }
    // Whatever the input did, ending its session gave the editing lock back.
    if (h.agent->lockHeld())
        std::abort();
    {
        SessionRequests reader(*h.agent, *h.accounts, "sysop", "fuzz-hash", "fuzz-check");
        wire::Frame status;
        status.type = static_cast<std::uint8_t>(wire::FrameType::Status);
        status.body = wire::Writer().u32(1).frame(wire::FrameType::Status)->substr(5);
        if (reader.handle(status, sink))
            std::abort();
        reader.end();
    }
    checkDatabase(h.dir + "/menu.db");
    return 0;
}
