#pragma once

#include <QObject>

#include <string>

class HostServer;
class QLocalServer;
class QLocalSocket;

// The running server's door for its administrator: a local socket beside the
// database (never the network port), owner-only, and each connection's peer
// checked to be the server's own user. One request a connection, one line:
//   sessions | end ID | lock release | unlock ADDRESS-OR-ACCOUNT
// answered "ok" or "refused: WHY" on the first line, then the lines asked for.
// Every request is logged.
class ControlSocket : public QObject
{
    Q_OBJECT
public:
    ControlSocket(HostServer& server, QObject* parent = nullptr);
    ~ControlSocket() override;

    // Listens at path; false (with the reason logged) when it cannot, or when a
    // live server already answers there. The server then goes on without it.
    bool listen(const std::string& path);

    // Where the control socket of a database is.
    static std::string pathFor(const std::string& databasePath);
    // The most a request line may hold.
    static constexpr int MaxRequest = 512;

private:
    void accept();
    void read(QLocalSocket* socket);
    std::string answer(const std::string& request, unsigned uid);

    HostServer& m_server;
    QLocalServer* m_listener = nullptr;
    std::string m_path;
};
