#pragma once

#include "host/RemoteHost.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>

// A real treewright-host over a fresh menu database in a temporary directory,
// serving on an ephemeral loopback port, with cheap test-only password hashes.
// A database that cannot be made fails the test.
class ServerProcess
{
public:
    ServerProcess();
    ~ServerProcess();

    QString databasePath() const { return m_dir.filePath(QStringLiteral("menu.db")); }
    QString dir() const { return m_dir.path(); }
    // Runs a treewright-host verb to its end; stdin is written first. A verb that
    // does not start, hangs or crashes fails the test (and gives -1). With
    // standardOutput its output goes to that file, and output has standard error only.
    int run(const QStringList& args, const QByteArray& input = {}, QByteArray* output = nullptr,
            const QString& standardOutput = {});
    // Fails the test, with the verb's output, unless the account was added.
    bool addAccount(const std::string& name, const std::string& password);

    // Starts serve with the extra arguments; false when it did not report its port.
    bool start(const QStringList& extra = {});
    // Makes the database anew with the demo tree and the one account, then starts
    // serve; false, with the failure reported, when any step fails.
    bool startDemo(const std::string& name, const std::string& password);
    void terminate(); // SIGTERM
    void kill();      // SIGKILL
    void signal(int number);
    // SIGSTOP, and true once the kernel shows the process stopped; resume() sends SIGCONT.
    bool pause(int ms = 5000);
    void resume();
    bool waitForExit(int ms = 10000);
    int exitCode() const { return m_serve.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_serve.exitStatus(); }
    quint16 port() const { return m_port; }
    qint64 pid() const { return m_serve.processId(); }
    QString log();
    // The log once it holds text (or after ms).
    std::string waitForLog(const QString& text, int ms = 5000);

    RemoteEndpoint endpoint(int replyTimeoutMs = 5000) const;
    // A RemoteHost logged in as name, registered with receiver; null when the login failed.
    std::unique_ptr<RemoteHost> connect(const std::string& name, const std::string& password,
                                        HostEventReceiver* receiver, int replyTimeoutMs = 5000);

private:
    QTemporaryDir m_dir;
    QProcess m_serve;
    QByteArray m_log;
    quint16 m_port = 0;
};

// Runs the event loop until pred is true or ms have passed.
bool waitUntil(const std::function<bool()>& pred, int ms = 5000);

// A fresh self-signed certificate for 127.0.0.1 as dir/name.pem with its key dir/name.key.
bool makeCertificate(const QString& dir, const QString& name);
