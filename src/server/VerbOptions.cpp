/*
 * Holds the steps verbs share before and around their work: splitting arguments, checking the
 * database file, and reading lines and passwords from standard input. parseVerbOptions only
 * records an error, and settledByOptions then reports it. settledByOptions and
 * refusedAsNoMenuDatabase answer alike: a value is the exit status to stop with, and nothing means
 * go on. Prompts, warnings and errors go to standard error, which keeps standard output for a
 * verb's results and help.
 */
#include "VerbOptions.h"

#include "agent/MenuStore.h"

#include <sodium.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <termios.h>
#include <unistd.h>

VerbOptions parseVerbOptions(const std::vector<std::string>& args, const std::set<std::string>& valued,
                             const std::set<std::string>& flags, std::size_t maxPositional)
{
    // The first error ends the parse, but --help does not. "--help --bogus" thus sets both help
    // and error, while "--bogus --help" stops before it sees the help.
    VerbOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (valued.count(a)) {
            if (i + 1 >= args.size()) {
                o.error = a + " needs a value";
                return o;
            }
            // The next argument is taken whatever it looks like, so "--db --icons" makes "--icons"
            // the file name. When an option is repeated, the last value wins.
            o.values[a] = args[++i];
        } else if (flags.count(a)) {
            o.flags.insert(a);
        } else if (a.starts_with("-") && a != "-") { // "-" alone names standard input
            o.error = "unknown option " + a;
            return o;
        } else if (o.positional.size() < maxPositional) {
            o.positional.push_back(a);
        } else {
            o.error = "unexpected argument " + a;
            return o;
        }
    }
    return o;
}

std::optional<int> settledByOptions(const VerbOptions& options, const std::string& verb, const char* help)
{
    // Tested before the error, so a request for help is met even when a later argument is wrong.
    if (options.help) {
        std::cout << help;
        return 0;
    }
    std::string problem = options.error;
    if (problem.empty() && options.value("--db").empty())
        problem = "--db FILE is required";
    if (problem.empty())
        return std::nullopt;
    return usageError(verb, problem);
}

int usageError(const std::string& verb, const std::string& message)
{
    std::cerr << "treewright-host " << verb << ": " << message << '\n';
    return 2;
}

namespace {

// What the file is when it is not a menu database; nothing when it is one.
std::optional<std::string> notAMenuDatabase(const std::string& path)
{
    std::error_code ec;
    // SQLite opens an empty file as a valid empty database, so this case needs its own test. If
    // the size cannot be read, ec is set and the open below gets to report the reason.
    if (std::filesystem::file_size(path, ec) == 0 && !ec)
        return path + " is an empty file";
    sqlite3* db = nullptr;
    // Read-only and immutable, so that looking leaves no -wal or -shm file behind: the
    // header and the table list are all it reads.
    std::string uri = "file:";
    // These three characters have a meaning of their own in a URI: an unescaped "#" or "?" would
    // end the path early. "menu#1.db" is passed as "menu%231.db".
    for (const char c : std::filesystem::absolute(path).string()) {
        if (c == '%' || c == '?' || c == '#')
            uri += c == '%' ? "%25" : c == '?' ? "%3f" : "%23";
        else
            uri += c;
    }
    uri += "?mode=ro&immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        // A failed open usually still yields a handle, which has to be closed; it is null when
        // SQLite could not allocate one. The message is copied first because it belongs to the
        // handle.
        const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return "cannot open " + path + ": " + message;
    }
    sqlite3_busy_timeout(db, 5000);
    std::optional<std::string> why;
    sqlite3_stmt* s = nullptr;
    // SQLite reads the file lazily, so a file that is no database at all may pass the open and
    // fail only here. The query gives one row: the application id, and 1 or 0 for a table named
    // pages.
    if (sqlite3_prepare_v2(db,
                           "SELECT (SELECT application_id FROM pragma_application_id), "
                           "EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'pages')",
                           -1, &s, nullptr) != SQLITE_OK ||
        sqlite3_step(s) != SQLITE_ROW) {
        why = path + ": " + sqlite3_errmsg(db);
    } else if (sqlite3_column_int(s, 0) != agent::MenuDatabaseId) {
        // The id alone decides; the table only selects the wording.
        why = sqlite3_column_int(s, 1) ? path + " is a SQLite file of another program"
                                       : path + " is a SQLite file with no table pages";
    }
    // The statement goes first, since sqlite3_close refuses a connection with unfinalized
    // statements. Finalizing null, after a failed prepare, does nothing.
    sqlite3_finalize(s);
    sqlite3_close(db);
    return why;
}

} // namespace

std::optional<int> refusedAsNoMenuDatabase(const std::string& databasePath, const std::string& verb)
{
    if (!std::filesystem::exists(databasePath))
        return std::nullopt;
    const auto why = notAMenuDatabase(databasePath);
    if (!why)
        return std::nullopt;
    std::cerr << "treewright-host " << verb << ": not a menu database: " << *why << '\n';
    return 2;
}

bool readLine(const std::string& prompt, std::string& out)
{
    if (isatty(STDIN_FILENO))
        std::cerr << prompt << std::flush;
    if (!std::getline(std::cin, out))
        return false;
    // getline drops only the "\n", so a line ending in "\r\n" would keep its "\r" as part of the
    // text.
    if (!out.empty() && out.back() == '\r')
        out.pop_back();
    return true;
}

namespace {
bool readSecretLine(const std::string& prompt, std::string& out)
{
    const bool tty = isatty(STDIN_FILENO);
    termios saved{};
    if (tty) {
        std::cerr << prompt << std::flush;
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards input typed but not yet read, so what was typed before echo went
        // off is not taken as the password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool ok = static_cast<bool>(std::getline(std::cin, out));
    if (tty) {
        // Restored whether or not the read succeeded, or the shell would be left without echo. The
        // newline stands in for the Enter that was not echoed.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::cerr << '\n';
    }
    if (ok && !out.empty() && out.back() == '\r')
        out.pop_back();
    return ok;
}
} // namespace

bool readPassword(const std::string& prompt, bool confirm, std::string& out, std::string& error)
{
    if (!readSecretLine(prompt, out)) {
        error = "no password given";
        return false;
    }
    if (out.empty()) {
        error = "the password must not be empty";
        return false;
    }
    if (confirm && isatty(STDIN_FILENO)) {
        std::string again;
        // Input that ends at the second prompt counts as a difference. The copy is wiped before
        // the outcome is acted on.
        const bool same = readSecretLine("Again: ", again) && again == out;
        sodium_memzero(again.data(), again.size());
        if (!same) {
            sodium_memzero(out.data(), out.size());
            error = "the passwords differ";
            return false;
        }
    }
    return true;
}

void warnIfReadableByOthers(const std::string& databasePath, const std::string& verb)
{
    struct stat st
    {
    };
    // One permission bit for group or others is enough: mode 0640 leaves 040 and warns, 0600
    // leaves 0 and is silent. A failed stat is silent too.
    if (::stat(databasePath.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        std::cerr << "treewright-host " << verb << ": WARNING: " << databasePath
                  << " holds the password hashes and other users may read it (chmod 600 " << databasePath << ")\n";
}
