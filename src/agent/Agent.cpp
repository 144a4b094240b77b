#include "agent/Agent.h"

#include "agent/AgentImpl.h"
#include "agent/Names.h"
#include "agent/Reach.h"
#include "records/Bytes.h"
#include "records/FieldText.h"

#include <chrono>
#include <ctime>
#include <stdexcept>
#include <thread>

namespace agent {

namespace {
constexpr std::string_view PlacementPrefix = "saul:HOSTCLI.R;";
constexpr std::string_view FileDialogPrefix = "(h=n)saul:FILEDLG.I;";
constexpr std::size_t MaxCommand = 512;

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
    Reply reply;
    if (r.channel == Channel::Text || r.channel == Channel::Upload)
        reply.text = std::move(text);
    return reply;
}

Reply textReply(std::string text)
{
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
    if (r.command.starts_with(FileDialogPrefix))
        return r.length == 0;
    const Command c = splitCommand(r.command);
    return c.verb == "sa:starticon" || c.verb == "sa:nexticon";
}

// The command as the history shows it: without "sa:" and the page names' fill.
std::string historyCommand(std::string_view text)
{
    if (text.starts_with("sa:"))
        text.remove_prefix(3);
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
} // namespace

void requireNoArgs(const Command& c)
{
    if (c.hasArgs)
        throw Refusal{"Unexpected arguments"};
}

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
    requirePayload(r, -1);
    // Cutting at the NUL would act on another text than the one sent.
    if (holdsTextAfterNul(r.payload))
        throw Refusal{"Malformed data"};
    return r.payload.substr(0, r.payload.find('\0'));
}

std::string nameFieldText(std::span<const char> field)
{
    if (holdsTextAfterNul(std::string_view(field.data(), field.size())))
        throw Refusal{"Malformed data"};
    return FieldTextOf(field);
}

int payloadInt16(const Request& r)
{
    requirePayload(r, 2);
    return bytes::getI16(r.payload.data());
}

Agent::Agent(const std::string& databasePath)
{
    try {
        d = std::make_unique<Impl>(databasePath);
        d->systemName = d->store.setting("system.name");
        d->systemTitle = d->store.setting("system.title");
    } catch (const sql::Error& e) {
        throw AgentError{"Cannot open the menu database " + databasePath + ": " + e.what()};
    } catch (const std::runtime_error& e) {
        throw AgentError{"Cannot open the menu database " + databasePath + ": " + e.what()};
    }
}

Agent::~Agent() = default;

SessionId Agent::openSession(const std::string& user)
{
    std::lock_guard guard(d->mutex);
    const SessionId id = d->nextSession++;
    d->sessions.emplace(id, Session{user, {}});
    return id;
}

void Agent::closeSession(SessionId session)
{
    std::lock_guard guard(d->mutex);
    d->sessions.erase(session);
    if (d->lockHolder == session)
        d->lockHolder.reset();
}

std::string Agent::systemName() const
{
    std::lock_guard guard(d->mutex);
    return d->systemName;
}

std::string Agent::systemTitle() const
{
    std::lock_guard guard(d->mutex);
    return d->systemTitle;
}

int Agent::sessionCount() const
{
    std::lock_guard guard(d->mutex);
    return static_cast<int>(d->sessions.size());
}

bool Agent::lockHeld() const
{
    std::lock_guard guard(d->mutex);
    return d->lockHolder.has_value();
}

std::optional<SessionId> Agent::lockHolder() const
{
    std::lock_guard guard(d->mutex);
    return d->lockHolder;
}

bool Agent::releaseLock()
{
    std::lock_guard guard(d->mutex);
    const bool held = d->lockHolder.has_value();
    d->lockHolder.reset();
    return held;
}

std::vector<std::string> Agent::damage()
{
    std::lock_guard guard(d->mutex);
    return d->store.fullCheck();
}

std::string Agent::exportJson() const
{
    std::lock_guard guard(d->mutex);
    return d->exportJson();
}

