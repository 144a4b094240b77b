#pragma once

#include "host/HostEventReceiver.h"
#include "host/HostLibrary.h"

#include <cstdint>
#include <memory>
#include <string>

class QLockFile;

namespace agent {
class Agent;
}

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
class EmbeddedHost : public HostLibrary
{
public:
    explicit EmbeddedHost(EmbeddedHostOptions options = {});
    ~EmbeddedHost() override;
    EmbeddedHost(const EmbeddedHost&) = delete;
    EmbeddedHost& operator=(const EmbeddedHost&) = delete;

    // Why the database is not open, or the message of the last rterr; empty when
    // neither happened.
    std::string lastError() const;
    std::int16_t lastErrorNumber() const { return m_errorNumber; }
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

    // "saf:uploadicon" with a text payload reads the named local file and sends
    // its name and bytes.
    std::string swrtdpkv(const std::string& command, std::int16_t length, std::string_view payload) override;
    std::int16_t sreadpk(const std::string& command, std::int16_t length, char* buffer) override;
    // A file transfer writes below the current directory (at most one ".." above
    // it, "\" or "/" separators), stamps the file with the host's time and
    // returns the path written, with "/" separators.
    std::string sreadpkv(const std::string& command) override;
    // number caps the replies (none when not positive); each reply becomes a
    // "Packet received" event after this call returns. 1: started, 0: not.
    std::int16_t rgtdpk(const std::string& command, const std::string& prefix, std::int16_t number,
                        HostEventReceiver* receiver) override;
    // The keyword itself: the list request carries its own command.
    std::string wtspace(const std::string& keyword) override;
    std::string cbkrspv() override;

    std::string sysrno(const std::string& field) override;
    void systat(HostStatusRecord& record) override;
    void rterr(std::int16_t number, const std::string& message) override;

    // The largest local file "saf:uploadicon" reads; the agent bounds icons further.
    static constexpr std::uintmax_t MaxUploadBytes = 1 << 20;

private:
    void open(const EmbeddedHostOptions& options);
    bool inSession() const;
    std::string upload(std::string_view path);
    std::string transferFile(const std::string& localName, const std::string& command);

    std::string m_home;
    std::string m_databasePath;
    std::string m_user;
    std::string m_error;
    std::int16_t m_errorNumber = 0;
    std::unique_ptr<QLockFile> m_lockFile;
    std::unique_ptr<agent::Agent> m_agent;
    std::uint64_t m_session = 0;
    bool m_registered = false;
    // Where host events go; the agent runs in this process, so its link is never
    // lost and only list replies are raised (on the receiver rgtdpk names).
    HostEventReceiver* m_receiver = nullptr;
    HostEventQueue m_events;
};
