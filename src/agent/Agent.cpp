/*
 * Runs the commands editors send to the menu database and turns each failure into a reply. A
 * request enters through handle, which sorts it first: pure reads borrow a connection from the
 * reader pool and run side by side, while the rest take the one mutex and go through dispatch on
 * the writer's store. The session map has its own shared mutex; code that needs both takes mutex
 * first and sessionsMutex second. Handlers give up by throwing Refusal, which handle shapes to
 * suit the request's channel. History entries wait in memory and page rows until flushHistory
 * moves them, after a pause in the writes or at destruction.
 */
#include "agent/Agent.h"

#include "agent/AgentImpl.h"
#include "agent/Json.h"
#include "agent/Names.h"
#include "agent/Reach.h"
#include "records/Bytes.h"
#include "records/FieldText.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <stdexcept>
#include <thread>

namespace agent {

namespace {
constexpr std::string_view PlacementPrefix = "saul:HOSTCLI.R;";
constexpr std::string_view FileDialogPrefix = "(h=n)saul:FILEDLG.I;";
// Counted in bytes, prefix and arguments included; requireWellFormed accepts exactly 512 and
// refuses 513.
constexpr std::size_t MaxCommand = 512;
// How long the oldest state of waiting must last before followOtherProcesses flushes the history;
// the destructor does not wait for it.
constexpr auto HistoryIdle = std::chrono::seconds(1);

// Cuts at the first blank only, so further blanks stay in args for the handler. A trailing blank
// counts as arguments: "lock " gives the verb "lock", empty args and hasArgs set, which
// requireNoArgs then refuses.
Command splitCommand(std::string_view text)
{
    Command c;
    const auto blank = text.find(' ');
    if (blank == std::string_view::npos) {
        c.verb = std::string(text);
    } else {
        c.verb = std::string(text.substr(0, blank));
        c.args = std::string(text.substr(blank + 1));
        c.hasArgs = true;
    }
    return c;
}

// What a refusal looks like on each channel.
Reply refused(const Request& r, std::string text)
{
    // On the Record, List and File channels the explanation is dropped, and the reply goes back
    // with its default values.
    Reply reply;
    if (r.channel == Channel::Text || r.channel == Channel::Upload)
        reply.text = std::move(text);
    return reply;
}

Reply textReply(std::string text)
{
    // Leaves ok at its default, unlike recordReply: on the text channels the text itself is the
    // answer.
    Reply reply;
    reply.text = std::move(text);
    return reply;
}

Reply recordReply(std::string record)
{
    Reply reply;
    reply.ok = true;
    reply.record = std::move(record);
    return reply;
}

// Replies the editor takes as data (icon names, a directory) carry no explanation.
bool readsData(const Request& r)
{
    if (r.channel != Channel::Text)
        return false;
    // The same prefix serves for asking and for setting. Without a payload it asks for the
    // directory, so a refusal must be empty; with one it is a setting, and the refusal may explain
    // itself.
    if (r.command.starts_with(FileDialogPrefix))
        return r.length == 0;
    // The command is split with its "sa:" still on, so the verbs compared here carry the prefix,
    // unlike those in dispatch.
    const Command c = splitCommand(r.command);
    return c.verb == "sa:starticon" || c.verb == "sa:nexticon";
}

// The command as the history shows it: without "sa:" and the page names' fill.
std::string historyCommand(std::string_view text)
{
    if (text.starts_with("sa:"))
        text.remove_prefix(3);
    // Runs of blanks shrink to one, and leading ones vanish because out is still empty:
    // "sa:renamepage AB   CD  " becomes "renamepage AB CD".
    std::string out;
    for (const char ch : text) {
        if (ch != ' ' || (!out.empty() && out.back() != ' '))
            out += ch;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

void requireChannel(const Request& r, Channel channel)
{
    if (r.channel != channel)
        throw Refusal{"Command not available this way"};
}

// A request that changes neither the file nor its session's state, so that it
// can run on a read connection beside everything else.
bool onlyReads(const Request& r)
{
    // Runs before requireWellFormed, so it may only compare text. What it accepts must match
    // dispatchRead, which takes the last verb of a group for granted, and the refusals in
    // dispatch, which expect these verbs there only on a wrong channel. A new read command needs
    // all three places.
    const std::string_view text = r.command;
    if (text.starts_with(PlacementPrefix))
        return r.channel == Channel::Record;
    if (text.starts_with(FileDialogPrefix))
        return r.channel == Channel::Text && r.length == 0;
    if (text.starts_with("saf:")) {
        const Command c = splitCommand(text.substr(4));
        return r.channel == Channel::File && (c.verb == "buildtree" || c.verb == "geticon");
    }
    if (!text.starts_with("sa:"))
        return false;
    const Command c = splitCommand(text.substr(3));
    if (r.channel == Channel::Record)
        return c.verb == "getpage" || c.verb == "getlinks" || c.verb == "icontime";
    if (r.channel == Channel::List)
        return c.verb == "agent" || c.verb == "module";
    return false;
}

void requireWellFormed(const std::string& text)
{
    if (text.size() > MaxCommand || !isPrintableLatin1(text))
        throw Refusal{"Malformed command"};
}

// As many readers as the machine runs threads: more would only queue in SQLite.
std::size_t readerCount()
{
    // hardware_concurrency may return 0 when the number is unknown; the clamp then gives 2
    // readers. 8 threads give 8, and 64 give 16.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 16);
}

// Room for every page of the file and a quarter more, filled only as pages are read.
std::size_t sharedCapacity(MenuStore& store)
{
    // The highest id stands in for the number of pages, so gaps in the ids only make the cache
    // roomier.
    auto s = store.db().prepare("SELECT max(id) FROM pages");
    const std::int64_t pages = s->step() ? s->integer(0) : 0;
    // A negative value is raised to 0 before the cast, which would otherwise make it huge. The
    // division comes first: 1003 pages give 250 * 5 = 1250, before the clamp to the two limits.
    return std::clamp<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(pages, 0)) / 4 * 5,
                                   MenuStore::DefaultCachedPages, SharedPages::MaxCapacity);
}
} // namespace

// sharedCapacity queries the store while pages is being built, and readers is handed pages.
// Members are built in the order the class declares them, not the order written here, so Impl must
// declare store, pages and readers in that order.
Agent::Impl::Impl(const std::string& path, bool keepTreeFiles)
    : store(path), pages(sharedCapacity(store)), readers(path, readerCount(), pages), trees(path, keepTreeFiles)
{
    shareWithReaders();
}

Agent::Impl::Impl(const std::string& path, Agent::ReadOnly)
    : store(path, MenuStore::ReadOnlyFile{}), pages(sharedCapacity(store)),
      readers(path, readerCount(), pages, sql::Access::ReadOnly), trees(path, false, sql::Access::ReadOnly)
{
    // Keeps the destructor and followOtherProcesses from flushing history into a file opened for
    // reading only.
    writable = false;
    shareWithReaders();
}

void Agent::Impl::shareWithReaders()
{
    store.keepCurrent(pages);
    // The callback captures this, so the Impl must stay at its address; Agent holds it through a
    // unique_ptr. It runs on a reader's thread, hence the lock before it touches the writer's
    // store.
    pages.setRevalidate([this] {
        // Never waits: while a command holds the writer, the reader goes to the file.
        const std::unique_lock guard(mutex, std::try_to_lock);
        if (!guard.owns_lock())
            return false;
        store.vouchForShared();
        return true;
    });
    store.vouchForShared();
}

void requireNoArgs(const Command& c)
{
    if (c.hasArgs)
        throw Refusal{"Unexpected arguments"};
}

// A length of 0 demands no payload, a positive one demands exactly that many bytes, and -1 demands
// a request whose own length is -1, that is text whose size is not checked here.
void requirePayload(const Request& r, int length)
{
    if (length == 0) {
        // Without a payload the library still hands over its dummy bytes.
        if (r.length != 0)
            throw Refusal{"Unexpected data"};
        return;
    }
    if (r.length != length || (length > 0 && r.payload.size() != static_cast<std::size_t>(length)))
        throw Refusal{"Wrong data size"};
}

std::string payloadText(const Request& r)
{
    // Text is recognised by the length -1; a request with a counted size is refused.
    requirePayload(r, -1);
    // Cutting at the NUL would act on another text than the one sent.
    if (holdsTextAfterNul(r.payload))
        throw Refusal{"Malformed data"};
    // Without a NUL, find returns npos and substr keeps the whole payload; "abc" followed by NULs
    // gives "abc".
    return r.payload.substr(0, r.payload.find('\0'));
}

// The counterpart of payloadText for a name in a field of fixed width: text behind a NUL is
// refused rather than silently lost.
std::string nameFieldText(std::span<const char> field)
{
    if (holdsTextAfterNul(std::string_view(field.data(), field.size())))
        throw Refusal{"Malformed data"};
    return FieldTextOf(field);
}

int payloadInt16(const Request& r)
{
    // Must come before the read below, which takes two bytes without looking at the payload's
    // size.
    requirePayload(r, 2);
    return bytes::getI16(r.payload.data());
}

Agent::Agent(const std::string& databasePath) : Agent(databasePath, true) {}

Agent::Agent(const std::string& databasePath, bool keepTreeFiles)
{
    open([&] { return std::make_unique<Impl>(databasePath, keepTreeFiles); }, databasePath);
}

Agent::Agent(const std::string& databasePath, ReadOnly)
{
    open([&] { return std::make_unique<Impl>(databasePath, ReadOnly{}); }, databasePath);
}

// Takes a factory so that the constructors share one translation of errors: a failure while
// building the Impl or while reading the settings reaches the caller as AgentError with the path
// in it.
void Agent::open(const std::function<std::unique_ptr<Impl>()>& make, const std::string& databasePath)
{
    try {
        d = make();
        // Copied once while opening, so that systemName and systemTitle can answer without waiting
        // for mutex.
        d->systemName = d->store.setting("system.name");
        d->systemTitle = d->store.setting("system.title");
    } catch (const sql::Error& e) {
        throw AgentError{"Cannot open the menu database " + databasePath + ": " + e.what()};
    } catch (const std::runtime_error& e) {
        throw AgentError{"Cannot open the menu database " + databasePath + ": " + e.what()};
    }
}

Agent::~Agent()
{
    // The waiting history entries into the table, so that the next opening
    // finds none to look for; a crash leaves them safe in their page rows.
    if (!d || !d->writable)
        return;
    // flushHistory passes errors on, and an exception leaving a destructor would end the program,
    // so a failed flush is dropped here.
    try {
        std::lock_guard guard(d->mutex);
        d->flushHistory(true);
    } catch (const std::exception&) {
    }
}

// The caller holds mutex. With wait unset, a file locked by another process ends the attempt at
// once, and the entries keep waiting.
void Agent::Impl::flushHistory(bool wait)
{
    // A type local to this function, so the catch below cannot mistake a database error for a busy
    // file.
    struct Busy
    {
    };
    try {
        if (wait)
            store.beginWrite();
        else
            store.beginWrite([] { throw Busy{}; });
    } catch (const Busy&) {
        // Another process writes: the next look tries again.
        return;
    }
    try {
        // When flush reports false there is nothing to keep: history drops its half of the attempt
        // and the transaction is rolled back, so that the two stay in step.
        if (!history.flush()) {
            history.discard();
            store.rollbackWrite();
            return;
        }
        store.commitWrite();
        // Told only after the commit has succeeded; a commit that throws goes to the handler
        // below, where history discards the attempt instead.
        history.committed();
    } catch (...) {
        history.discard();
        store.rollbackWrite();
        throw;
    }
}

// Takes only sessionsMutex, so a login does not wait for a long command that holds mutex.
SessionId Agent::openSession(const std::string& user)
{
    std::unique_lock guard(d->sessionsMutex);
    const SessionId id = d->nextSession++;
    d->sessions.emplace(id, Session{user, {}, {}});
    return id;
}

void Agent::closeSession(SessionId session)
{
    // dispatch works on a reference into the session map while holding mutex, so the entry may not
    // be erased without it.
    std::lock_guard guard(d->mutex);
    {
        std::unique_lock map(d->sessionsMutex);
        const auto it = d->sessions.find(session);
        // currentScope points into the map entry and would dangle after the erase below.
        if (it != d->sessions.end() && d->currentScope == &it->second.scope)
            d->currentScope = nullptr;
        d->sessions.erase(session);
    }
    d->lockHolders.erase(session);
}

void Agent::setScope(SessionId session, Scope scope)
{
    std::lock_guard guard(d->mutex);
    {
        std::unique_lock map(d->sessionsMutex);
        Session* s = d->findSession(session);
        // The session may have closed in the meantime; its new scope is then simply dropped.
        if (!s)
            return;
        // Assigned in place, so a currentScope that points at this scope stays valid.
        s->scope = std::move(scope);
    }
    // A lock taken for the old scope may now reach another holder's branches.
    if (d->lockHolders.count(session) && d->lockInTheWay(session))
        d->lockHolders.erase(session);
}

void Agent::setAllBranches(std::function<std::vector<Branch>()> allBranches)
{
    std::lock_guard guard(d->mutex);
    d->allBranches = std::move(allBranches);
}

std::string Agent::systemName() const
{
    return d->systemName;
}

std::string Agent::systemTitle() const
{
    return d->systemTitle;
}

int Agent::sessionCount() const
{
    // A shared lock on the map alone, so counting does not wait for a running command.
    std::shared_lock guard(d->sessionsMutex);
    return static_cast<int>(d->sessions.size());
}

std::vector<std::string> Agent::damage()
{
    std::lock_guard guard(d->mutex);
    std::vector<std::string> problems;
    d->store.unmapped([&] { problems = d->store.fullCheck(); });
    return problems;
}

std::string Agent::exportJson() const
{
    std::lock_guard guard(d->mutex);
    return d->exportJson();
}

// mutex is held for the whole export and is not recursive, so neither callback may call a method
// of this Agent that locks it; that would deadlock.
void Agent::exportJson(const std::function<void(std::string_view part)>& write,
                       const std::function<void(std::int64_t done, std::int64_t total)>& progress) const
{
    std::lock_guard guard(d->mutex);
    json::exportDocument(d->store, write, progress);
}

void Agent::addApplication(ApplicationKind kind, const std::string& name)
{
    std::lock_guard guard(d->mutex);
    // Checked before the transaction starts: 1 to 25 bytes of printable Latin-1, so a bad name
    // never takes the write lock.
    if (name.empty() || name.size() > 25 || !isPrintableLatin1(name))
        throw AgentError{"Invalid application name"};
    try {
        d->store.beginWrite();
        d->store.addApplication(kind == ApplicationKind::Agent ? "agent" : "module", name);
        d->store.commitWrite();
    } catch (const sql::Error& e) {
        d->store.rollbackWrite();
        throw AgentError{std::string("Cannot store the application: ") + e.what()};
    }
}

void Agent::forgetHistory()
{
    std::lock_guard guard(d->mutex);
    try {
        d->store.beginWrite();
        d->history.clear();
        d->store.commitWrite();
    } catch (const sql::Error& e) {
        d->store.rollbackWrite();
        throw AgentError{std::string("Cannot clear the history: ") + e.what()};
    }
}

// The listener is called from followOtherProcesses with mutex held, so it must not call back into
// methods that lock it, such as changeNumber.
void Agent::setChangeListener(std::function<void(const std::string& notice)> listener)
{
    std::lock_guard guard(d->mutex);
    d->changeListener = std::move(listener);
}

std::int64_t Agent::changeNumber()
{
    std::lock_guard guard(d->mutex);
    // A negative number means not read yet; followOtherProcesses uses the same mark to recognise
    // its first look.
    if (d->knownChangeNumber < 0)
        d->knownChangeNumber = readChangeNumber(d->store.db());
    return d->knownChangeNumber;
}

void Agent::followOtherProcesses()
{
    // The caller's thread serves others too: while a command runs, the next look will do.
    const std::unique_lock guard(d->mutex, std::try_to_lock);
    if (!guard.owns_lock())
        return;
    try {
        // Once the writes pause, the entries waiting in page rows move into the
        // history table, so that other processes' readers need not look for them.
        if (d->writable && d->history.waitingSince() &&
            std::chrono::steady_clock::now() - *d->history.waitingSince() >= HistoryIdle)
            d->flushHistory(false);
        // data_version moves only for other connections' commits, and is cheap to ask.
        std::int64_t version = -1;
        {
            auto s = d->store.db().prepare("PRAGMA data_version");
            if (s->step())
                version = s->integer(0);
        }
        // The second condition lets the first look through, so that a starting number is read even
        // if the version has not moved.
        if (version == d->knownDataVersion && d->knownChangeNumber >= 0)
            return;
        d->knownDataVersion = version;
        const std::int64_t number = readChangeNumber(d->store.db());
        if (number == d->knownChangeNumber)
            return;
        // The first number read is only a starting point. From -1 to 7 nothing is announced; from
        // 7 to 9 one notice goes out with 9, however many commits lay between.
        const bool first = d->knownChangeNumber < 0;
        d->knownChangeNumber = number;
        if (!first && d->changeListener)
            d->changeListener(wholeNoticeText(number));
    } catch (const sql::Error&) {
        // A busy or damaged file: the next look tries again.
    }
}

namespace {

// The command this thread is handling, for letOthersIn.
struct Handling
{
    // Points at the lock in handle's own stack frame; null when the thread is not running a
    // command there.
    std::unique_lock<std::mutex>* lock = nullptr;
    SessionId session = 0;
};
thread_local Handling t_handling;

} // namespace

// For long commands to call between steps. Other commands may run before it returns, so the caller
// must not rely on anything it read from the store or the Impl beforehand.
void Agent::Impl::letOthersIn()
{
    Handling& h = t_handling;
    if (!h.lock)
        return;
    h.lock->unlock();
    // A mutex promises no fairness: without the pause this thread could lock it again before a
    // waiting one wakes.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    h.lock->lock();
    // closeSession may have erased the session while mutex was free. Throwing here unwinds to
    // handle before the command touches its Session reference again; mutex is held once more by
    // then.
    std::shared_lock map(sessionsMutex);
    if (!findSession(h.session))
        throw Refusal{"Session closed"};
}

Reply Agent::handle(SessionId session, const Request& request)
{
    const auto refuse = [&request](std::string text) {
        return readsData(request) ? textReply({}) : refused(request, std::move(text));
    };
    if (onlyReads(request)) {
        // Copied because the map lock ends with the block below: the session may close while the
        // read is still running.
        std::string user;
        {
            std::shared_lock guard(d->sessionsMutex);
            const Session* s = d->findSession(session);
            if (!s)
                return refuse("Unknown session");
            user = s->user;
        }
        try {
            const ReaderPool::Lease reader = d->readers.take();
            return Impl::dispatchRead(*reader, d->trees, user, request);
        } catch (const Refusal& r) {
            return refuse(r.text);
        } catch (const sql::Error& e) {
            return refuse(std::string("Host database error: ") + e.what());
        } catch (const std::exception& e) {
            return refuse(std::string("Host error: ") + e.what());
        }
    }
    std::unique_lock guard(d->mutex);
    // t_handling belongs to the thread, not to an Agent, so an outer value is saved and put back.
    // restore is declared after guard and so destroyed first, which leaves no pointer to a dead
    // lock.
    const Handling outer = t_handling;
    t_handling = {&guard, session};
    struct Restore
    {
        Handling outer;
        ~Restore() { t_handling = outer; }
    } restore{outer};
    Session* found = nullptr;
    {
        // Only a closing session leaves the map, and that waits for mutex.
        std::shared_lock map(d->sessionsMutex);
        found = d->findSession(session);
    }
    if (!found)
        return refuse("Unknown session");
    try {
        return d->dispatch(session, *found, request);
    } catch (const Refusal& r) {
        return refuse(r.text);
    } catch (const sql::Error& e) {
        return refuse(std::string("Host database error: ") + e.what());
    } catch (const std::exception& e) {
        return refuse(std::string("Host error: ") + e.what());
    }
}

// The caller holds sessionsMutex, shared or exclusive. handle keeps the pointer after letting go
// of it while openSession may insert, so the map must be of a kind whose elements stay in place.
Session* Agent::Impl::findSession(SessionId id)
{
    const auto it = sessions.find(id);
    return it == sessions.end() ? nullptr : &it->second;
}

// Works from its arguments alone, without the Impl's state, because it runs without mutex and
// beside other commands.
Reply Agent::Impl::dispatchRead(MenuStore& reader, TreeFiles& trees, const std::string& user, const Request& r)
{
    const std::string& text = r.command;
    requireWellFormed(text);
    if (text.starts_with(PlacementPrefix))
        return readPlacement(reader, user, std::string_view(text).substr(PlacementPrefix.size()), r);
    if (text.starts_with(FileDialogPrefix))
        return readDirectory(reader, user, std::string_view(text).substr(FileDialogPrefix.size()));
    if (text.starts_with("saf:")) {
        const Command c = splitCommand(std::string_view(text).substr(4));
        // onlyReads lets just two verbs of this group through, so what is not buildtree is
        // geticon.
        return c.verb == "buildtree" ? buildTree(trees, c, r) : getIcon(reader, c);
    }
    const Command c = splitCommand(std::string_view(text).substr(3));
    if (c.verb == "getpage")
        return recordReply(getPage(reader, c, r));
    if (c.verb == "getlinks")
        return recordReply(getLinks(reader, c, r));
    if (c.verb == "icontime")
        return recordReply(iconTime(reader, c, r));
    // Only "agent" and "module" are left here; onlyReads admits no other verb on the List channel.
    Reply reply;
    reply.list = listApplications(reader, c, r);
    return reply;
}

Reply Agent::Impl::dispatch(SessionId id, Session& session, const Request& r)
{
    const std::string& text = r.command;
    requireWellFormed(text);
    // The handlers below share these fields, which describe the command being run. They are valid
    // only under mutex and are set afresh for each command, so that nothing carries over from
    // another session.
    currentUser = session.user;
    currentCommand = historyCommand(text);
    undoing = 0;
    currentScope = &session.scope;

    // Queries with these two prefixes have already gone to dispatchRead; what arrives here wants
    // to change a setting or uses the wrong channel.
    if (text.starts_with(PlacementPrefix))
        return placementSetting(session, std::string_view(text).substr(PlacementPrefix.size()), r);
    if (text.starts_with(FileDialogPrefix))
        return fileDialogSetting(session, std::string_view(text).substr(FileDialogPrefix.size()), r);

    if (text.starts_with("saf:")) {
        const Command c = splitCommand(std::string_view(text).substr(4));
        // Asked for the right way, these two run as reads.
        if (c.verb == "buildtree" || c.verb == "geticon")
            throw Refusal{"Command not available this way"};
        if (c.verb == "uploadicon") {
            requireChannel(r, Channel::Upload);
            requireNoArgs(c);
            if (!session.scope.icons)
                throw Refusal{"Your account may not upload icons"};
            return textReply(uploadIcon(r));
        }
        throw Refusal{"Unknown command"};
    }

    if (!text.starts_with("sa:"))
        throw Refusal{"Unknown command"};
    const Command c = splitCommand(std::string_view(text).substr(3));
    const std::string& v = c.verb;

    // Asked for the right way, these run as reads.
    if (v == "getpage" || v == "getlinks" || v == "icontime" || v == "agent" || v == "module")
        throw Refusal{"Command not available this way"};
    if (v == "checktree") {
        requireChannel(r, Channel::List);
        requireNoArgs(c);
        Reply reply;
        reply.list = checkTree();
        return reply;
    }
    if (v == "reach" || v == "access") {
        requireChannel(r, Channel::List);
        Reply reply;
        reply.list = v == "reach" ? reachEntries(store, c.args) : accessEntries(store, c.args);
        return reply;
    }
    if (v == "starticon" || v == "nexticon") {
        requireChannel(r, Channel::Text);
        // Any text the editor gets here is read as icon names, so a refusal is empty.
        try {
            return textReply(iconBatch(session, c, v == "starticon"));
        } catch (const Refusal&) {
            // Only refusals are caught here. Database errors go on to handle, where readsData
            // gives them the same empty text.
            return textReply({});
        }
    }

    // From here on each command uses the Text channel, so an unknown verb on another channel is
    // refused for its channel and does not reach the last line.
    requireChannel(r, Channel::Text);
    if (v == "lock") {
        requireNoArgs(c);
        requirePayload(r, 0);
        return textReply(lock(id));
    }
    if (v == "unlock") {
        requireNoArgs(c);
        requirePayload(r, 0);
        return textReply(unlock(id));
    }
    if (v == "checkpage")
        return textReply(checkPage(c, r));
    if (v == "setpage")
        return textReply(setPage(id, c, r));
    if (v == "createpage")
        return textReply(createPage(id, c, r));
    if (v == "deletepage")
        return textReply(deletePage(id, c, r));
    if (v == "renamepage")
        return textReply(renamePage(id, c, r));
    if (v == "changetype")
        return textReply(changeType(id, c, r));
    if (v == "swapsel")
        return textReply(swapSel(id, c, r));
    if (v == "setselection")
        return textReply(setSelection(id, c, r));
    if (v == "spawnpage")
        return textReply(spawnPage(id, c, r));
    if (v == "changenumber") {
        requireChannel(r, Channel::Text);
        requireNoArgs(c);
        return textReply(std::to_string(readChangeNumber(store.db())));
    }
    if (v == "history")
        return textReply(historyText(c, r));
    if (v == "scope") {
        requirePayload(r, 0);
        return textReply(scopeReply(store, session.scope, c.args));
    }
    if (v == "undo")
        return textReply(undo(id, c, r));
    throw Refusal{"Unknown command"};
}

} // namespace agent
