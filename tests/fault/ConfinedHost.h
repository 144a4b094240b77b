#pragma once

#include "host/RemoteHost.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>

class HostEventReceiver;

// A treewright-host whose menu database lives on a small file system of its
// own: a tmpfs mounted in user, mount and process namespaces, so the test can
// fill it, empty it and turn it read-only without privileges, and the host
// ends with the test. serve runs without
// capabilities, so file modes bind it even where the tests run as root. The
// database is made outside with one account, "ann".
class ConfinedHost
{
public:
    static constexpr const char* User = "ann";
    static constexpr const char* Password = "ann-secret-1";

    explicit ConfinedHost(const QString& size = QStringLiteral("4m"));
    ~ConfinedHost();

    // Empty when the file system is in place; otherwise why the machine cannot.
    QString unavailable() const { return m_unavailable; }

    // Runs one step of the control shell; its exit status (-1: no answer).
    // fillN (N KiB left), free: the file system's space; ro, rw: remounts it (only while
    // serve is stopped: open files keep a mount writable); protect, unprotect:
    // the database files' write bits.
    int step(const std::string& name);
    // Starts serve; true once it listens. False when it exited or never said.
    bool start();
    void stop();  // SIGTERM, and waits for serve to end cleanly
    void kill9(); // SIGKILL, and waits
    // What serve wrote since it was last started.
    QString serveLog() const;

    // An editor's connection, logged in; null when the login failed.
    std::unique_ptr<RemoteHost> connect(HostEventReceiver* receiver);

private:
    QTemporaryDir m_dir;
    QProcess m_shell;
    QString m_unavailable;
    quint16 m_port = 0;
};
