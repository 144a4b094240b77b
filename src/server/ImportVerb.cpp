#include "AccountStore.h"
#include "ProgressLine.h"
#include "VerbOptions.h"
#include "Verbs.h"

#include "agent/Json.h"

#include <sys/stat.h>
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

namespace {
// In large reads, not a byte at a time: a document of a large host is hundreds of megabytes.
std::optional<std::string> readWhole(std::istream& in, ProgressLine& progress, long long total)
{
    std::string bytes;
    if (total > 0)
        bytes.reserve(static_cast<std::size_t>(total));
    std::vector<char> part(1 << 20);
    while (in.read(part.data(), static_cast<std::streamsize>(part.size())) || in.gcount() > 0) {
        bytes.append(part.data(), static_cast<std::size_t>(in.gcount()));
        progress.update(static_cast<long long>(bytes.size()), total);
    }
    progress.finish();
    if (in.bad())
        return std::nullopt;
    return bytes;
}
} // namespace

int runImport(const std::vector<std::string>& args)
{
    const VerbOptions o = parseVerbOptions(args, {"--db"}, {"--replace", "--quiet", "--verbose"}, 1);
    if (const auto status = settledByOptions(o, "import", Help))
        return *status;
    ProgressLine progress("treewright-host import: ", "bytes read", o.has("--quiet"), o.has("--verbose"));
    std::optional<std::string> document;
    if (o.positional.empty() || o.positional[0] == "-") {
        progress.phase("reading the document from standard input");
        struct stat st
        {
        };
        const bool sized = ::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode);
        document = readWhole(std::cin, progress, sized ? static_cast<long long>(st.st_size) : 0);
        if (!document)
            return fail("cannot read standard input");
    } else {
        progress.phase("reading " + o.positional[0]);
        std::ifstream in(o.positional[0], std::ios::binary);
        std::error_code ec;
        const auto size = std::filesystem::file_size(o.positional[0], ec);
        if (in)
            document = readWhole(in, progress, ec ? 0 : static_cast<long long>(size));
        if (!document)
            return fail("cannot read " + o.positional[0]);
    }
    progress.phase("writing the document's pages into " + o.value("--db") + ", all or nothing");
    const std::string db = o.value("--db");
    // A new file will hold the password hashes: the owner's alone from the start.
    const mode_t oldMask = ::umask(077);
    try {
        agent::json::importDocument(db, *document, o.has("--replace"));
    } catch (const agent::ImportError& e) {
        ::umask(oldMask);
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
