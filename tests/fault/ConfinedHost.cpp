/*
 * Runs a serve process on a small tmpfs that a test can fill, remount or write-protect. The
 * constructor makes the database, then starts a shell in its own namespaces, which mounts the
 * tmpfs and copies the database in. After that each action is one line written to the shell and
 * one "done" line read back, so steps run strictly one after another. Files in the temporary
 * directory carry serve's pid, log and exit status between the shell and the C++ side. connect()
 * needs the port that start() reads from that log.
 */
#include "fault/ConfinedHost.h"

#include "server/ServerProcess.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

const QString Program = QStringLiteral(TREEWRIGHT_HOST_BIN);

// $1 the test's directory (the database to copy in is there), $2 the host program, $3 the size.
// It answers "ready" once mounted, then "done STEP STATUS" for every step it reads.
const char* const Shell = R"sh(
dir=$1 host=$2 size=$3 mnt=$1/mnt
command -v setpriv >/dev/null || { echo "setpriv is missing" >&2; exit 3; }
mkdir -p "$mnt" && mount -t tmpfs -o "size=$size,mode=0700" fault "$mnt" || exit 3
cp "$dir/menu.db" "$mnt/menu.db" || exit 3
echo ready
wait_exit() { while [ ! -e "$dir/serve.exit" ]; do sleep 0.02; done; }
while read -r step; do
    case $step in
    start) rm -f "$dir/serve.exit" "$dir/serve.log"
           ( setpriv --bounding-set=-all --inh-caps=-all "$host" serve --db "$mnt/menu.db" \
                 --listen 127.0.0.1:0 --hash-cost minimum >"$dir/serve.log" 2>&1 &
             echo $! >"$dir/serve.pid"; wait $!; echo $? >"$dir/serve.exit" ) & ;;
    stop) kill -TERM "$(cat "$dir/serve.pid")" && wait_exit ;;
    kill) kill -KILL "$(cat "$dir/serve.pid")" && wait_exit ;;
    fill*) dd if=/dev/zero of="$mnt/filler" bs=4096 2>/dev/null; [ -s "$mnt/filler" ] &&
           truncate -s "-${step#fill}K" "$mnt/filler" ;;
    free) rm -f "$mnt/filler" ;;
    ro) mount -o remount,ro "$mnt" ;;
    rw) mount -o remount,rw "$mnt" ;;
    protect) chmod a-w "$mnt"/menu.db* ;;
    unprotect) chmod u+w "$mnt"/menu.db* ;;
    *) false ;;
    esac
    echo "done $step $?"
done
)sh";

// A file that cannot be opened reads as empty, so a log that does not exist yet simply fails to
// match while start() polls.
QString readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
}

} // namespace

// Only a failed unshare or mount sets m_unavailable, which lets tests skip. Earlier failures are
// reported as test failures and leave the shell unstarted, so step() then answers -1.
ConfinedHost::ConfinedHost(const QString& size)
{
    if (!m_dir.isValid()) {
        ADD_FAILURE() << "no temporary directory";
        return;
    }
    // The database as an operator makes it, before it moves onto the small file system.
    ServerProcess maker;
    if (!maker.addAccount(User, Password))
        return;
    if (!QFile::copy(maker.databasePath(), m_dir.filePath(QStringLiteral("menu.db")))) {
        ADD_FAILURE() << "cannot copy the database";
        return;
    }
    // Mapping to root inside the user namespace is what permits the mount. With --pid and --fork
    // the shell is the first process of its namespace, so its death ends serve too. The "sh" after
    // the script becomes $0, which makes the directory $1, the program $2 and the size $3.
    m_shell.start(QStringLiteral("unshare"),
                  {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                   QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc"),
                   QStringLiteral("--kill-child"), QStringLiteral("sh"), QStringLiteral("-c"),
                   QString::fromLatin1(Shell), QStringLiteral("sh"), m_dir.path(), Program, size});
    const bool started = m_shell.waitForStarted(10000);
    QByteArray out;
    // Reading up to "ready" also drains it, so the first step() sees only its own answer.
    while (started && !out.contains("ready\n") && m_shell.waitForReadyRead(10000))
        out += m_shell.readAllStandardOutput();
    if (!started) {
        m_unavailable =
            QStringLiteral("cannot run unshare for a file system of the test's own: ") + m_shell.errorString();
    } else if (!out.contains("ready\n")) {
        // The script exits when a setup command fails; waiting for that lets its whole error text
        // arrive before it is read.
        m_shell.waitForFinished(5000);
        m_unavailable = QStringLiteral("cannot mount a small file system in a user and mount namespace here: ") +
                        QString::fromLocal8Bit(m_shell.readAllStandardError()).trimmed();
    }
}

