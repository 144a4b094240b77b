/*
 * Writes the contents of a menu database to standard output as JSON, while messages and progress
 * go to standard error or the progress line, so that the output can be piped. The database is
 * opened read-only and the agent hands the document over in parts, each written as it comes.
 * Failure to open, to read or to write ends in status 1, and output already written by then stays
 * written.
 */
#include "ProgressLine.h"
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
    if (const auto refused = refusedAsNoMenuDatabase(db, "export"))
        return *refused;
    // Opening a missing file would create an empty database: refuse instead.
    if (!std::filesystem::exists(db)) {
        std::cerr << "treewright-host export: no menu database at " << db << '\n';
        return 1;
    }
    ProgressLine progress("treewright-host export: ", "rows", o.has("--quiet"), o.has("--verbose"));
    try {
        agent::Agent agent(db, agent::Agent::ReadOnly{});
        progress.phase("reading " + db + " and writing it out as it is read");
        // Written as it is read: a large host's document never stands in memory.
        agent.exportJson(
            [](std::string_view part) {
                // Once a write has failed, later parts are dropped; the export runs on and the
                // failure is reported after it.
                if (std::cout)
                    std::cout.write(part.data(), static_cast<std::streamsize>(part.size()));
            },
            [&progress](std::int64_t done, std::int64_t total) { progress.update(done, total); });
        // Flushed before the stream is tested: a full disk may show only when the last buffered
        // bytes go out.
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
