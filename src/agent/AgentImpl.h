#pragma once

#include "agent/Agent.h"
#include "agent/AgentCheck.h"
#include "agent/AgentScope.h"
#include "agent/AncestorIndex.h"
#include "agent/ChangeNotice.h"
#include "agent/History.h"
#include "agent/MenuStore.h"
#include "agent/Readers.h"
#include "agent/SharedPages.h"
#include "agent/TreeFile.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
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
    Impl(const std::string& path, bool keepTreeFiles);
    explicit Impl(const std::string& path, Agent::ReadOnly);
    // The writer keeps the readers' shared pages exact; a reader that finds them
    // out of date after another process's commit has the writer look again.
    void shareWithReaders();

    // Guards the lock and the writer connection: every write and every command
    // that changes a session's state runs under it. Reads take a connection of
    // their own instead and never wait for it.
    mutable std::mutex mutex;
    MenuStore store;
    std::string systemName; // set once, when the file is opened
    std::string systemTitle;
    // Guards the map itself, apart from mutex, so that a read looks up its session
    // while a write commits. A session leaves it only under both.
    mutable std::shared_mutex sessionsMutex;
    std::map<SessionId, Session> sessions;
    // The session's entry, or null; under sessionsMutex, shared.
    Session* findSession(SessionId id);
    SessionId nextSession = 1;
    // The sessions that hold the editing lock: one whole-tree session, or scoped
    // ones whose branches do not overlap.
    std::set<SessionId> lockHolders;
    History history{store};
    bool writable = true; // false for an agent that only reads the file
    // Moves the history entries waiting in page rows into the table, in a write
    // of its own; without wait, not while another process holds the file's
    // write lock.
    void flushHistory(bool wait);
    AncestorIndex ancestors;
    // Whose command is being handled, and what it is, for the history.
    std::string currentUser;
    std::string currentCommand;
    std::int64_t undoing = 0;
    const Scope* currentScope = nullptr;
    ScopeWatch scopeWatch{store};
    std::function<std::vector<Branch>()> allBranches;
    // What the write under way did to the tree, and who hears of each change.
    ChangeNotes notes;
    std::function<void(const std::string&)> changeListener;
    std::int64_t knownChangeNumber = -1;
    std::int64_t knownDataVersion = -1;
    // After the writer, so that they close before it and it is the last to leave the file.
    SharedPages pages;
    ReaderPool readers;
    TreeFiles trees;

    Reply dispatch(SessionId id, Session& session, const Request& request);
    // A request that only reads, on a read connection.
    static Reply dispatchRead(MenuStore& reader, TreeFiles& trees, const std::string& user, const Request& request);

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
        notes = {};
        try {
            // Inside the transaction: its read of the bound costs no transaction
            // of its own, and no other session's write can come between.
            history.prepare(user, command);
            if (scope)
                scopeWatch.begin();
            std::string ack = body();
            if (scope)
                scopeWatch.check(*scope, allBranches);
            // Only pages and selections count: a stored setting or icon is no change
            // to the menu.
            const bool counts = notes.view != 0 || undoes != 0;
            notes.whole = notes.whole || undoes != 0;
            const std::int64_t number = history.record(user, command, undoes, counts);
            std::string notice = counts ? noticeText(store, notes, number) : std::string();
            store.commitWrite();
            history.committed();
            if (const auto* rows = history.changedRows())
                ancestors.follow(*rows);
            else
                ancestors.forget();
            if (counts) {
                knownChangeNumber = number;
                if (changeListener)
                    changeListener(notice);
            }
            return ack;
        } catch (...) {
            history.discard();
            store.rollbackWrite();
            throw;
        }
    }
    void requireLock(SessionId id);
    // The holder whose lock keeps session id out, if any.
    std::optional<SessionId> lockInTheWay(SessionId id);
    // Why session id may not take the lock (writing: nor write) while holder has it:
    // "Menu editing is locked by ann", "Menu editing of C:FORUMS is locked by ...".
    std::string lockRefusal(SessionId id, SessionId holder, bool writing);

    // Lock.
    std::string lock(SessionId id);
    std::string unlock(SessionId id);

    // Pages.
    static std::string getPage(MenuStore& s, const Command& c, const Request& r);
    std::string setPage(SessionId id, const Command& c, const Request& r);
    std::string createPage(SessionId id, const Command& c, const Request& r);
    std::string deletePage(SessionId id, const Command& c, const Request& r);
    std::string renamePage(SessionId id, const Command& c, const Request& r);
    std::string changeType(SessionId id, const Command& c, const Request& r);
    StoredPage existingPage(const std::string& args) { return existingPage(store, args); }
    static StoredPage existingPage(MenuStore& s, const std::string& args);
    // Notes that the page's selections (and with withParent, the one leading to
    // it) are about to go.
    void noteLinksGoing(const StoredPage& page, bool withParent);

    // Selections.
    static std::string getLinks(MenuStore& s, const Command& c, const Request& r);
    std::string swapSel(SessionId id, const Command& c, const Request& r);
    std::string setSelection(SessionId id, const Command& c, const Request& r);
    std::string checkPage(const Command& c, const Request& r);
    std::string spawnPage(SessionId id, const Command& c, const Request& r);
    void linkTo(const StoredPage& owner, int number, const StoredPage& dest, SelectionRecord record);

    // History.
    std::string historyText(const Command& c, const Request& r);
    std::string undo(SessionId id, const Command& c, const Request& r);

    // Tree file.
    static Reply buildTree(TreeFiles& trees, const Command& c, const Request& r);

    // Tree check: the entries of "sa:checktree".
    std::vector<std::string> checkTree();
    std::size_t checkTree(const CheckSink& take, const CheckProgress& progress);

    // Applications, icons, settings.
    static std::vector<std::string> listApplications(MenuStore& s, const Command& c, const Request& r);
    std::string iconBatch(Session& session, const Command& c, bool start);
    static std::string iconTime(MenuStore& s, const Command& c, const Request& r);
    static Reply getIcon(MenuStore& s, const Command& c);
    std::string uploadIcon(const Request& r);
    Reply placementSetting(const Session& session, std::string_view key, const Request& r);
    static Reply readPlacement(MenuStore& s, const std::string& user, std::string_view key, const Request& r);
    Reply fileDialogSetting(const Session& session, std::string_view key, const Request& r);
    static Reply readDirectory(MenuStore& s, const std::string& user, std::string_view key);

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
