/*
 * Builds a database by sending an agent one command per page, and keeps finished ones for reuse.
 * Page indexes drive everything: GrownPageName turns an index into a name, and GrowHost derives
 * owner, position and kind from the same index. CachedHost runs GrowHost on a temporary path and
 * copies the result into its directory only after success.
 */
#include "HostGrower.h"

#include "agent/Agent.h"
#include "records/FieldText.h"
#include "records/Records.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace {
constexpr int FanOut = 20;
} // namespace

std::string GrownPageName(long i)
{
    if (i == 0)
        return "TOP";
    std::string name(7, '0');
    name[0] = 'P';
    // Digits are filled from the right, so 37 gives P000011. Six digits keep names distinct for i
    // below 36^6.
    for (int k = 6; k >= 1; --k, i /= 36)
        name[static_cast<std::size_t>(k)] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[i % 36];
    return name;
}

std::string GrowHost(const std::string& path, long pages, bool progress)
{
    if (pages < 1 || std::filesystem::exists(path))
        return "give a page count and a database that does not exist yet";
    try {
        agent::Agent host(path);
        const auto session = host.openSession("BENCH");
        auto send = [&](const std::string& command, const std::string& payload, int length) {
            return host.handle(session, {agent::Channel::Text, command, payload, length, {}}).text;
        };
        send("sa:lock", std::string(2, '\0'), 0);
        // Pages that get children are menus; the rest are modules and files.
        const long menus = (pages - 2) / FanOut + 1;
        const auto start = std::chrono::steady_clock::now();
        for (long i = 1; i < pages; ++i) {
            SpawnRequest spawn;
            spawn.mode = 'C';
            WriteField(spawn.newpage, GrownPageName(i));
            // The owner's index is always below i, so it was spawned earlier: page 21 goes under
            // page 1 at number 0.
            WriteField(spawn.ownerpage, GrownPageName((i - 1) / FanOut));
            spawn.number = static_cast<std::int16_t>((i - 1) % FanOut);
            // With 42 pages menus is 3: the last page, 41, has owner 2. Past the menus, even
            // indexes get kind 2 and odd ones 3.
            spawn.pagekind = static_cast<std::int16_t>(i < menus ? 1 : 2 + i % 2);
            const std::string reply = send("sa:spawnpage", spawn.toBytes(), static_cast<int>(SpawnRequest::Size));
            if (reply != "Spawned page")
                return "page " + std::to_string(i) + ": " + reply;
            if (progress && i % 200000 == 0)
                std::fprintf(stderr, "%ld pages, %.0f s\n", i,
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        send("sa:unlock", std::string(2, '\0'), 0);
        host.closeSession(session);
    } catch (const agent::AgentError& e) {
        // Only AgentError becomes a returned text; other exceptions reach the caller.
        return e.message;
    }
    return {};
}

std::string CachedHost(const std::string& dir, long pages)
{
    namespace fs = std::filesystem;
    // The page count is in the name, so each size has its own file.
    const fs::path kept = fs::path(dir) / ("h" + std::to_string(pages) + ".db");
    if (fs::exists(kept))
        return kept.string();
    fs::create_directories(dir);
    const fs::path ram = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    // The process id keeps two processes growing at once apart.
    const fs::path growing = ram / ("treewright-grow-" + std::to_string(::getpid()) + ".db");
    std::fprintf(stderr, "growing a host of %ld pages into %s\n", pages, kept.c_str());
    const std::string error = GrowHost(growing.string(), pages, true);
    if (!error.empty()) {
        std::fprintf(stderr, "cannot grow the host: %s\n", error.c_str());
        return {};
    }
    // Closed cleanly, the log is in the file: only the file moves.
    fs::copy_file(growing, kept);
    // fs::remove takes a missing file without an error, so -wal and -shm need not exist.
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(growing.string() + suffix);
    return kept.string();
}
