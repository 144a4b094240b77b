#include "ProgressLine.h"
#include "VerbOptions.h"
#include "Verbs.h"

#include "agent/Agent.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace {
const char* const Help = R"(Usage: treewright-host export --db FILE

Writes the whole menu database as JSON on standard output: pages, selections,
applications, icons, settings and per-user settings, not the login accounts.
import reads it back (docs/export-format.md, format version 1).
  --db FILE   the menu database (required)
  --quiet     no progress line
  --verbose   say each phase
  --help      this text
)";
}

int runExport(const std::vector<std::string>& args)
{
    const VerbOptions o = parseVerbOptions(args, {"--db"}, {"--quiet", "--verbose"});
    if (const auto status = settledByOptions(o, "export", Help))
        return *status;
    const std::string db = o.value("--db");
    // Opening a missing file would create an empty database: refuse instead.
    if (!std::filesystem::exists(db)) {
        std::cerr << "treewright-host export: no menu database at " << db << '\n';
        return 1;
    }
    ProgressLine progress("treewright-host export: ", "bytes written", o.has("--quiet"), o.has("--verbose"));
    try {
        agent::Agent agent(db);
        progress.phase("reading " + db);
        const std::string document = agent.exportJson();
        progress.phase("writing " + std::to_string(document.size()) + " bytes");
        constexpr std::size_t Part = 1 << 20;
        const auto total = static_cast<long long>(document.size());
        for (std::size_t at = 0; at < document.size() && std::cout; at += Part) {
            std::cout.write(document.data() + at, static_cast<std::streamsize>(std::min(Part, document.size() - at)));
            progress.update(std::min(total, static_cast<long long>(at + Part)), total);
        }
        std::cout << std::flush;
        progress.finish();
        if (!std::cout) {
            std::cerr << "treewright-host export: cannot write standard output\n";
            return 1;
        }
    } catch (const agent::AgentError& e) {
        std::cerr << "treewright-host export: " << e.message << '\n';
        return 1;
    }
    return 0;
}
