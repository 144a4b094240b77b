#include "AccountStore.h"
#include "ProgressLine.h"
#include "VerbOptions.h"
#include "Verbs.h"

#include "agent/Json.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {
const char* const Help = R"(Usage: treewright-host import --db FILE [--replace] [DOCUMENT]

Reads a document that export wrote (from DOCUMENT, or standard input when it
is - or not given) into a menu database: a new file, or one that holds nothing
but the two empty TOP pages. With --replace it replaces the menu data of any
menu database (pages, selections, applications, icons, settings, per-user
settings) and keeps its login accounts. All or nothing: a document that breaks
a rule of the menu tree is refused, naming the first page at fault, and nothing
is written.
Login accounts are not carried: export leaves them out, so a new file has none
until one is added (treewright-host user add). To copy a whole host, accounts
and history included, use backup and restore.
  --db FILE   the menu database
  --replace   replace what the database holds
  --quiet     no progress line
  --verbose   say each phase
  --help      this text
)";

int fail(const std::string& message)
{
    std::cerr << "treewright-host import: " << message << '\n';
    return 1;
}
} // namespace

int runImport(const std::vector<std::string>& args)
{
    const VerbOptions o = parseVerbOptions(args, {"--db"}, {"--replace", "--quiet", "--verbose"}, 1);
    if (const auto status = settledByOptions(o, "import", Help))
        return *status;
    ProgressLine progress("treewright-host import: ", "pages", o.has("--quiet"), o.has("--verbose"));
    const bool fromInput = o.positional.empty() || o.positional[0] == "-";
    const std::string source = fromInput ? std::string("standard input") : o.positional[0];
    std::ifstream file;
    if (!fromInput) {
        file.open(source, std::ios::binary);
        if (!file)
            return fail("cannot read " + source);
    } else {
        // A buffered read of the same descriptor: std::cin, kept in step with C's
        // input, would take the document a character at a time.
        file.open("/dev/stdin", std::ios::binary);
    }
    std::istream& in = file.is_open() ? static_cast<std::istream&>(file) : std::cin;
    std::error_code ec;
    const auto size = fromInput ? 0 : std::filesystem::file_size(source, ec);
    const std::string db = o.value("--db");
    progress.phase("reading " + source + " into " + db + " as it is parsed, all or nothing");
    // A new file will hold the password hashes: the owner's alone from the start.
    const mode_t oldMask = ::umask(077);
    try {
        // Parsed as it is read: a large host's document never stands in memory.
        agent::json::importDocument(
            db, in, o.has("--replace"), [&progress](std::int64_t done, std::int64_t) { progress.update(done, 0); },
            ec ? 0 : static_cast<std::size_t>(size));
        progress.finish();
    } catch (const agent::ImportError& e) {
        progress.finish();
        ::umask(oldMask);
        if (in.bad())
            return fail("cannot read " + source + "; nothing written");
        return fail(e.message + "; nothing written");
    }
    ::umask(oldMask);
    bool accounts = false;
    try {
        accounts = !AccountStore(db).names().empty();
    } catch (const AccountError&) {
    }
    if (accounts)
        std::cerr << "Imported into " << db << "; its login accounts stay as they were.\n";
    else
        std::cerr << "Imported into " << db << ". It has no login accounts (an import carries none): add one with: "
                  << "treewright-host user add --db " << db << " NAME\n";
    return 0;
}
