#include "host/EmbeddedHost.h"

#include "host/LocalFiles.h"

#include "agent/Agent.h"
#include "agent/demo/DemoTree.h"
#include "host/Exchange.h"
#include "host/HostText.h"
#include "records/FieldText.h"

#include <QFile>
#include <QLockFile>
#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace hostfiles;

namespace {

constexpr const char* DatabaseName = "treewright-host.db";
constexpr const char* LockName = "treewright-host.lock";
const std::string NotRegistered = "Not registered with the host";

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

void removeDatabase(const fs::path& path)
{
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        fs::remove(fs::path(path.string() + suffix), ec);
}

// Seeds a new database under a temporary name and renames it into place, so an
// interrupted first start leaves no half-seeded demo behind.
void createSeeded(const fs::path& path, const std::string& user)
{
    const fs::path building = path.string() + ".new";
    removeDatabase(building);
    try {
        {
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
        m_error = "There is no directory for the host's data.";
        return;
    }
    const fs::path homePath(home);
    m_databasePath = (homePath / DatabaseName).string();
    std::error_code ec;
    fs::create_directories(homePath, ec);
    if (ec) {
        m_error = "Unable to create the directory " + home + ": " + ec.message();
        return;
    }

    // Two programs on one database would each hold the editing lock.
    m_lockFile =
        std::make_unique<QLockFile>(QFile::decodeName(QByteArray::fromStdString((homePath / LockName).string())));
    m_lockFile->setStaleLockTime(0);
    if (!m_lockFile->tryLock(0)) {
        m_error = m_lockFile->error() == QLockFile::LockFailedError
                      ? "The host's database " + m_databasePath + " is in use by another program."
                      : "Unable to lock the host's database in " + home + ".";
        m_lockFile.reset();
        return;
    }

    try {
        if (options.seedDemo && !fs::exists(m_databasePath))
            createSeeded(m_databasePath, m_user);
        m_agent = std::make_unique<agent::Agent>(m_databasePath);
    } catch (const agent::AgentError& e) {
        m_error = e.message;
    } catch (const std::exception& e) {
        m_error = std::string("Unable to open the host's database: ") + e.what();
    }
    if (!m_agent) {
        m_lockFile.reset();
        return;
    }
    m_home = home;
}

std::string EmbeddedHost::lastError() const
{
    return m_error;
}

bool EmbeddedHost::inSession() const
{
    return m_agent && m_registered;
}

std::int16_t EmbeddedHost::regapp(const std::string& applicationName, HostEventReceiver* receiver)
{
    if (!m_agent)
        return 0;
    if (!m_registered) {
        try {
            m_session = m_agent->openSession(m_user);
        } catch (const agent::AgentError& e) {
            m_error = e.message;
            return 0;
        }
        m_registered = true;
    }
    m_receiver = receiver;
    // The program works in home/NAME; make sure it is there.
    const std::string name = upToNul(applicationName);
    if (!name.empty() && cleanLocalName(name) == name && name.find('/') == std::string::npos) {
        std::error_code ec;
        fs::create_directories(fs::path(m_home) / localPath(name), ec);
    }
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

void EmbeddedHost::unrapp()
{
    if (m_agent && m_registered)
        m_agent->closeSession(m_session);
    m_registered = false;
    m_receiver = nullptr;
}

std::string EmbeddedHost::swrtdpkv(const std::string& command, std::int16_t length, std::string_view payload)
{
    if (!inSession())
        return NotRegistered;
    const std::string text = upToNul(command);
    std::string body;
    if (length == -1) {
        body = upToNul(payload);
    } else if (length > 0) {
        if (payload.size() < static_cast<std::size_t>(length))
            return "The data sent is shorter than its length";
        body.assign(payload.substr(0, static_cast<std::size_t>(length)));
    } else if (length < -1) {
        return "The data sent has an invalid length";
    }
    if (TrimRight(text) == "saf:uploadicon") {
        if (length != -1)
            return "The icon file must be named as text";
        return upload(body);
    }
    agent::Request request;
    request.channel = agent::Channel::Text;
    request.command = text;
    request.payload = std::move(body);
    request.length = length;
    try {
        return m_agent->handle(m_session, request).text;
    } catch (const agent::AgentError& e) {
        return e.message;
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::string EmbeddedHost::upload(std::string_view path)
{
    hostfiles::UploadFile file = readUploadFile(path);
    if (!file.error.empty())
        return file.error;

    agent::Request request;
    request.channel = agent::Channel::Upload;
    request.command = "saf:uploadicon";
    request.payload = std::move(file.bytes);
    request.length = -1;
    request.uploadName = std::move(file.name);
    try {
        return m_agent->handle(m_session, request).text;
    } catch (const agent::AgentError& e) {
        return e.message;
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::int16_t EmbeddedHost::sreadpk(const std::string& command, std::int16_t length, char* buffer)
{
    if (!inSession() || length <= 0 || !buffer)
        return 0;
    agent::Request request;
    request.channel = agent::Channel::Record;
    request.command = upToNul(command);
    request.length = length;
    try {
        const agent::Reply reply = m_agent->handle(m_session, request);
        if (!reply.ok || reply.record.size() != static_cast<std::size_t>(length))
            return 0;
        std::memcpy(buffer, reply.record.data(), reply.record.size());
        return 1;
    } catch (const std::exception&) {
        return 0;
    } catch (const agent::AgentError&) {
        return 0;
    }
}

std::string EmbeddedHost::sreadpkv(const std::string& command)
{
    if (!inSession())
        return {};
    const std::string text = upToNul(command);
    if (text.starts_with("(f=")) {
        const auto transfer = ParseFileTransfer(text);
        return transfer ? transferFile(transfer->localName, transfer->command) : std::string();
    }
    agent::Request request;
    request.channel = agent::Channel::Text;
    request.command = text;
    try {
        return m_agent->handle(m_session, request).text;
    } catch (const std::exception&) {
        return {};
    } catch (const agent::AgentError&) {
        return {};
    }
}

std::string EmbeddedHost::transferFile(const std::string& localName, const std::string& command)
{
    const auto name = cleanLocalName(localName);
    if (!name)
        return {};
    agent::Request request;
    request.channel = agent::Channel::File;
    request.command = command;
    agent::Reply reply;
    try {
        reply = m_agent->handle(m_session, request);
    } catch (const std::exception&) {
        return {};
    } catch (const agent::AgentError&) {
        return {};
    }
    if (!reply.ok || !writeStamped(localPath(*name), reply.fileBytes, reply.fileTime))
        return {};
    return *name;
}

std::int16_t EmbeddedHost::rgtdpk(const std::string& command, const std::string& /*prefix*/, std::int16_t number,
                                  HostEventReceiver* receiver)
{
    if (!inSession() || !receiver)
        return 0;
    agent::Request request;
    request.channel = agent::Channel::List;
    request.command = upToNul(command);
    agent::Reply reply;
    try {
        reply = m_agent->handle(m_session, request);
    } catch (const std::exception&) {
        return 0;
    } catch (const agent::AgentError&) {
        return 0;
    }
    std::size_t count = reply.list.size();
    if (number > 0)
        count = std::min(count, static_cast<std::size_t>(number));
    for (std::size_t i = 0; i < count; ++i)
        m_events.post(receiver, "Packet received", reply.list[i]);
    return 1;
}

std::string EmbeddedHost::wtspace(const std::string& keyword)
{
    return keyword;
}

std::string EmbeddedHost::cbkrspv()
{
    return m_events.current();
}

std::string EmbeddedHost::sysrno(const std::string& field)
{
    const std::string given(TrimRight(upToNul(field)));
    if (isShortFileName(given))
        return given;
    if (m_agent) {
        const std::string own = m_agent->systemName();
        if (isShortFileName(own))
            return own;
    }
    return "HOST";
}

void EmbeddedHost::systat(HostStatusRecord& record)
{
    record = HostStatusRecord{};
    if (!m_agent)
        return;
    WriteField(record.sysname, sysrno({}));
    WriteField(record.title, m_agent->systemTitle());
    record.sessions = static_cast<std::int16_t>(std::min(m_agent->sessionCount(), 32767));
    record.lockHeld = m_agent->lockHeld() ? -1 : 0;
}

void EmbeddedHost::rterr(std::int16_t number, const std::string& message)
{
    m_errorNumber = number;
    m_error = message;
}
