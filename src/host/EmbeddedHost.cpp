/*
 * Serves the host interface from an agent in the same process, working on a SQLite file in the
 * user's home directory. Construction settles the user and directory, takes the database lock,
 * creates the file if needed and only then builds the agent; a failure on the way leaves the agent
 * pointer null. regapp() must come next, since it opens the session whose number accompanies each
 * request. The request methods differ mainly in the channel they set and the reply field they
 * return, and they share handle(), where exceptions become an empty result. List entries and
 * change notices go to receivers through the event queue.
 */
#include "host/EmbeddedHost.h"

#include "host/LocalFiles.h"

#include "agent/Agent.h"
#include "agent/DatabaseLock.h"
#include "agent/demo/DemoTree.h"

#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace hostfiles;

namespace {

constexpr const char* DatabaseName = "treewright-host.db";
constexpr int ChangeWatchMs = 500;

// Tries the account entry of the effective user, then USER, then a fixed name, passing over empty
// values. getpwuid_r can return 0 with found still null when the user has no entry, so both are
// tested. The name points into buffer and is copied into the returned string before buffer goes.
std::string loginName()
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
        *found->pw_name)
        return found->pw_name;
    if (const char* user = std::getenv("USER"); user && *user)
        return user;
    return "sysop";
}

// The suffix is added to the whole file name, so x.db also covers x.db-wal. Errors land in ec and
// are dropped, which lets this run when some or all of the files are absent.
void removeDatabase(const fs::path& path)
{
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        fs::remove(fs::path(path.string() + suffix), ec);
}

// A new database file is the user's alone: it holds what the host keeps per user.
// SQLite gives its -wal and -shm files the same mode.
void createPrivate(const fs::path& path)
{
    // O_EXCL makes the call fail on an existing file, whose contents and mode then stay as they
    // are.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// Seeds a new database under a temporary name and renames it into place, so an
// interrupted first start leaves no half-seeded demo behind.
void createSeeded(const fs::path& path, const std::string& user)
{
    // The temporary file sits in the same directory as the final one, so the rename stays within
    // one file system and takes effect in one step.
    const fs::path building = path.string() + ".new";
    removeDatabase(building);
    try {
        {
            // The file is made first so that it has its private mode before the agent writes to
            // it. The inner block destroys the agent before the log is examined below.
            createPrivate(building);
            agent::Agent seeding(building.string());
            demo::SeedDemo(seeding, user);
        }
        // Closing the last connection checkpoints the log into the file; a log
        // still holding pages would have to travel with it, so refuse instead.
        std::error_code ec;
        const fs::path log = building.string() + "-wal";
        if (fs::exists(log) && fs::file_size(log) > 0)
            throw agent::AgentError{"Unable to finish the demo database " + building.string()};
        fs::remove(log, ec);
        fs::remove(fs::path(building.string() + "-shm"), ec);
        // A log left by a database that was deleted would be replayed into this one.
        for (const char* sidecar : {"-wal", "-shm", "-journal"})
            fs::remove(fs::path(path.string() + sidecar), ec);
        // The old sidecars are gone by now, so the new database never stands beside a foreign log.
        // The call resets ec, so the test after it sees only the rename's result.
        fs::rename(building, path, ec);
        if (ec)
            throw agent::AgentError{"Unable to create " + path.string() + ": " + ec.message()};
    } catch (...) {
        removeDatabase(building);
        throw;
    }
}

} // namespace

EmbeddedHost::EmbeddedHost(EmbeddedHostOptions options)
{
    open(options);
}

// The session is closed while the agent still exists. The agent is then destroyed before the
// m_lock member, so the database is closed while its lock is still held.
EmbeddedHost::~EmbeddedHost()
{
    unrapp();
    m_agent.reset();
}

