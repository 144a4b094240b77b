#include "AccountStore.h"
#include "ProgressLine.h"
#include "VerbOptions.h"
#include "Verbs.h"

#include "agent/ChangeNotice.h"
#include "agent/Json.h"
#include "agent/Sqlite.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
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

namespace {
// The JSON reader's own wording ("[json.exception.parse_error.101] parse error at
// line 1, column 32: syntax error while parsing value - unexpected '}'") is for its
// programmers: a user gets what was found where.
std::string plainJsonError(const std::string& message)
{
    static const std::regex library(
        R"(\[json\.exception\.[a-z_]+\.[0-9]+\] (parse error at line [0-9]+, column [0-9]+: )?)"
        R"((syntax error while parsing [a-zA-Z_ ]+ - )?)");
    return std::regex_replace(message, library, "");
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
    const std::string db = o.value("--db");
    progress.phase("reading " + source + " into " + db + " as it is parsed, all or nothing");
    // A new file will hold the password hashes: the owner's alone from the start.
    const mode_t oldMask = ::umask(077);
    // The change number goes on from where it was, so that no editor takes a tree
    // it kept from before the import for the current one.
    std::int64_t changesBefore = 0;
    try {
        if (std::filesystem::exists(db)) {
            agent::sql::Database before(db);
            changesBefore = agent::readChangeNumber(before);
        }
    } catch (const agent::sql::Error&) {
    }
    try {
        // Parsed as it is read: a large host's document never stands in memory.
        agent::json::importDocument(db, in, o.has("--replace"),
                                    [&progress](std::int64_t done, std::int64_t) { progress.update(done, 0); });
        progress.finish();
    } catch (const agent::ImportError& e) {
        progress.finish();
        ::umask(oldMask);
        if (in.bad())
            return fail("cannot read " + source + "; nothing written");
        return fail(plainJsonError(e.message) + "; nothing written");
    }
    ::umask(oldMask);
    try {
        agent::sql::Database after(db);
        after.setBusyTimeout(5000);
        agent::countChangeAfter(after, changesBefore);
    } catch (const agent::sql::Error& e) {
        std::cerr << "treewright-host import: imported, but the change number could not be kept: " << e.what() << "\n";
    }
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