void Agent::addApplication(ApplicationKind kind, const std::string& name)
{
    std::lock_guard guard(d->mutex);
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

namespace {

// The command this thread is handling, for letOthersIn.
struct Handling
{
    std::unique_lock<std::mutex>* lock = nullptr;
    SessionId session = 0;
};
thread_local Handling t_handling;

} // namespace

void Agent::Impl::letOthersIn()
{
    Handling& h = t_handling;
    if (!h.lock)
        return;
    h.lock->unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    h.lock->lock();
    if (sessions.find(h.session) == sessions.end())
        throw Refusal{"Session closed"};
}

Reply Agent::handle(SessionId session, const Request& request)
{
    std::unique_lock guard(d->mutex);
    const Handling outer = t_handling;
    t_handling = {&guard, session};
    struct Restore
    {
        Handling outer;
        ~Restore() { t_handling = outer; }
    } restore{outer};
    const auto refuse = [&request](std::string text) {
        return readsData(request) ? textReply({}) : refused(request, std::move(text));
    };
    const auto it = d->sessions.find(session);
    if (it == d->sessions.end())
        return refuse("Unknown session");
    try {
        return d->dispatch(session, it->second, request);
    } catch (const Refusal& r) {
        return refuse(r.text);
    } catch (const sql::Error& e) {
        return refuse(std::string("Host database error: ") + e.what());
    } catch (const std::exception& e) {
        return refuse(std::string("Host error: ") + e.what());
    }
}

std::string Agent::Impl::holderName() const
{
    const auto it = lockHolder ? sessions.find(*lockHolder) : sessions.end();
    return it == sessions.end() || it->second.user.empty() ? std::string("another session") : it->second.user;
}

void Agent::Impl::requireLock(SessionId id) const
{
    if (lockHolder == id)
        return;
    if (lockHolder)
        throw Refusal{"The menu is being edited by " + holderName()};
    throw Refusal{"You do not hold the menu-editing lock"};
}

std::string Agent::Impl::lock(SessionId id)
{
    if (!lockHolder || *lockHolder == id) {
        lockHolder = id;
        return "Access granted";
    }
    throw Refusal{"Menu editing is locked by " + holderName()};
}

std::string Agent::Impl::unlock(SessionId id)
{
    if (lockHolder != id)
        throw Refusal{"You do not hold the menu-editing lock"};
    lockHolder.reset();
    return "Access released";
}

Reply Agent::Impl::dispatch(SessionId id, Session& session, const Request& r)
{
    const std::string& text = r.command;
    if (text.size() > MaxCommand || !isPrintableLatin1(text))
        throw Refusal{"Malformed command"};
    currentUser = session.user;
    currentCommand = historyCommand(text);
    undoing = 0;

    if (text.starts_with(PlacementPrefix))
        return placementSetting(session, std::string_view(text).substr(PlacementPrefix.size()), r);
    if (text.starts_with(FileDialogPrefix))
        return fileDialogSetting(session, std::string_view(text).substr(FileDialogPrefix.size()), r);

    if (text.starts_with("saf:")) {
        const Command c = splitCommand(std::string_view(text).substr(4));
        if (c.verb == "buildtree") {
            requireChannel(r, Channel::File);
            Reply reply;
            const TreeSink whole = [&reply](std::string_view part) {
                reply.fileBytes += part;
                return true;
            };
            reply.ok = buildTree(c, r.fileSink ? r.fileSink : whole);
            reply.fileTime = static_cast<std::int64_t>(std::time(nullptr));
            return reply;
        }
        if (c.verb == "geticon") {
            requireChannel(r, Channel::File);
            return getIcon(c);
        }
        if (c.verb == "uploadicon") {
            requireChannel(r, Channel::Upload);
            requireNoArgs(c);
            return textReply(uploadIcon(r));
        }
        throw Refusal{"Unknown command"};
    }

    if (!text.starts_with("sa:"))
        throw Refusal{"Unknown command"};
    const Command c = splitCommand(std::string_view(text).substr(3));
    const std::string& v = c.verb;

    if (v == "getpage") {
        requireChannel(r, Channel::Record);
        return recordReply(getPage(c, r));
    }
    if (v == "getlinks") {
        requireChannel(r, Channel::Record);
        return recordReply(getLinks(c, r));
    }
    if (v == "icontime") {
        requireChannel(r, Channel::Record);
        return recordReply(iconTime(c, r));
    }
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
    if (v == "agent" || v == "module") {
        requireChannel(r, Channel::List);
        Reply reply;
        reply.list = listApplications(c, r);
        return reply;
    }
    if (v == "starticon" || v == "nexticon") {
        requireChannel(r, Channel::Text);
        // Any text the editor gets here is read as icon names, so a refusal is empty.
        try {
            return textReply(iconBatch(session, c, v == "starticon"));
        } catch (const Refusal&) {
            return textReply({});
        }
    }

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
    if (v == "history")
        return textReply(historyText(c, r));
    if (v == "undo")
        return textReply(undo(id, c, r));
    throw Refusal{"Unknown command"};
}

} // namespace agent
