/*
 * Runs the Menu Tree window against a server built in the test, whose answers come late, break off
 * or arrive behind a flood of notices. File requests go to a shared PartServer, which the test
 * sets up beforehand and whose fetch count it reads afterwards; other requests get short fixed
 * replies. Each test logs in and registers a receiver, and two of them also arm answers for
 * dialogs, before ShowTreeWindow starts the download. Afterwards posted deletions are flushed, the
 * window, files or counts are checked, and the host is unregistered.
 */
#include "TreeWindowFixture.h"

#include "host/HostileServer.h"
#include "host/RemoteHost.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <QRadioButton>
#include <QTimer>

#include <memory>

// The Menu Tree's download from a remote host that keeps its parts back.
namespace {

struct SlowTreeHost
{
    // The lambda holds its own shared pointer to the parts, so the server can answer for as long
    // as it lives. Members are built in the order they are declared, so server has to stay above
    // host, which takes its endpoint from it.
    explicit SlowTreeHost(std::shared_ptr<PartServer> parts, const QString& home)
        : parts(parts), server([parts](const wire::Frame& f) { return answer(*parts, f); }),
          host(server.endpoint(home, 10000))
    {
    }

    // Records and texts the tree window asks for first: none kept on this host.
    static std::string answer(PartServer& parts, const wire::Frame& f)
    {
        // Each reply repeats the id of its request. A record request gets a zero byte and no
        // bytes, and whatever is neither a file nor a record request gets an empty text.
        const auto type = static_cast<wire::FrameType>(f.type);
        if (type == wire::FrameType::FetchFile || type == wire::FrameType::FilePart)
            return parts(f);
        if (type == wire::FrameType::ReadRecord)
            return wire::Writer().u32(requestId(f)).u8(0).bytes("").frame(wire::FrameType::RecordReply).value();
        return wire::Writer().u32(requestId(f)).bytes("").frame(wire::FrameType::TextReply).value();
    }

