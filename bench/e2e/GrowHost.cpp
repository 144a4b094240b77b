// grow_host DB PAGES: a menu database of PAGES pages in view C, grown only
// through the agent's own commands ("sa:spawnpage"), so it is what a host that
// grew page by page holds. The tree is breadth-first under TOP, FanOut children
// per menu page; names are "P" and six base-36 digits, seven characters as on the
// large hosts this stands for. Each spawn is a durable write: grow on a RAM disk
// (/dev/shm) and move the file when it is done.

#include "agent/Agent.h"
#include "records/FieldText.h"
#include "records/Records.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int FanOut = 20;

std::string pageName(long i)
{
    if (i == 0)
        return "TOP";
    std::string name(7, '0');
    name[0] = 'P';
    for (int k = 6; k >= 1; --k, i /= 36)
        name[static_cast<std::size_t>(k)] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[i % 36];
    return name;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: grow_host DB PAGES\n");
        return 2;
    }
    const std::string path = argv[1];
    const long pages = std::atol(argv[2]);
    if (pages < 1 || std::filesystem::exists(path)) {
        std::fprintf(stderr, "grow_host: give a page count and a database that does not exist yet\n");
        return 2;
    }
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
            WriteField(spawn.newpage, pageName(i));
            WriteField(spawn.ownerpage, pageName((i - 1) / FanOut));
            spawn.number = static_cast<std::int16_t>((i - 1) % FanOut);
            spawn.pagekind = static_cast<std::int16_t>(i < menus ? 1 : 2 + i % 2);
            const std::string reply = send("sa:spawnpage", spawn.toBytes(), static_cast<int>(SpawnRequest::Size));
            if (reply != "Spawned page") {
                std::fprintf(stderr, "grow_host: page %ld: %s\n", i, reply.c_str());
                return 1;
            }
            if (i % 200000 == 0)
                std::fprintf(stderr, "%ld pages, %.0f s\n", i,
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        send("sa:unlock", std::string(2, '\0'), 0);
        host.closeSession(session);
    } catch (const agent::AgentError& e) {
        std::fprintf(stderr, "grow_host: %s\n", e.message.c_str());
        return 1;
    }
    return 0;
}