ConfinedHost::~ConfinedHost()
{
    if (m_shell.state() == QProcess::NotRunning)
        return;
    m_shell.closeWriteChannel(); // the shell's loop ends; killing unshare takes the rest down
    m_shell.kill();
    m_shell.waitForFinished(5000);
}

// The answer repeats the step's name: "fill30" gives "done fill30 0", and cutting the 12-character
// prefix leaves status 0.
int ConfinedHost::step(const std::string& name)
{
    if (!m_unavailable.isEmpty() || m_shell.state() != QProcess::Running)
        return -1;
    m_shell.write(QByteArray::fromStdString(name + "\n"));
    const QByteArray prefix = QByteArray::fromStdString("done " + name + " ");
    QByteArray out = m_shell.readAllStandardOutput();
    // Output may arrive in pieces, so this reads on until a line is complete, or until 30 seconds
    // pass without output or the shell ends.
    while (!out.endsWith('\n') && m_shell.waitForReadyRead(30000))
        out += m_shell.readAllStandardOutput();
    if (!out.startsWith(prefix)) {
        ADD_FAILURE() << "step " << name << " gave \"" << out.toStdString() << "\"";
        return -1;
    }
    return out.mid(prefix.size()).trimmed().toInt();
}

bool ConfinedHost::start()
{
    // Clears the previous run's port, which would otherwise end the wait below at once.
    m_port = 0;
    // Status 0 only means that serve was launched in the background; whether it listens shows in
    // its log.
    if (step("start") != 0)
        return false;
    static const QRegularExpression listening(QStringLiteral("listening on \\S+ port (\\d+)"));
    // The start step removes this file before launching, so finding it means that this run has
    // ended.
    const QString exited = m_dir.filePath(QStringLiteral("serve.exit"));
    waitUntil(
        [&] {
            const auto m = listening.match(serveLog());
            if (m.hasMatch())
                m_port = static_cast<quint16>(m.captured(1).toUInt());
            // An early exit stops the wait without using up the 10 seconds; the port is then still
            // 0 and start() returns false.
            return m_port != 0 || QFile::exists(exited);
        },
        10000);
    return m_port != 0;
}

void ConfinedHost::stop()
{
    // The step answers only once serve.exit exists, so the status read next belongs to the run
    // just stopped. A serve that died of the signal itself would leave 143 (128 + 15) and fail the
    // check.
    EXPECT_EQ(step("stop"), 0);
    // A clean shutdown, sanitizers' reports at exit included.
    EXPECT_EQ(readFile(m_dir.filePath(QStringLiteral("serve.exit"))).trimmed(), QStringLiteral("0"))
        << serveLog().toStdString();
}

void ConfinedHost::kill9()
{
    // The exit status is not checked, because a process ended by SIGKILL cannot report 0.
    EXPECT_EQ(step("kill"), 0);
}

QString ConfinedHost::serveLog() const
{
    return readFile(m_dir.filePath(QStringLiteral("serve.log")));
}

std::unique_ptr<RemoteHost> ConfinedHost::connect(HostEventReceiver* receiver)
{
    RemoteEndpoint e;
    e.host = QStringLiteral("127.0.0.1");
    e.port = m_port;
    // The client's home lies beside the tmpfs mount, not in it, so its files take none of the
    // limited space.
    e.home = m_dir.filePath(QStringLiteral("home"));
    e.replyTimeoutMs = 10000;
    auto host = std::make_unique<RemoteHost>(e);
    QString message;
    if (host->logIn(User, Password, &message) != RemoteHost::Login::Ok) {
        ADD_FAILURE() << "login: " << message.toStdString();
        return nullptr;
    }
    host->regapp("ZORVA", receiver);
    return host;
}
