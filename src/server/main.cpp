#include "Verbs.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <unistd.h>

namespace {

struct Verb
{
    const char* name;
    int (*run)(const std::vector<std::string>&);
    const char* summary;
};

constexpr Verb Verbs[] = {
    {"init", runInit, "create a menu database (and its first account)"},
    {"export", runExport, "write the menu database as JSON on standard output"},
    {"import", runImport, "read what export wrote into a new database, or replace a menu"},
    {"check", runCheck, "list what in the menu tree would trouble its users"},
    {"reach", runReach, "list the pages a caller with given keys can reach"},
    {"backup", runBackup, "copy the live database, accounts and history included"},
    {"restore", runRestore, "put a copy that backup made back"},
    {"history", runHistory, "list the changes the host keeps, newest first"},
    {"undo", runUndo, "put back one change of the history"},
    {"serve", runServe, "serve the menu database to editors over TCP/TLS"},
    {"user", runUser, "add, change, remove or list login accounts"},
    {"sessions", runSessions, "list the running server's sessions, or end one"},
    {"lock", runLock, "take back the editing lock from the session that holds it"},
    {"login", runLogin, "let a locked-out address or account log in again"},
};

int usage(std::ostream& out, int status)
{
    out << "Usage: treewright-host VERB [options]   (VERB --help, or help VERB, for its options)\n"
           "       treewright-host --version\n\n";
    std::size_t width = 0;
    for (const Verb& v : Verbs)
        width = std::max(width, std::strlen(v.name));
    for (const Verb& v : Verbs)
        out << "  " << v.name << std::string(width + 2 - std::strlen(v.name), ' ') << v.summary << '\n';
    return status;
}

// A verb whose output did not all get out (a full disk, a closed pipe) has failed,
// whatever it says: a backup cut short must not look whole.
int checkedOutput(const std::string& verb, int status)
{
    std::cout.flush();
    if (std::cout && std::fflush(stdout) == 0 && !std::ferror(stdout))
        return status;
    // The failed write's errno is long gone: one more byte finds the reason again.
    const int code = ::write(STDOUT_FILENO, "\n", 1) < 0 ? errno : 0;
    std::cerr << "treewright-host " << verb << ": cannot write the output"
              << (code ? std::string(": ") + std::strerror(code) : std::string()) << '\n';
    // check keeps 1 for its findings.
    return verb == "check" ? 2 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // The plain Unix event dispatcher: the server needs nothing of glib's, and each
    // request's wake-up is cheaper without it.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return usage(std::cerr, 2);
    const std::string verb = argv[1];
    if (verb == "--help" || verb == "-h")
        return usage(std::cout, 0);
    if (verb == "--version" || verb == "version") {
        std::cout << "treewright-host " TREEWRIGHT_VERSION "\n";
        return checkedOutput(verb, 0);
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    if (verb == "help") {
        if (args.empty())
            return checkedOutput(verb, usage(std::cout, 0));
        // "help VERB" is "VERB --help".
        for (const Verb& v : Verbs)
            if (args[0] == v.name)
                return checkedOutput(args[0], v.run({"--help"}));
        std::cerr << "treewright-host: unknown verb " << args[0] << "\n";
        return usage(std::cerr, 2);
    }
    for (const Verb& v : Verbs)
        if (verb == v.name)
            return checkedOutput(verb, v.run(args));
    std::cerr << "treewright-host: unknown verb " << verb << "\n";
    return usage(std::cerr, 2);
}