void EmbeddedHost::open(const EmbeddedHostOptions& options)
{
    m_user = options.user.empty() ? loginName() : options.user;
    std::string home = options.home;
    if (home.empty()) {
        const QByteArray location =
            QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
        home.assign(location.constData(), static_cast<std::size_t>(location.size()));
    }
    if (home.empty()) {
        setLastError("There is no directory for the host's data.");
        return;
    }
    const fs::path homePath(home);
    m_databasePath = (homePath / DatabaseName).string();
    std::error_code ec;
    // An existing directory is no error here, which is why ec is tested and not the returned
    // value.
    fs::create_directories(homePath, ec);
    if (ec) {
        setLastError("Unable to create the directory " + home + ": " + ec.message());
        return;
    }

    // Two programs on one database would each hold the editing lock. The lock is
    // the database's: a serve on the same file takes the same one.
    std::string lockError;
    // Taken before the file is looked for, so two programs starting together cannot both find it
    // missing and seed it.
    m_lock = agent::DatabaseLock::take(m_databasePath, "the editor", lockError);
    if (!m_lock) {
        // The first nine characters, "the menu ", are cut off: "the menu database is busy" becomes
        // "The host's database is busy."
        setLastError(lockError.starts_with("the menu database") ? "The host's " + lockError.substr(9) + "."
                                                                : "Unable to lock the host's database: " + lockError);
        return;
    }

    try {
        // An existing database is never seeded again. If seeding throws, nothing was put in place,
        // so the next start tries again; the second test creates the file when no demo is wanted.
        if (options.seedDemo && !fs::exists(m_databasePath))
            createSeeded(m_databasePath, m_user);
        if (!fs::exists(m_databasePath))
            createPrivate(m_databasePath);
        // One session: building the tree file again costs less than keeping it beside the tree.
        m_agent = std::make_unique<agent::Agent>(m_databasePath, false);
    } catch (const agent::AgentError& e) {
        setLastError(e.message);
    } catch (const std::exception& e) {
        setLastError(std::string("Unable to open the host's database: ") + e.what());
    }
    if (!m_agent) {
        m_lock.reset();
        return;
    }
    // Set only once the agent exists, so homedir() stays empty after any failure above.
    m_home = home;
    setSystemName(m_agent->systemName());
}

std::string EmbeddedHost::lastError() const
{
    return lastErrorMessage();
}

// Returns 1 when a session is open and 0 otherwise. Calling it again while registered replaces the
// receiver but keeps the session and the timer.
std::int16_t EmbeddedHost::regapp(const std::string& applicationName, HostEventReceiver* receiver)
{
    if (!m_agent)
        return 0;
    m_receiver = receiver;
    // The listener reads m_receiver when a notice arrives, so it follows a later change of
    // receiver.
    m_agent->setChangeListener([this](const std::string& notice) {
        if (m_receiver)
            events().post(m_receiver, "Tree changed", notice);
    });
    m_agent->followOtherProcesses();
    if (!m_changeWatch) {
        m_changeWatch = std::make_unique<QTimer>();
        QObject::connect(m_changeWatch.get(), &QTimer::timeout, [this] {
            if (m_agent)
                m_agent->followOtherProcesses();
        });
    }
    m_changeWatch->start(ChangeWatchMs);
    if (!registered()) {
        try {
            m_session = m_agent->openSession(m_user);
        } catch (const agent::AgentError& e) {
            setLastError(e.message);
            return 0;
        }
        setRegistered(true);
    }
    makeProgramDirectory(m_home, applicationName);
    return 1;
}

std::string EmbeddedHost::homedir()
{
    return m_home;
}

std::int16_t EmbeddedHost::connected()
{
    return m_agent ? 1 : 0;
}

void EmbeddedHost::freeup()
{
    unrapp();
}

