#pragma once

#include "host/HostEventReceiver.h"
#include "host/HostLibrary.h"
#include "host/RemoteChannel.h"
#include "host/RemoteEndpoint.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <string>

// The host client library over the network to treewright-host (docs/protocol.md).
// Lives on the UI thread: calls block on the socket until their reply or the
// reply time-out; between calls the event loop reads what the host pushes, so
// "Session shutdown" and list replies arrive while the UI is idle.
class RemoteHost : public QObject, public HostLibrary
{
    Q_OBJECT
public:
    using Login = RemoteChannel::Login;

    explicit RemoteHost(RemoteEndpoint endpoint, QObject* parent = nullptr);
    ~RemoteHost() override;

    // Connects when needed and logs in. The caller wipes the password afterwards.
    Login logIn(const std::string& user, const std::string& password, QString* message);
    void setReplyTimeout(int milliseconds) { m_channel.setReplyTimeout(milliseconds); }

    std::int16_t regapp(const std::string& applicationName, HostEventReceiver* receiver) override;
    std::string homedir() override;
    std::int16_t connected() override;
    void freeup() override;
    void unrapp() override;
    std::string swrtdpkv(const std::string& command, std::int16_t length, std::string_view payload) override;
    std::int16_t sreadpk(const std::string& command, std::int16_t length, char* buffer) override;
    std::string sreadpkv(const std::string& command) override;
    std::int16_t rgtdpk(const std::string& command, const std::string& prefix, std::int16_t number,
                        HostEventReceiver* receiver) override;
    std::string wtspace(const std::string& keyword) override;
    std::string cbkrspv() override;
    std::string sysrno(const std::string& field) override;
    void systat(HostStatusRecord& record) override;
    void rterr(std::int16_t number, const std::string& message) override;

    // The last error given to rterr, for the caller of the file dialog.
    std::int16_t lastErrorNumber() const { return m_errorNumber; }
    std::string lastErrorMessage() const { return m_errorMessage; }

private:
    std::string fetchFile(const std::string& localName, const std::string& command);
    std::string upload(const std::string& command, std::string_view path);

    HostEventQueue m_events;
    RemoteChannel m_channel;
    bool m_registered = false;

    std::int16_t m_errorNumber = 0;
    std::string m_errorMessage;
};
