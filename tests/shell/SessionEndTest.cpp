/*
 * Runs the main window against a server that drops its link during a tree refresh, and checks that
 * the application's event loop then ends with exit code 1. Start-up fetches the small tree and a
 * click on the refresh button fetches the large one. The loss reaches the test through
 * sessionEnded(), whose handler notes which other windows are still open before it ends the loop.
 * A watchdog ends the loop with a different code if that signal does not come.
 */
#include "host/HostileServer.h"
#include "host/RemoteHost.h"
#include "shell/Launchers.h"
#include "shell/mdiMain.h"
#include "support/MessageBoxAnswer.h"
#include "support/ModalAnswer.h"
#include "support/QtPrinters.h"
#include "tree/frmView.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"

#include <QApplication>
#include <QDir>
#include <QProgressDialog>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

// The program ends with the session, whatever window is open when the host goes.
namespace {

// A whole session's host: the lock granted, nothing kept, the first tree small and
// every later one large, its link lost while a part is awaited.
struct LosingHost
{
    // A part request belongs to the latest fetch, so it goes by the count without raising it:
    // after the first fetch parts come from small, from the second on from large. A fetch has to
    // raise the count before comparing it.
    std::string operator()(const wire::Frame& f)
    {
        const auto type = static_cast<wire::FrameType>(f.type);
        if (type == wire::FrameType::FetchFile)
            return (++fetches == 1 ? small : large)(f);
        if (type == wire::FrameType::FilePart)
            return (fetches == 1 ? small : large)(f);
        if (type == wire::FrameType::ReadRecord)
            return wire::Writer().u32(requestId(f)).u8(0).bytes("").frame(wire::FrameType::RecordReply).value();
        // The unlock command gets the empty reply, because "sa:unlock" does not contain "sa:lock".
        const bool lock = type == wire::FrameType::Write && f.body.find("sa:lock") != std::string::npos;
        return wire::Writer()
            .u32(requestId(f))
            .bytes(lock ? "Access granted" : "")
            .frame(wire::FrameType::TextReply)
            .value();
    }

    std::atomic<int> fetches = 0;
    PartServer small;
    PartServer large;
};

class SessionEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        QDir::setCurrent(home.path());
    }
    void TearDown() override
    {
        // Leaves the temporary directory before the fixture's destructor removes it.
        QDir::setCurrent(m_startDirectory);
        QApplication::setQuitOnLastWindowClosed(false);
    }

    QString m_startDirectory = QDir::currentPath();
    QTemporaryDir home;
};

TEST_F(SessionEnd, AHostLostUnderTheTreeProgressEndsTheEventLoopWithTheLostHostsCode)
{
    auto answers = std::make_shared<LosingHost>();
    answers->small.content = "TOP,00 1\nFORUMS,01 1\n";
    answers->large.content = patterned((4u << 20) + 10);
    answers->large.partDelayMs = 300;
    answers->large.hangUp = true;
    answers->large.partFile = QDir(home.path()).filePath(QStringLiteral("HOSTILE.C_T.part")).toStdString();
    // The lambda shares the answers by pointer: the atomic counter makes LosingHost impossible to
    // copy, and the test reads that same counter at the end.
    HostileServer server([answers](const wire::Frame& f) { return (*answers)(f); });
    RemoteHost host(server.endpoint(home.path(), 10000));
    QString message;
    ASSERT_EQ(host.logIn("ann", "pw", &message), RemoteHost::Login::Ok) << message.toStdString();
    ProgramState state;
    AppContext context{state, host};
    InstallLaunchers(context);

    // As the program runs its session: the last-window rule on, the session's end wired to the loop.
    QApplication::setQuitOnLastWindowClosed(true);
    mdiMain window(context);
    QStringList openAtTheEnd;
    QObject::connect(&window, &mdiMain::sessionEnded, &window, [&](int code) {
        for (const QWidget* w : QApplication::topLevelWidgets()) {
            if (w != &window && w->isVisible())
                openAtTheEnd << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
        }
        QCoreApplication::exit(code);
    });
    ASSERT_TRUE(window.startUp());
    auto* tree = window.findChild<frmView*>();
    ASSERT_NE(tree, nullptr);

    const ModalAnswer progress = answerModal<QProgressDialog>([](QProgressDialog*) {}, QStringLiteral("TreeProgress"));
    std::vector<ShownMessage> shown;
    const ModalAnswer told = answerMessageBox(shown);
    // The click waits until exec() is processing events; an exit() called before the loop runs
    // would have no effect.
    QTimer::singleShot(0, tree->cmdRefresh, &QPushButton::click);
    // Differs from the expected 1, so a timeout fails the check on exec() instead of hanging the
    // test run.
    constexpr int StillRunning = -99;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(StillRunning); });
    watchdog.start(10000);

    EXPECT_EQ(QApplication::exec(), 1) << "the event loop did not end with the session";
    EXPECT_TRUE(progress.answered());
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(shown[0].text.contains(QStringLiteral("was lost."))) << shown[0].text.toStdString();
    // One fetch came from startUp(), the other from the refresh click.
    EXPECT_EQ(answers->fetches.load(), 2);
    EXPECT_EQ(openAtTheEnd, QStringList()) << "windows left open when the session ended";
}

} // namespace
