#include "VerbOptions.h"
#include "Verbs.h"

#include "agent/Agent.h"

#include <filesystem>
#include <iostream>

namespace {
const char* const Help = R"(Usage: treewright-host export --db FILE

Writes the whole menu database as JSON on standard output: pages, selections,
applications, icons, settings and per-user settings, not the login accounts.
import reads it back (docs/export-format.md, format version 1).
  --db FILE   the menu database (required)
  --help      this text
)";
}

int runExport(const std::vector<std::string>& args)
{
    const VerbOptions o = parseVerbOptions(args, {"--db"}, {});
    if (const auto status = settledByOptions(o, "export", Help))
        return *status;
    const std::string db = o.value("--db");
    if (const auto refused = refusedAsNoMenuDatabase(db, "export"))
        return *refused;
    // Opening a missing file would create an empty database: refuse instead.
    if (!std::filesystem::exists(db)) {
        std::cerr << "treewright-host export: no menu database at " << db << '\n';
        return 1;
    }
    try {
        agent::Agent agent(db);
        std::cout << agent.exportJson() << std::flush;
    } catch (const agent::AgentError& e) {
        std::cerr << "treewright-host export: " << e.message << '\n';
        return 1;
    }
    return 0;
}
