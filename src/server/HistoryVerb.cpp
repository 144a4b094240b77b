/*
 * Lists, trims and reverts the changes a menu database keeps, working on the file directly and not
 * through a running server. Listing and undoing open an agent, start a session under an account
 * name and send it the text commands an editor's session could send, then judge success by the
 * wording of the reply. Setting how many changes to keep goes past the agent to the store, in one
 * write transaction. Arguments are checked before the database is opened, and a missing file is
 * refused so that none is created.
 */
#include "PasswordHash.h"
#include "VerbOptions.h"
#include "Verbs.h"

#include "agent/Agent.h"
#include "agent/History.h"
#include "agent/MenuStore.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iostream>

namespace {

const char* const HistoryHelp =
    R"(Usage: treewright-host history --db FILE [--page VIEW:NAME] [--user NAME] [--limit N] [--keep N]

Lists the changes the host keeps, newest first, one line each: the change's
number, its time (UTC), the account, the command and the pages it changed.
  --db FILE          the menu database (required)
  --page VIEW:NAME   only the changes of this page, e.g. C:FORUMS
  --user NAME        only the changes made by this account
  --limit N          at most N changes (default 50)
  --keep N           keep the last N changes from now on (default 10000; 0 keeps
                     none), dropping the older ones at once, instead of listing
  --help             this text
)";

const char* const UndoHelp = R"(Usage: treewright-host undo --db FILE [--user NAME] ID

Puts back change ID (see: treewright-host history) as the pages were before it,
and keeps the undo as a change of its own. Refused, naming the change in the way,
when a later change touched the same pages: undo that one first.
  --db FILE   the menu database (required)
  --user NAME the account the history records the undo under (default: the
              login name of the user running the command)
  --help      this text
A running server of this database serves the change at once, but it does not ask
for the editing lock or tell its editors: with editors at work, undo from the
editor's History window instead.
)";

int fail(const std::string& verb, const std::string& message)
{
    std::cerr << "treewright-host " << verb << ": " << message << '\n';
    return 1;
}

// Reads the whole text as a decimal number from low to high, both included. Empty text, a leading
// plus or blank, trailing characters and overflow all give nothing: "50" passes, "50x" and "+50"
// do not.
std::optional<long long> number(const std::string& text, long long low, long long high)
{
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// The command line's account: the one the embedded host uses too.
std::string loginName()
{
    // The effective user comes first, so under sudo or runuser it is the user switched to. USER
    // counts only when the password database has no entry, and the fixed name only when both fail.
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name && *entry->pw_name)
        return entry->pw_name;
    if (const char* user = std::getenv("USER"); user && *user)
        return user;
    return "sysop";
}

// Text replies hold TAB-separated fields; a terminal reads two blanks better.
std::string columns(std::string text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\t')
            out += "  ";
        else
            out += c;
    }
    return out;
}

// The lines of a listing whose account (the third field) is user, at most limit.
std::string changesBy(const std::string& listing, const std::string& user, long long limit)
{
    std::string out;
    long long kept = 0;
    for (std::size_t at = 0; at < listing.size() && kept < limit;) {
        // find() gives npos for a last line without a newline; min() turns that into the end of
        // the text, and at then moves past it, which ends the loop.
        const std::size_t end = std::min(listing.find('\n', at), listing.size());
        const std::string_view line = std::string_view(listing).substr(at, end - at);
        const std::size_t first = line.find('\t');
        // A missing TAB is passed on as npos, so a line with fewer than three TABs never matches.
        const std::size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
        const std::size_t third = second == std::string_view::npos ? second : line.find('\t', second + 1);
        // The field lies between the second and third TAB. In "12, TAB, time, TAB, ann, TAB,
        // command" that is "ann", compared whole and with case, so "an" does not match.
        if (third != std::string_view::npos && line.substr(second + 1, third - second - 1) == user) {
            out.append(line);
            out += '\n';
            ++kept;
        }
        at = end + 1;
    }
    return out;
}

// Sends one command on the text channel, as a typed one would go. Callers read the reply's text,
// since a refused command comes back as text too and not as an exception.
agent::Reply ask(agent::Agent& agent, agent::SessionId session, const std::string& command)
{
    return agent.handle(session, agent::Request{agent::Channel::Text, command, std::string(2, '\0'), 0, {}});
}

bool missing(const std::string& db, const std::string& verb)
{
    // Opening a missing file would create an empty database.
    if (std::filesystem::exists(db))
        return false;
    fail(verb, "no menu database at " + db);
    return true;
}