    std::shared_ptr<PartServer> parts;
    HostileServer server;
    RemoteHost host;
    HostEventReceiver receiver;
};

class TreeDownloadTest : public TreeWindowTest
{
protected:
    // A tree large enough to show its progress, each part after the first seconds late.
    std::unique_ptr<SlowTreeHost> slowHost(int partDelayMs, bool hangUp = false)
    {
        // The size is 4,194,314 bytes; the odd 10 keep it from being a multiple of a power-of-two
        // block. The .part path is made absolute from the current directory, where the tests later
        // check that the file is gone.
        auto parts = std::make_shared<PartServer>();
        parts->content = patterned((4u << 20) + 10);
        parts->partDelayMs = partDelayMs;
        parts->partFile = QDir::current().filePath(QStringLiteral("HOSTILE.C_T.part")).toStdString();
        parts->hangUp = hangUp;
        auto made = std::make_unique<SlowTreeHost>(parts, QDir::currentPath());
        QString message;
        // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
        // value. A failed login is reported, but the test goes on.
        EXPECT_EQ(made->host.logIn("ann", "pw", &message), RemoteHost::Login::Ok) << message.toStdString();
        // The receiver is registered by address. It stays valid after the return because the whole
        // SlowTreeHost is on the heap and only its pointer moves.
        EXPECT_NE(made->host.regapp("ZORVA", &made->receiver), 0);
        return made;
    }
};

TEST_F(TreeDownloadTest, TheProgressCancelEndsATrickledDownloadWithoutWaitingForThePart)
{
    const auto slow = slowHost(3000);
    AppContext remote{state, slow->host, &area, &area, {}, {}, {}, {}};
    // Both answers are armed before ShowTreeWindow, since the dialogs open and must be answered
    // while that call is still running.
    const ModalAnswer cancelled =
        answerModal<QProgressDialog>([](QProgressDialog* dialog) { dialog->cancel(); }, QStringLiteral("TreeProgress"));
    QElapsedTimer took;
    qint64 toldAfter = -1;
    QString told;
    const ModalAnswer failed = answerModal<gmsgbx>([&](gmsgbx* box) {
        toldAfter = took.elapsed();
        told = readMessageBox(box).text;
        box->okbut->click();
    });
    // The message box handler reads this timer, so it has to run before the window opens.
    took.start();
    ShowTreeWindow(remote);
    EXPECT_TRUE(cancelled.answered());
    EXPECT_TRUE(failed.answered());
    // The limit is half the 3000 ms part delay, so a cancel that sat out a part would exceed it.
    // The starting value -1 would pass as well, which is why the box is first checked to have been
    // answered.
    EXPECT_LT(toldAfter, 1500) << "the cancel waited for the part";
    EXPECT_EQ(told, QStringLiteral("Unable to load menu tree!"));
    EXPECT_FALSE(QFile::exists(QStringLiteral("HOSTILE.C_T.part")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("HOSTILE.C_T")));
    // No event loop runs here to carry out deleteLater, so the deletion is forced before view() is
    // checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(slow->host.connected(), 1) << "a cancel is no lost connection";
    slow->host.unrapp();
}

// The host goes while a part is awaited; the session's end closes the windows, as the
// main window does, and the tree window that waited is not touched after.
TEST_F(TreeDownloadTest, AHostThatGoesWhileAPartIsAwaitedEndsTheSessionAfterTheWait)
{
    const auto slow = slowHost(500, true);
    AppContext remote{state, slow->host, &area, &area, {}, {}, {}, {}};
    bool lost = false;
    // The flag latches, so a later event with another text doesn't reset it. Windows are closed
    // and deleted inside the handler itself, so none is left by the time it returns.
    QObject::connect(&slow->receiver, &HostEventReceiver::hostEvent, [&](const QString& text, int) {
        lost = lost || text == QStringLiteral("Connection down");
        area.closeAllSubWindows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    const ModalAnswer progress = answerModal<QProgressDialog>([](QProgressDialog*) {}, QStringLiteral("TreeProgress"));
    expectMessage();
    ShowTreeWindow(remote);
    // The lost connection may be reported only after ShowTreeWindow has returned; this keeps
    // events running for up to 5 seconds until it is.
    EXPECT_TRUE(QTest::qWaitFor([&] { return lost; }, 5000));
    // ASSERT, because the next line indexes the first message.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("Unable to load menu tree!"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view(), nullptr);
    EXPECT_FALSE(QFile::exists(QStringLiteral("HOSTILE.C_T.part")));
    slow->host.unrapp();
}

// What the user clicks or types while the tree comes reaches no window: no second
// download starts inside the first, and no message says one failed.
TEST_F(TreeDownloadTest, InputWhileTheTreeComesStartsNoSecondDownload)
{
    // The fetch is held for 1000 ms and the input is sent after 300 ms, so it falls inside the
    // download.
    auto parts = std::make_shared<PartServer>();
    parts->content = DemoTree;
    parts->fetchDelayMs = 1000;
    SlowTreeHost slow(parts, QDir::currentPath());
    QString message;
    ASSERT_EQ(slow.host.logIn("ann", "pw", &message), RemoteHost::Login::Ok) << message.toStdString();
    ASSERT_NE(slow.host.regapp("ZORVA", &slow.receiver), 0);
    AppContext remote{state, slow.host, &area, &area, {}, {}, {}, {}};
    int tried = 0;
    QTimer::singleShot(300, &area, [&] {
        frmView* v = view();
        // Without a window nothing is clicked and tried stays 0, which the check after the
        // download reports.
        if (!v)
            return;
        ++tried;
        QTest::mouseClick(v->cmdRefresh, Qt::LeftButton);
        QTest::keyClick(v, Qt::Key_R, Qt::AltModifier);
        QTest::mouseClick(v->optTerminal, Qt::LeftButton);
    });
    ShowTreeWindow(remote);
    // Gives input still queued from the download a chance to act before the fetches are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(tried, 1) << "the clicks came inside the download";
    EXPECT_EQ(parts->fetches.load(), 1);
    frmView* v = view();
    ASSERT_NE(v, nullptr);
    // The click on optTerminal must have had no effect, neither at once nor afterwards.
    EXPECT_TRUE(v->optClient->isChecked());
    EXPECT_EQ(rowsOf(v).size(), 7u);
    area.closeAllSubWindows(); // while its host is there
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    slow.host.unrapp();
}

// 1,200 notices, each asking for the whole tree, while the first download's reply is
// held: the tree comes at most twice, no message is shown, and the window closes.
TEST_F(TreeDownloadTest, NoticesWhileTheTreeComesAskForOneMoreDownloadAtMost)
{
    auto parts = std::make_shared<PartServer>();
    parts->content = DemoTree;
    HostileServer server([parts](const wire::Frame& f) {
        const auto type = static_cast<wire::FrameType>(f.type);
        if (type == wire::FrameType::FetchFile) {
            std::string out;
            // Only the fetch that finds the counter at 0 brings notices; otherwise the download
            // they cause would bring 1,200 more. They are numbered from change 6 to change 1205,
            // all above the 5 given as the text reply below.
            for (int i = 0; parts->fetches.load() == 0 && i < 1200; ++i)
                out += wire::Writer()
                           .bytes("Tree changed")
                           .u32(0)
                           .bytes("change " + std::to_string(6 + i) + "\nwhole\n")
                           .frame(wire::FrameType::Event)
                           .value();
            // The notices stand in front of the file reply, so the client reads all of them before
            // its download can go on.
            return out + (*parts)(f);
        }
        if (type == wire::FrameType::ReadRecord)
            return wire::Writer().u32(requestId(f)).u8(0).bytes("").frame(wire::FrameType::RecordReply).value();
        return wire::Writer().u32(requestId(f)).bytes("5").frame(wire::FrameType::TextReply).value();
    });
    RemoteHost host(server.endpoint(QDir::currentPath(), 10000));
    HostEventReceiver receiver;
    QString message;
    ASSERT_EQ(host.logIn("ann", "pw", &message), RemoteHost::Login::Ok) << message.toStdString();
    ASSERT_NE(host.regapp("ZORVA", &receiver), 0);
    AppContext remote{state, host, &area, &area, {}, {}, {}, {}};
    remote.hostEvents = &receiver;
    ShowTreeWindow(remote);
    // Though 1,200 notices were sent, the number waiting must stay within the queue's bound.
    EXPECT_LE(host.waitingEvents().waitingCount(), HostEventQueue::MaxNotices + 1);
    // Runs the event loop so that the one further download can start and finish before the count
    // is taken.
    QTest::qWait(300);
    EXPECT_EQ(parts->fetches.load(), 2) << "one download, and one more for the notices";
    EXPECT_TRUE(messages.empty());
    frmView* v = view();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(rowsOf(v).size(), 7u);
    area.closeAllSubWindows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view(), nullptr);
    EXPECT_EQ(host.waitingEvents().waitingCount(), 0u);
    host.unrapp();
}

} // namespace
