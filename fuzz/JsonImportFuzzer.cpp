#include "agent/Agent.h"
#include "agent/Json.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

// Any document is either refused, leaving no file behind, or imported into a
// database that is whole, whose export imports into a second fresh file and
// exports again to the same bytes.
namespace {

namespace fs = std::filesystem;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Made once and kept to the end, so that the exit handler still has its name.
const fs::path& scratchDir()
{
    static const fs::path* dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/treewright-fuzz-import-XXXXXX";
        check(::mkdtemp(name.data()) != nullptr);
        auto* made = new fs::path(name);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(scratchDir(), ignored);
        });
        return made;
    }();
    return *dir;
}

void removeDatabase(const fs::path& path)
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        fs::remove(path.string() + suffix);
}

bool imported(const fs::path& path, std::string_view document)
{
    removeDatabase(path);
    try {
        agent::json::importDocument(path.string(), document, false);
        return true;
    } catch (const agent::ImportError&) {
        check(!fs::exists(path)); // a refused document leaves no new file
        return false;
    }
}

bool whole(const fs::path& path)
{
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK);
    bool ok = true;
    int rows = 0;
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        ++rows;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        ok = ok && text && std::string_view(text) == "ok";
    }
    sqlite3_finalize(stmt);
    check(sqlite3_prepare_v2(db, "PRAGMA foreign_key_check", -1, &stmt, nullptr) == SQLITE_OK);
    ok = ok && rows == 1 && sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return ok;
}

std::string exported(const fs::path& path)
{
    const agent::Agent agent(path.string());
    return agent.exportJson();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path first = scratchDir() / "first.db";
    const fs::path second = scratchDir() / "second.db";
    if (!imported(first, std::string_view(reinterpret_cast<const char*>(data), size)))
        return 0;
    check(whole(first));
    const std::string bytes = exported(first);
    check(imported(second, bytes));
    check(exported(second) == bytes);
    return 0;
}