// Sets the limit and drops the older changes in one write transaction, so a failure on the way
// leaves both the old limit and the old changes.
int keep(const std::string& db, const std::string& text)
{
    const auto n = number(text, 0, 100'000'000);
    if (!n)
        return usageError("history", "--keep takes a number from 0 to 100000000");
    try {
        agent::MenuStore store(db);
        agent::History history(store);
        store.beginWrite();
        try {
            history.setLimit(*n);
            store.commitWrite();
        } catch (...) {
            // Rolled back before the error goes on to the outer handler, which only turns it into
            // a message and status 1.
            store.rollbackWrite();
            throw;
        }
    } catch (const std::exception& e) {
        return fail("history", std::string("cannot open the menu database ") + db + ": " + e.what());
    }
    std::cerr << "The history of " << db << " keeps the last " << *n << " changes.\n";
    return 0;
}

} // namespace

int runHistory(const std::vector<std::string>& args)
{
    const VerbOptions o = parseVerbOptions(args, {"--db", "--page", "--user", "--limit", "--keep"}, {});
    if (const auto status = settledByOptions(o, "history", HistoryHelp))
        return *status;
    const std::string db = o.value("--db");
    if (const auto refused = refusedAsNoMenuDatabase(db, "history"))
        return *refused;
    if (missing(db, "history"))
        return 1;
    // Tested by presence and not by value, so that an empty value still reaches keep() and is
    // refused there as no number.
    if (o.values.count("--keep")) {
        if (o.values.count("--page") || o.values.count("--limit") || o.values.count("--user"))
            return usageError("history", "--keep does not list: give it without --page, --user and --limit");
        return keep(db, o.value("--keep"));
    }
    std::string command = "sa:history";
    long long limit = 50;
    if (o.values.count("--limit")) {
        const auto n = number(o.value("--limit"), 1, 1'000'000);
        if (!n)
            return usageError("history", "--limit takes a number from 1 to 1000000");
        limit = *n;
    }
    const bool byUser = o.values.count("--user") > 0;
    const std::string user = o.value("--user");
    // An empty name is refused here, as it would otherwise list nothing and look like an account
    // without changes.
    if (byUser && user.empty())
        return usageError("history", "--user takes an account name");
    // By account, every change kept is looked at; the limit counts the account's.
    command += " " + std::to_string(byUser ? 1'000'000 : limit);
    if (o.values.count("--page")) {
        const std::string page = o.value("--page");
        // Asks for one letter, a colon and at least one character of name. The command wants them
        // joined: "C:FORUMS" goes out as "CFORUMS", so the whole command may read "sa:history 50
        // CFORUMS".
        if (page.size() < 3 || page[1] != ':')
            return usageError("history", "--page takes VIEW:NAME, e.g. C:FORUMS");
        command += " " + page.substr(0, 1) + page.substr(2);
    }
    try {
        agent::Agent agent(db, agent::Agent::ReadOnly{});
        const agent::SessionId session = agent.openSession(loginName());
        // With --user ann --limit 2 the agent is asked for up to 1000000 changes of all accounts,
        // and changesBy() stops at ann's second one. Asking for only 2 would miss hers behind
        // newer changes of others.
        const std::string reply = ask(agent, session, command).text;
        // Every line of a listing starts with its change's number.
        if (!reply.empty() && (reply[0] < '0' || reply[0] > '9'))
            return fail("history", reply);
        std::cout << columns(byUser ? changesBy(reply, user, limit) : reply) << std::flush;
    } catch (const agent::AgentError& e) {
        return fail("history", e.message);
    }
    return 0;
}

int runUndo(const std::vector<std::string>& args)
{
    const VerbOptions o = parseVerbOptions(args, {"--db", "--user"}, {}, 1);
    if (const auto status = settledByOptions(o, "undo", UndoHelp))
        return *status;
    const std::string db = o.value("--db");
    if (const auto refused = refusedAsNoMenuDatabase(db, "undo"))
        return *refused;
    // The text goes into the command as it was typed; passing number() with a low end of 1 means
    // it holds digits only, so nothing else can slip into the command.
    if (o.positional.size() != 1 || !number(o.positional[0], 1, INT64_MAX))
        return usageError("undo", "give the number of the change to undo (see: treewright-host history)");
    const std::string user = o.value("--user", loginName());
    // Only a name given by option is checked; the login name is taken as the system has it.
    if (o.values.count("--user") && !isValidAccountName(user))
        return usageError("undo", "--user takes an account name: 1 to 32 of A-Z a-z 0-9 . _ -");
    if (missing(db, "undo"))
        return 1;
    try {
        agent::Agent agent(db);
        const agent::SessionId session = agent.openSession(user);
        // The undo is sent only with the editing lock granted to this session. Any other reply is
        // the reason it was not, and is shown as it came.
        const std::string locked = ask(agent, session, "sa:lock").text;
        if (locked != "Access granted")
            return fail("undo", locked);
        const std::string reply = ask(agent, session, "sa:undo " + o.positional[0]).text;
        // Given back before the reply is looked at, so that a refused undo releases the lock as
        // well.
        ask(agent, session, "sa:unlock");
        if (!reply.starts_with("Undone"))
            return fail("undo", reply);
        std::cerr << reply << ".\n";
    } catch (const agent::AgentError& e) {
        return fail("undo", e.message);
    }
    return 0;
}
