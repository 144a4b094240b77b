/*
 * Runs the command-line verbs that talk to a running server: listing or ending its sessions,
 * releasing the editing lock and forgetting failed logins. Each verb parses its options, lets
 * settledByOptions deal with help and bad usage, and turns its words into a one-line request. One
 * shared function then connects to the control socket that belongs to the database, sends the
 * line, reads until the server closes, and splits the outcome: the answer goes to standard output,
 * a refusal or failure to standard error. The database itself is never opened here; its path only
 * leads to the socket.
 */
#include "ControlSocket.h"
#include "VerbOptions.h"
#include "Verbs.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace {

const char* const SessionsHelp = R"(Usage: treewright-host sessions --db FILE [end ID]

Lists the sessions of the server that serves FILE, one a line: the session's
number, its account, its address and port, since when it is logged in (UTC),
and whether it holds the editing lock. With "end ID" ends that session: its
editor is told "Session shutdown" and the lock it held is given back.
  --db FILE   the database the running server serves (required)
  --help      this text
The verb reaches the server through its control socket beside the database
(FILE.control), which only the user that runs the server may use; run it as
that user (runuser -u treewright-host -- treewright-host sessions ...).
)";

const char* const LockHelp = R"(Usage: treewright-host lock release --db FILE

Takes the editing lock from whichever session holds it, for a lock held by an
editor that no longer edits. That editor's next change is refused until it
takes the lock again. Through the control socket, as for sessions.
  --db FILE   the database the running server serves (required)
  --help      this text
)";

const char* const LoginHelp = R"(Usage: treewright-host login unlock --db FILE ADDRESS|ACCOUNT

Forgets the failed logins counted against an address (all its names) or an
account (from every address), so a locked-out one may log in again at once.
Through the control socket, as for sessions.
  --db FILE   the database the running server serves (required)
  --help      this text
)";

// Returns the exit status 1, so that a caller can report and leave in one statement.
int fail(const std::string& verb, const std::string& message)
{
    std::cerr << "treewright-host " << verb << ": " << message << '\n';
    return 1;
}

// Sends one request to the control socket of db's server; its answer's lines
// after "ok" on standard output, a refusal on standard error.
int ask(const std::string& verb, const std::string& db, const std::string& request)
{
    const std::string path = ControlSocket::pathFor(db);
    sockaddr_un address{};
    // A path as long as sun_path is refused too, because its last byte has to stay for the
    // terminating NUL. With 108 bytes there, 107 characters is the longest path that passes.
    if (path.size() >= sizeof address.sun_path)
        return fail(verb, "the path " + path + " is too long for a local socket");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(verb, std::string("cannot make a socket: ") + std::strerror(errno));
    address.sun_family = AF_UNIX;
    // copy() writes no terminator; the NUL after the path is there because address was zeroed when
    // declared.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Kept before close(), which may overwrite errno.
        const int error = errno;
        ::close(fd);
        // ENOENT means there is no socket file; ECONNREFUSED means the file is there but nobody
        // listens on it, as after a server that died. Both come to the same for the user.
        if (error == ENOENT || error == ECONNREFUSED)
            return fail(verb, "no server is serving " + db + " (no control socket at " + path + ")");
        if (error == EACCES)
            return fail(verb, "cannot use " + path + ": permission denied; run as the user that runs the server");
        return fail(verb, "cannot reach " + path + ": " + std::strerror(error));
    }
    const std::string line = request + '\n';
    // Without MSG_NOSIGNAL a server that has already closed would end this process by SIGPIPE
    // before it could report anything. A send of fewer bytes than the line counts as a failure,
    // since half a request is of no use.
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        ::close(fd);
        return fail(verb, "the server closed its control socket");
    }
    std::string reply;
    char buffer[4096];
    for (;;) {
        // The answer carries no length: the server's close marks its end. A read error ends the
        // loop as well, and what came until then is judged below.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        reply.append(buffer, static_cast<std::size_t>(n));
        // Bounds the memory an answer can take at 16 MiB, plus at most one buffer, as the test
        // follows the append.
        if (reply.size() > (1 << 24))
            break;
    }
    ::close(fd);
    if (reply.starts_with("ok\n")) {
        // TAB-separated fields; a terminal reads two blanks better.
        std::string body;
        for (const char c : reply.substr(3))
            body += c == '\t' ? std::string("  ") : std::string(1, c);
        std::string out;
        // Goes line by line to strip the blanks that empty last fields leave behind: "7, TAB, ann,
        // TAB" became "7  ann  " above and is printed as "7  ann". A last line without a newline
        // gets one.
        for (std::size_t start = 0; start < body.size();) {
            const std::size_t end = body.find('\n', start);
            std::string line = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            out += line + '\n';
            start = end == std::string::npos ? body.size() : end + 1;
        }
        // Said on standard error, so that a script reading standard output gets an empty list and
        // not a sentence.
        if (out.empty() && request == "sessions")
            std::cerr << "No sessions are open.\n";
        std::cout << out << std::flush;
        return 0;
    }
    // The 9 is the length of "refused: ". Only the first line of the reason is shown; a reply with
    // neither prefix, an empty one included, is reported as no answer.
    const std::string why = reply.starts_with("refused: ") ? reply.substr(9) : "no answer from the server";
    return fail(verb, why.substr(0, why.find('\n')));
}

} // namespace

int runSessions(const std::vector<std::string>& args)
{
    // The 2 admits "end" and its ID as words beside the options.
    const VerbOptions o = parseVerbOptions(args, {"--db"}, {}, 2);
    if (const auto status = settledByOptions(o, "sessions", SessionsHelp))
        return *status;
    if (o.positional.empty())
        return ask("sessions", o.value("--db"), "sessions");
    if (o.positional.size() == 2 && o.positional[0] == "end")
        return ask("sessions", o.value("--db"), "end " + o.positional[1]);
    return fail("sessions", "give nothing to list, or: end ID");
}

int runLock(const std::vector<std::string>& args)
{
    const VerbOptions o = parseVerbOptions(args, {"--db"}, {}, 1);
    if (const auto status = settledByOptions(o, "lock", LockHelp))
        return *status;
    if (o.positional.size() != 1 || o.positional[0] != "release")
        return fail("lock", "the one action is: lock release --db FILE");
    return ask("lock", o.value("--db"), "lock release");
}

int runLogin(const std::vector<std::string>& args)
{
    const VerbOptions o = parseVerbOptions(args, {"--db"}, {}, 2);
    if (const auto status = settledByOptions(o, "login", LoginHelp))
        return *status;
    // The request is one line, so a line break within the name would end it early and leave the
    // rest as stray text.
    if (o.positional.size() != 2 || o.positional[0] != "unlock" || o.positional[1].empty() ||
        o.positional[1].find_first_of("\r\n") != std::string::npos)
        return fail("login", "the one action is: login unlock --db FILE ADDRESS|ACCOUNT");
    return ask("login", o.value("--db"), "unlock " + o.positional[1]);
}
