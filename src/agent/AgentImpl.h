#pragma once

#include "agent/Agent.h"
#include "agent/AgentScope.h"
#include "agent/History.h"
#include "agent/MenuStore.h"
#include "agent/TreeFile.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

// The agent's inner state and its command handlers, one file per group of
// commands. Every handler either returns its acknowledgement or throws Refusal;
// a refused write is rolled back whole.
namespace agent {

struct Refusal
{
    std::string text;
};

struct Session
{
    std::string user;
    std::string iconCursor; // the last icon name sent in this session's batches
    Scope scope;
};

// A command split into its verb and arguments.
struct Command
{
    std::string verb;
    std::string args;
    bool hasArgs = false;
};

struct Agent::Impl
{
    explicit Impl(const std::string& path) : store(path) {}

    mutable std::mutex mutex;
    MenuStore store;
    std::string systemName;
    std::string systemTitle;
    std::map<SessionId, Session> sessions;
    SessionId nextSession = 1;
    // The sessions that hold the editing lock: one whole-tree session, or scoped
    // ones whose branches do not overlap.
    std::set<SessionId> lockHolders;
    History history{store};
    // Whose command is being handled, and what it is, for the history.
    std::string currentUser;
    std::string currentCommand;
    std::int64_t undoing = 0;
    const Scope* currentScope = nullptr;
    ScopeWatch scopeWatch{store};
    std::function<std::vector<Branch>()> allBranches;

    Reply dispatch(SessionId id, Session& session, const Request& request);

    // While another process holds the file's write lock: lets the other sessions
    // in for a moment, then goes on waiting; throws when the session that waits
    // was closed meanwhile.
    void letOthersIn();

    // Runs one write command in its own transaction, which also keeps the
    // change in the history.
    template <typename F> std::string write(F&& body)
    {
        // Taken now: while this waits for another process, other sessions run.
        const std::string user = currentUser;
        const std::string command = currentCommand;
        const std::int64_t undoes = undoing;
        const std::optional<Scope> scope =
            currentScope && !currentScope->wholeTree() ? std::optional(*currentScope) : std::nullopt;
        store.beginWrite([this] { letOthersIn(); });
        try {
            // Inside the transaction: its read of the bound costs no transaction
            // of its own, and no other session's write can come between.
            history.prepare();
            if (scope)
                scopeWatch.begin();
            std::string ack = body();
            if (scope)
                scopeWatch.check(*scope, allBranches);
            history.record(user, command, undoes);
            store.commitWrite();
            return ack;
        } catch (...) {
            history.discard();
            store.rollbackWrite();
            throw;
        }
    }
    void requireLock(SessionId id);
    std::string holderName(SessionId holder) const;
    // The holder whose lock keeps session id out, if any.
    std::optional<SessionId> lockInTheWay(SessionId id);
    // "Menu editing is locked by ann", or "Menu editing of C:FORUMS is locked by ..."
    std::string lockedText(SessionId id, SessionId holder) const;

    // Lock.
    std::string lock(SessionId id);
    std::string unlock(SessionId id);

    // Pages.
    std::string getPage(const Command& c, const Request& r);
    std::string setPage(SessionId id, const Command& c, const Request& r);
    std::string createPage(SessionId id, const Command& c, const Request& r);
    std::string deletePage(SessionId id, const Command& c, const Request& r);
    std::string renamePage(SessionId id, const Command& c, const Request& r);
    std::string changeType(SessionId id, const Command& c, const Request& r);
    StoredPage existingPage(const std::string& args);

    // Selections.
    std::string getLinks(const Command& c, const Request& r);
    std::string swapSel(SessionId id, const Command& c, const Request& r);
    std::string setSelection(SessionId id, const Command& c, const Request& r);
    std::string checkPage(const Command& c, const Request& r);
    std::string spawnPage(SessionId id, const Command& c, const Request& r);
    void linkTo(const StoredPage& owner, int number, const StoredPage& dest, SelectionRecord record);

    // History.
    std::string historyText(const Command& c, const Request& r);
    std::string undo(SessionId id, const Command& c, const Request& r);

    // Tree file.
    bool buildTree(const Command& c, const TreeSink& sink);

    // Tree check: the entries of "sa:checktree".
    std::vector<std::string> checkTree();

    // Applications, icons, settings.
    std::vector<std::string> listApplications(const Command& c, const Request& r);
    std::string iconBatch(Session& session, const Command& c, bool start);
    std::string iconTime(const Command& c, const Request& r);
    Reply getIcon(const Command& c);
    std::string uploadIcon(const Request& r);
    Reply placementSetting(const Session& session, std::string_view key, const Request& r);
    Reply fileDialogSetting(const Session& session, std::string_view key, const Request& r);

    std::string exportJson();
};

// Argument and payload helpers shared by the handlers.
void requireNoArgs(const Command& c);
void requirePayload(const Request& r, int length);
std::string payloadText(const Request& r);
// A page name field of a record, NUL or blank filled; refused when text follows a NUL.
std::string nameFieldText(std::span<const char> field);
int payloadInt16(const Request& r);

} // namespace agent
