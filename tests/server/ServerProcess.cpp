/*
 * Drives the real host program for the tests: short verbs run to their end with their input and
 * output captured, while one long-lived serve process is started, watched through its log,
 * signalled and stopped. The constructor has already made a database, so accounts can be added and
 * serve started at once. The port comes from the server's own log line, so endpoint() and
 * connect() are of use only after start() has returned true. Waiting goes through waitUntil, which
 * keeps Qt's events running.
 */
#include "server/ServerProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {
const QString Program = QStringLiteral(TREEWRIGHT_HOST_BIN);
}

bool waitUntil(const std::function<bool()>& pred, int ms)
{
    QDeadlineTimer deadline(ms);
    // The condition is tested before the deadline, so it is tried at least once even with 0 ms.
    // Events must run between tries, since process and socket states that the conditions look at
    // change through them; a plain sleep would leave those states stale.
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

ServerProcess::ServerProcess()
{
    if (!m_dir.isValid()) {
        // A non-fatal failure, because gtest's ASSERT macros return from the function and cannot
        // be used in a constructor.
        ADD_FAILURE() << "no temporary directory: " << m_dir.errorString().toStdString();
        return;
    }
    QByteArray out;
    const int code =
        run({QStringLiteral("init"), QStringLiteral("--db"), databasePath(), QStringLiteral("--no-account")}, {}, &out);
    if (code != 0)
        ADD_FAILURE() << "init exited with " << code << ":\n" << out.toStdString();
}

ServerProcess::~ServerProcess()
{
    // The server has to be gone before the members are destroyed: m_serve goes first, then m_dir,
    // which deletes the directory holding the database. SIGKILL also ends a server that a test
    // left stopped by pause().
    if (m_serve.state() != QProcess::NotRunning) {
        m_serve.kill();
        m_serve.waitForFinished(5000);
    }
}

int ServerProcess::run(const QStringList& args, const QByteArray& input, QByteArray* output,
                       const QString& standardOutput)
{
    const std::string verb = (QStringLiteral("treewright-host ") + args.join(QLatin1Char(' '))).toStdString();
    QProcess p;
    if (!standardOutput.isEmpty())
        p.setStandardOutputFile(standardOutput);
    p.start(Program, args);
    if (!p.waitForStarted(10000)) {
        ADD_FAILURE() << verb << " did not start: " << p.errorString().toStdString();
        if (output)
            output->clear();
        return -1;
    }
    p.write(input);
    // End of file on standard input lets a verb that reads a name or password finish, even when
    // the input is empty.
    p.closeWriteChannel();
    // A verb that hangs is a failure of its own, not an exit code.
    const bool finished = p.waitForFinished(30000);
    if (!finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    // Read after the kill too, so that a verb that hung still shows what it printed. Standard
    // output comes first, then standard error, not in the order written.
    const QByteArray out = p.readAllStandardOutput() + p.readAllStandardError();
    if (output)
        *output = out;
    if (!finished) {
        ADD_FAILURE() << verb << " did not finish within 30 s; its output:\n" << out.toStdString();
        return -1;
    }
    if (p.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << verb << " crashed; its output:\n" << out.toStdString();
        return -1;
    }
    return p.exitCode();
}

bool ServerProcess::addAccount(const std::string& name, const std::string& password)
{
    QByteArray out;
    // The password goes in as a line on standard input, so it is not part of the command that
    // run() quotes in its failure messages.
    const int code = run({QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("--db"), databasePath(),
                          QStringLiteral("--hash-cost"), QStringLiteral("minimum"), QString::fromStdString(name)},
                         QByteArray::fromStdString(password + "\n"), &out);
    if (code != 0)
        ADD_FAILURE() << "user add " << name << " exited with " << code << ":\n" << out.toStdString();
    return code == 0;
}

bool ServerProcess::start(const QStringList& extra)
{
    m_log.clear();
    m_port = 0;
    QStringList args{QStringLiteral("serve"),    QStringLiteral("--db"),        databasePath(),
                     QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--hash-cost"),
                     QStringLiteral("minimum")};
    args += extra;
    m_serve.start(Program, args);
    if (!m_serve.waitForStarted(10000))
        return false;
    static const QRegularExpression listening(QStringLiteral("listening on \\S+ port (\\d+)"));
    return waitUntil(
               [&] {
                   const auto m = listening.match(log());
                   if (m.hasMatch())
                       m_port = static_cast<quint16>(m.captured(1).toUInt());
                   return m_port != 0 || m_serve.state() == QProcess::NotRunning;
               },
               10000) &&
           m_port != 0;
}

QString ServerProcess::log()
{
    // Reading drains the process's buffer, so the pieces are collected in m_log; otherwise a
    // second call would lose the earlier lines.
    m_log += m_serve.readAllStandardError();
    return QString::fromLatin1(m_log);
}

std::string ServerProcess::waitForLog(const QString& text, int ms)
{
    waitUntil(
        [&] {
            m_serve.waitForReadyRead(10);
            return log().contains(text);
        },
        ms);
    return log().toStdString();
}

void ServerProcess::terminate()
{
    ::kill(static_cast<pid_t>(m_serve.processId()), SIGTERM);
}

void ServerProcess::signal(int number)
{
    ::kill(static_cast<pid_t>(m_serve.processId()), number);
}

bool ServerProcess::pause(int ms)
{
    signal(SIGSTOP);
    // The signal only asks; until the state says T the server may still answer.
    const QString stat = QStringLiteral("/proc/%1/stat").arg(m_serve.processId());
    return waitUntil(
        [&] {
            QFile f(stat);
            if (!f.open(QIODevice::ReadOnly))
                return false;
            const QByteArray line = f.readAll();
            // In "1234 (treewright-host) T 1 ..." the state is the first letter after the last
            // parenthesis.
            const qsizetype end = line.lastIndexOf(')'); // the command name may hold anything
            return end >= 0 && line.mid(end + 1).trimmed().startsWith('T');
        },
        ms);
}

void ServerProcess::resume()
{
    signal(SIGCONT);
}

void ServerProcess::kill()
{
    m_serve.kill();
}

bool ServerProcess::waitForExit(int ms)
{
    const bool done = waitUntil([&] { return m_serve.state() == QProcess::NotRunning; }, ms);
    log();
    return done;
}

RemoteEndpoint ServerProcess::endpoint(int replyTimeoutMs) const
{
    RemoteEndpoint e;
    e.host = QStringLiteral("127.0.0.1");
    e.port = m_port;
    e.home = m_dir.filePath(QStringLiteral("home"));
    e.replyTimeoutMs = replyTimeoutMs;
    return e;
}

std::unique_ptr<RemoteHost> ServerProcess::connect(const std::string& name, const std::string& password,
                                                   HostEventReceiver* receiver, int replyTimeoutMs)
{
    auto host = std::make_unique<RemoteHost>(endpoint(replyTimeoutMs));
    QString message;
    if (host->logIn(name, password, &message) != RemoteHost::Login::Ok)
        return nullptr;
    // Registration follows the login, so a refused login leaves the receiver untouched.
    host->regapp("ZORVA", receiver);
    return host;
}

// A fresh self-signed certificate for 127.0.0.1 as name.pem with its key name.key.
bool makeCertificate(const QString& dir, const QString& name)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), dir + QLatin1Char('/') + name + QStringLiteral(".key"),
                   QStringLiteral("-out"), dir + QLatin1Char('/') + name + QStringLiteral(".pem"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1")});
    return openssl.waitForFinished(20000) && openssl.exitCode() == 0;
}

bool ServerProcess::startDemo(const std::string& name, const std::string& password)
{
    // init refuses to overwrite an existing file, and the constructor has already made one. Call
    // this while no server is running, as the database is deleted here.
    QFile::remove(databasePath());
    const int init = run({QStringLiteral("init"), QStringLiteral("--db"), databasePath(), QStringLiteral("--demo"),
                          QStringLiteral("--no-account")});
    if (init != 0) {
        ADD_FAILURE() << "init --demo exited with " << init;
        return false;
    }
    if (!addAccount(name, password))
        return false;
    if (!start()) {
        ADD_FAILURE() << "serve did not start: " << log().toStdString();
        return false;
    }
    return true;
}
