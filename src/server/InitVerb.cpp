/*
 * Builds a database under a temporary name beside the target, optionally seeds it and adds a first
 * account, and gives it the wanted name as the last step. Options and the target's absence are
 * checked before anything is written. From then on each handled failure removes the temporary
 * files, reports to standard error and returns a nonzero status, so the target name appears only
 * with a finished database behind it.
 */
#include "PasswordHash.h"
#include "VerbOptions.h"
#include "Verbs.h"

#include "agent/Agent.h"
#include "agent/demo/DemoTree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <iostream>

namespace {
const char* const Help = R"(Usage: treewright-host init --db FILE [--demo] [--no-account]

Creates a new menu database (TOP in both views).
  --db FILE           the file to create; it must not exist yet
  --demo              fill it with the demo tree
  --no-account        do not ask for the first account (add one later with: user add)
  --hash-cost COST    interactive (the default: about a tenth of a second and
                      64 MiB per check) or minimum: fast checks (a millisecond),
                      but a stolen database gives way that much faster: only for
                      accounts that guard nothing of value (test suites, a
                      throwaway host)
  --help              this text
Without --no-account the first account's name and password are read from
standard input (the password without echo on a terminal).
)";

int fail(const std::string& message)
{
    std::cerr << "treewright-host init: " << message << '\n';
    return 1;
}
} // namespace

int runInit(const std::vector<std::string>& args)
{
    const VerbOptions o = parseVerbOptions(args, {"--db", "--hash-cost"}, {"--demo", "--no-account"});
    if (const auto status = settledByOptions(o, "init", Help))
        return *status;
    const std::string db = o.value("--db");
    HashCost cost{};
    if (!parseHashCost(o.value("--hash-cost"), cost))
        return usageError("init", "--hash-cost is interactive or minimum");
    // An early answer for the usual case; link() below decides, since a file can still appear
    // between this check and that call.
    if (std::filesystem::exists(db))
        return fail(db + " already exists; nothing changed");
    // Made under another name and renamed once whole: a failed or interrupted
    // account step leaves no half-made database at the name given.
    const std::string building = db + ".init-" + std::to_string(::getpid());
    std::error_code ec;
    const auto removeBuilding = [&] {
        // SQLite names its companion files after the database, so they go along with the main
        // file. The error code overload keeps a missing one from throwing.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            std::filesystem::remove(building + suffix, ec);
    };
    // The file holds the password hashes: the owner's alone from the start.
    const mode_t oldMask = ::umask(077);
    try {
        // The agent lives only inside this block, so it is destroyed before addAccount works on
        // the same path and before the file is linked.
        agent::Agent agent(building);
        if (o.has("--demo"))
            demo::SeedDemo(agent);
        ::umask(oldMask);
    } catch (const agent::AgentError& e) {
        ::umask(oldMask);
        removeBuilding();
        return fail(e.message);
    }
    if (!o.has("--no-account")) {
        std::string name;
        if (!readLine("First account name: ", name)) {
            removeBuilding();
            return fail("no account name given; nothing created (or give --no-account and add one later with: "
                        "treewright-host user add)");
        }
        if (const int status = addAccount(building, name, cost); status != 0) {
            removeBuilding();
            std::cerr << "treewright-host init: nothing created\n";
            return status;
        }
    }
    // Refuses to replace a file made meanwhile under the name.
    if (::link(building.c_str(), db.c_str()) != 0) {
        // Taken before the cleanup, whose own file calls may overwrite errno.
        const std::string reason = std::strerror(errno);
        removeBuilding();
        return fail("cannot create " + db + ": " + reason);
    }
    // The link gave the same file a second name, so dropping the first leaves the data in place
    // under db.
    std::filesystem::remove(building, ec);
    std::cerr << "Created " << db << ".\n";
    return 0;
}
