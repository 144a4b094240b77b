#pragma once

#include "host/HostConnector.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QTimer;

namespace agent {
class Agent;
class DatabaseLock;
struct Reply;
struct Request;
} // namespace agent

struct EmbeddedHostOptions
{
    std::string home;     // the client's home directory; empty: QStandardPaths::AppDataLocation
    bool seedDemo = true; // a new database is seeded with the demo tree
    std::string user;     // empty: the login name of the OS user
};

// The host library over the server agent in this process: the default host, a
// local menu database in the home directory (treewright-host.db).
//
// Errors: when the database cannot be opened (a damaged or foreign file, a home
// directory that cannot be made, another program already using it), the host
// stays disconnected: homedir() is empty, connected() is 0, every command fails,
// and lastError() says why in words a user can act on.
//
// Local names: texts are host bytes (Latin-1); a local file name or path is
// turned into the file system's own encoding the way fromHost/QFile do it, so a
// caller that opens fromHost(name) finds the file this library wrote.
//
// The agent runs in this process, so its link is never lost and only list
// replies and "Tree changed" are raised as events: one after each change any
// session of this agent makes, and one when another process has committed to the
// database (looked for twice a second while registered).
class EmbeddedHost : public HostConnector
{
public:
    explicit EmbeddedHost(EmbeddedHostOptions options = {});
    ~EmbeddedHost() override;
    EmbeddedHost(const EmbeddedHost&) = delete;
    EmbeddedHost& operator=(const EmbeddedHost&) = delete;

    // Why the database is not open, or the message of the last rterr; empty when
    // neither happened.
    std::string lastError() const;
    // The database file, whether or not it opened.
    std::string databasePath() const { return m_databasePath; }
    // The agent behind this library (null when it did not open), for a second
    // session or a direct measurement.
    agent::Agent* agent() { return m_agent.get(); }

    std::int16_t regapp(const std::string& applicationName, HostEventReceiver* receiver) override;
    std::string homedir() override;
    std::int16_t connected() override;
    // Ends the session (its lock goes back); regapp may open a new one.
    void freeup() override;
    void unrapp() override;

private:
    void open(const EmbeddedHostOptions& options);
    // Nothing when the agent threw, with what it said in error when asked.
    std::optional<agent::Reply> handle(const agent::Request& request, std::string* error = nullptr);

    // Each request is one agent request in this session.
    std::string write(const std::string& command, std::int16_t length, std::string data) override;
    std::string readText(const std::string& command) override;
    std::optional<std::string> readRecord(const std::string& command, std::int16_t length) override;
    std::optional<std::int64_t> fetchFile(const std::string& command, const FileSink& sink) override;
    std::string upload(hostfiles::UploadFile file) override;
    // number caps the entries the agent gives, all at once.
    bool startList(const std::string& command, const std::string& prefix, std::int16_t number,
                   HostEventReceiver* receiver) override;
    std::optional<HostStatus> status() override;

    std::string m_home;
    std::string m_databasePath;
    std::string m_user;
    std::unique_ptr<agent::DatabaseLock> m_lock;
    std::unique_ptr<agent::Agent> m_agent;
    std::uint64_t m_session = 0;
    HostEventReceiver* m_receiver = nullptr;
    std::unique_ptr<QTimer> m_changeWatch;
};