// The listener is removed before the session closes, so a notice raised by closing reaches no
// receiver. A second call, such as the destructor's after freeup(), finds registered() false and
// closes nothing.
void EmbeddedHost::unrapp()
{
    if (m_changeWatch)
        m_changeWatch->stop();
    if (m_agent)
        m_agent->setChangeListener({});
    m_receiver = nullptr;
    if (m_agent && registered())
        m_agent->closeSession(m_session);
    setRegistered(false);
}

// Empty only when the agent threw. A refused request still comes back as a reply with ok false,
// which callers that care must test.
std::optional<agent::Reply> EmbeddedHost::handle(const agent::Request& request, std::string* error)
{
    try {
        return m_agent->handle(m_session, request);
    } catch (const agent::AgentError& e) {
        if (error)
            *error = e.message;
    } catch (const std::exception& e) {
        if (error)
            *error = e.what();
    }
    return std::nullopt;
}

// The result is the reply's text or, after an exception, its message; ok is not consulted, so the
// caller has to judge by the text.
std::string EmbeddedHost::write(const std::string& command, std::int16_t length, std::string data)
{
    agent::Request request;
    request.channel = agent::Channel::Text;
    request.command = command;
    request.payload = std::move(data);
    request.length = length;
    std::string error;
    const auto reply = handle(request, &error);
    return reply ? reply->text : error;
}

// A failure and an empty reply both give an empty string.
std::string EmbeddedHost::readText(const std::string& command)
{
    agent::Request request;
    request.channel = agent::Channel::Text;
    request.command = command;
    const auto reply = handle(request);
    return reply ? reply->text : std::string();
}

std::optional<std::string> EmbeddedHost::readRecord(const std::string& command, std::int16_t length)
{
    agent::Request request;
    request.channel = agent::Channel::Record;
    request.command = command;
    request.length = length;
    auto reply = handle(request);
    if (!reply || !reply->ok)
        return std::nullopt;
    return std::move(reply->record);
}

std::optional<std::int64_t> EmbeddedHost::fetchFile(const std::string& command, const FileSink& sink)
{
    agent::Request request;
    request.channel = agent::Channel::File;
    request.command = command;
    // A tree file goes straight to the sink as it is made, never whole in memory.
    bool streamed = false;
    // Captures locals by reference, so it may be called only while handle() is running.
    request.fileSink = [&](std::string_view part) {
        streamed = true;
        return sink(part);
    };
    auto reply = handle(request);
    // When no part was streamed, the bytes in the reply go to the sink in one call, even if there
    // are none. A sink returning false there makes the whole fetch fail.
    if (!reply || !reply->ok || (!streamed && !sink(reply->fileBytes)))
        return std::nullopt;
    return reply->fileTime;
}

std::string EmbeddedHost::upload(UploadFile file)
{
    agent::Request request;
    request.channel = agent::Channel::Upload;
    request.command = "saf:uploadicon";
    request.payload = std::move(file.bytes);
    request.length = -1;
    request.uploadName = std::move(file.name);
    std::string error;
    const auto reply = handle(request, &error);
    return reply ? reply->text : error;
}

bool EmbeddedHost::startList(const std::string& command, const std::string& /*prefix*/, std::int16_t number,
                             HostEventReceiver* receiver)
{
    agent::Request request;
    request.channel = agent::Channel::List;
    request.command = command;
    const auto reply = handle(request);
    if (!reply)
        return false;
    std::size_t count = reply->list.size();
    // Zero or a negative number means no cap: of 40 entries, 25 posts the first 25 and 0 posts all
    // 40.
    if (number > 0)
        count = std::min(count, static_cast<std::size_t>(number));
    for (std::size_t i = 0; i < count; ++i)
        events().post(receiver, "Packet received", reply->list[i]);
    // An empty list also counts as started, though no event is posted for it.
    return true;
}

std::optional<HostConnector::HostStatus> EmbeddedHost::status()
{
    if (!m_agent)
        return std::nullopt;
    return HostStatus{m_agent->systemTitle(), m_agent->sessionCount(), m_agent->lockHeld()};
}
