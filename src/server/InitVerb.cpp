#include "PasswordHash.h"
#include "VerbOptions.h"
#include "Verbs.h"

#include "agent/Agent.h"
#include "agent/demo/DemoTree.h"

#include <sys/stat.h>

#include <filesystem>
#include <iostream>

namespace {
const char* const Help = R"(Usage: treewright-host init --db FILE [--demo] [--no-account]

Creates a new menu database (TOP in both views).
  --db FILE           the file to create; it must not exist yet
  --demo              fill it with the demo tree
  --no-account        do not ask for the first account (add one later with: user add)
  --hash-cost minimum fast password checks (a millisecond), but a stolen database
                      gives way that much faster: only for accounts that guard
                      nothing of value (test suites, a throwaway host)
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
        return fail("--hash-cost is interactive or minimum");
    if (std::filesystem::exists(db))
        return fail(db + " already exists; nothing changed");
    // The file holds the password hashes: the owner's alone from the start.
    const mode_t oldMask = ::umask(077);
    try {
        agent::Agent agent(db);
        if (o.has("--demo"))
            demo::SeedDemo(agent);
        ::umask(oldMask);
    } catch (const agent::AgentError& e) {
        ::umask(oldMask);
        // Nothing half-made is left behind for the next init to trip over.
        std::error_code ec;
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(db + suffix, ec);
        return fail(e.message);
    }
    std::cerr << "Created " << db << ".\n";
    if (o.has("--no-account"))
        return 0;
    std::string name;
    if (!readLine("First account name: ", name))
        return fail("no account name given; add one with: treewright-host user add");
    return addAccount(db, name, cost);
}
