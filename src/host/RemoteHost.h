#pragma once

#include "host/HostConnector.h"
#include "host/RemoteChannel.h"
#include "host/RemoteEndpoint.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

// The host client library over the network to treewright-host (docs/protocol.md).
// Lives on the UI thread: a call returns once its reply came or its time-out ran
// out, the windows answering meanwhile but taking no input (RemoteChannel); a
// call asked for from inside another is refused with the busy error. Between
// calls the event loop reads what the host pushes, so "Session shutdown" and
// list replies arrive while the UI is idle.
class RemoteHost : public QObject, public HostConnector
{
    Q_OBJECT
public:
    using Login = RemoteChannel::Login;

    explicit RemoteHost(RemoteEndpoint endpoint, QObject* parent = nullptr);
    ~RemoteHost() override;

    // Connects when needed and logs in. The caller wipes the password afterwards.
    Login logIn(const std::string& user, const std::string& password, QString* message);

    std::int16_t regapp(const std::string& applicationName, HostEventReceiver* receiver) override;
    // One directory per host below the endpoint's home.
    std::string homedir() override;
    std::int16_t connected() override;
    void freeup() override;
    void unrapp() override;

private:
    // Each request is one frame and its reply; a malformed reply takes the link down.
    std::string write(const std::string& command, std::int16_t length, std::string data) override;
    std::optional<std::string> readRecord(const std::string& command, std::int16_t length) override;
    std::string readText(const std::string& command) override;
    // A file comes in parts, each asked for once the one before is written.
    std::optional<std::int64_t> fetchFile(const std::string& command, const FileSink& sink) override;
    std::string upload(hostfiles::UploadFile file) override;
    bool startList(const std::string& command, const std::string& prefix, std::int16_t number,
                   HostEventReceiver* receiver) override;
    std::optional<HostStatus> status() override;
    // Another call waits: this one is refused, the last error says why.
    bool refusedWhileWaiting();

    RemoteChannel m_channel;
};
