#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The host's server agent: the command set of the menu-editing host over its
// menu database. Standard library and SQLite only, so the embedded connector,
// the network server and the tests all run the same code.
//
// Thread-safe: reads run side by side, each on a read connection of its own;
// writes and the commands that change a session's state run one at a time.
namespace agent {

struct Finding;

// How a command reached the host; it decides the shape of the answer.
enum class Channel
{
    Text,   // swrtdpkv (command + payload) or sreadpkv: the reply is a text
    Record, // sreadpk: the reply is a record of `length` bytes, or a failure
    File,   // a file transfer from the host: "saf:VERB ARGS" (the "(f=...)" part removed)
    Upload, // a file transfer to the host: "saf:uploadicon", uploadName + payload = the file
    List,   // rgtdpk: a series of list replies
};

struct Request
{
    Channel channel = Channel::Text;
    std::string command;    // as received; a NUL in it is malformed
    std::string payload;    // Text: swrtdpkv's payload bytes (a text when length is -1); Upload: the file's bytes
    int length = 0;         // Text: swrtdpkv's length (-1 text, 0 none); Record: the buffer length
    std::string uploadName; // Upload: the file's name without directory
    // File: where a tree file goes part by part as it is made, for a caller that
    // writes it out; without one it comes whole in the reply.
    std::function<bool(std::string_view part)> fileSink = {};
};

struct Reply
{
    std::string text;              // Text and Upload: the reply text
    bool ok = false;               // Record and File: success
    std::string record;            // Record: exactly `length` bytes when ok
    std::string fileBytes;         // File: the file's content when ok
    std::int64_t fileTime = 0;     // File: the file's time stamp, Unix seconds UTC
    std::vector<std::string> list; // List: one entry per reply, in order
};

using SessionId = std::uint64_t;

// A branch of the tree: a page of a view and every page below it by selections.
struct Branch
{
    char view = 'C';
    std::string page;
    bool operator==(const Branch&) const = default;
};
// "C:FORUMS"
std::string branchText(const Branch& branch);

// What a session may change: the whole tree (no branches), or only its branches;
// and whether it may upload icons.
struct Scope
{
    std::vector<Branch> branches;
    bool icons = true;
    bool wholeTree() const { return branches.empty(); }
    bool operator==(const Scope&) const = default;
};

// The two kinds of application a module page can start ("sa:module", "sa:agent").
enum class ApplicationKind
{
    Module,
    Agent,
};

// A menu database that cannot be opened, is not a menu database, or is damaged.
struct AgentError
{
    std::string message;
};

class Agent
{
public:
    // Opens the menu database at path, creating it (with TOP in both views) when
    // missing. Throws AgentError with a message a user can act on.
    explicit Agent(const std::string& databasePath);
    // keepTreeFiles false: each download builds its tree file again, straight into
    // the caller's sink where there is one, holding none of it afterwards; for a
    // program with one session, where memory counts more than a repeated Refresh.
    Agent(const std::string& databasePath, bool keepTreeFiles);
    // For a program that only reads: the file is opened without write access and
    // left byte for byte as it was; a missing file or an older schema is refused,
    // and every command that writes fails.
    struct ReadOnly
    {
    };
    Agent(const std::string& databasePath, ReadOnly);
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // A session belongs to one user; the user's settings and the editing lock are
    // kept per session. Closing a session gives its lock back.
    SessionId openSession(const std::string& user);
    void closeSession(SessionId session);
    // A new session may change the whole tree; a scoped one only its branches.
    void setScope(SessionId session, Scope scope);
    // The branches of every account, for whether an orphan may be adopted into a
    // branch: not while one of them lies in the orphan's tree.
    void setAllBranches(std::function<std::vector<Branch>()> allBranches);

    Reply handle(SessionId session, const Request& request);

    // The host system's short name (a valid short file name) and a title.
    std::string systemName() const;
    std::string systemTitle() const;
    int sessionCount() const;
    bool lockHeld() const;
    // A session that holds the editing lock, if any (the first of them).
    std::optional<SessionId> lockHolder() const;
    // Every session that holds the lock: a whole-tree one alone, or scoped ones
    // whose branches do not overlap.
    std::vector<SessionId> lockHolders() const;
    bool holdsLock(SessionId session) const;
    // Takes the editing lock from every session that holds it (an administrator
    // freeing a stuck lock); false when none did.
    bool releaseLock();
    // Reads the whole file for damage; the problems found, none when it is sound.
    std::vector<std::string> damage();
    // The tree check of "sa:checktree", each finding handed to take as it is made,
    // in the report's order, none held; progress hears pages done of all. Returns
    // the number of pages.
    std::size_t check(const std::function<void(const Finding&)>& take,
                      const std::function<void(std::int64_t done, std::int64_t total)>& progress);

    // The whole database as one JSON document (host texts as UTF-8, icons in base64).
    std::string exportJson() const;
    // The same document handed to write in parts as it is read, never whole;
    // progress hears the rows (pages, then selections) done of all. What write
    // throws ends the export and comes out of it.
    void exportJson(const std::function<void(std::string_view part)>& write,
                    const std::function<void(std::int64_t done, std::int64_t total)>& progress) const;
    // Adds an application to the lists the host sends; a name is 1 to 25 printable
    // characters. Throws AgentError.
    void addApplication(ApplicationKind kind, const std::string& name);
    // Called after every acknowledged change with its notice (docs/protocol.md,
    // "Change notices"), on the thread that made it and while the agent is held:
    // the listener must only hand the text on.
    void setChangeListener(std::function<void(const std::string& notice)> listener);
    // How many changes the file has seen.
    std::int64_t changeNumber();
    // Looks whether another process committed to the file since the last look;
    // when its change number moved, the listener hears a notice asking for the
    // whole tree. Never waits: while a command runs it looks another time.
    void followOtherProcesses();

    // Drops every change the history keeps, so that what a seeding wrote is not
    // offered for undo; the next change is number 1. Throws AgentError.
    void forgetHistory();

private:
    struct Impl;
    void open(const std::function<std::unique_ptr<Impl>()>& make, const std::string& databasePath);
    std::unique_ptr<Impl> d;
};

} // namespace agent
