/*
 * Checks what a caller with given keys would see of a page and how they could get to it. The model
 * tests need no host: they feed page records, or access entries as text, to the preview functions
 * and compare the wording. The window tests start a demo host and work the preview, the access
 * dialog, the page editors and the menu tree with keys, clicks and typed key sets. The
 * parameterised ones run once with the host in this process and once through a server process, and
 * expect the same text from both. Replies can come after the call that asked for them, so steps
 * that depend on one wait for it before checking.
 */
#include "server/ServerProcess.h"

#include "dialogs/ginpbx.h"
#include "editors/PreviewModel.h"
#include "editors/frmAccess.h"
#include "editors/frmMenu.h"
#include "editors/frmOneChild.h"
#include "editors/frmPreview.h"
#include "host/EmbeddedHost.h"
#include "host/Exchange.h"
#include "host/HostEventReceiver.h"
#include "records/FieldText.h"
#include "records/PageFlags.h"
#include "shell/Launchers.h"
#include "support/ModalAnswer.h"
#include "tree/PageOperations.h"
#include "tree/TreeListModel.h"
#include "tree/TreeListView.h"
#include "tree/TreeShade.h"
#include "tree/frmView.h"
#include "ui/AppContext.h"
#include "ui/Beep.h"
#include "ui/ProgramState.h"

#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using preview::CallerKeys;

// "X text|state" per listed line, then each note.
std::vector<std::string> describe(const preview::PagePreview& p)
{
    // The order is fixed: display file, icons, lines, notes. A case must list what it wants in
    // that order, since whole vectors are compared.
    std::vector<std::string> out;
    if (!p.displayFile.empty())
        out.push_back("file " + p.displayFile);
    if (p.asIcons)
        out.push_back("icons");
    for (const preview::Line& l : p.lines) {
        const char* state = l.state == preview::LineState::Usable   ? "usable"
                            : l.state == preview::LineState::Dimmed ? "dimmed"
                                                                    : "listed";
        // In view 'A' a line starts with its selection character, otherwise with its icon name, so
        // the second selection reads "B Keyed" in one view and "KEY Keyed" in the other.
        out.push_back((p.view == 'A' ? std::string(1, l.selchr) + " " : l.icon + " ") + l.text + "|" + state);
    }
    for (const std::string& n : p.notes)
        out.push_back(n);
    return out;
}

// One row of the table below. The view and flags go into the page, keyreq and optdsp into the
// second selection only, and keys is the caller's key set as it would be typed.
struct PreviewCase
{
    const char* name;
    char view;
    std::uint16_t flags;
    const char* keyreq;
    int optdsp;
    const char* keys;
    std::vector<std::string> want;
};

TEST(PreviewModel, ShowsWhatTheRecordsSayForEachKeySet)
{
    // A menu page with an open selection at 0 and one that needs keyreq at 1.
    const std::vector<PreviewCase> cases = {
        {"open and keyed, no keys", 'A', 0, "MEMBER", 0, "", {"file MENUS\\P.MNU", "A Open|usable"}},
        {"dimmed without the key", 'A', 0, "MEMBER", 1, "", {"file MENUS\\P.MNU", "A Open|usable", "B Keyed|dimmed"}},
        {"listed without the key", 'A', 0, "MEMBER", 2, "", {"file MENUS\\P.MNU", "A Open|usable", "B Keyed|listed"}},
        {"a value no editor writes hides", 'A', 0, "MEMBER", 7, "OTHER", {"file MENUS\\P.MNU", "A Open|usable"}},
        {"the key in any case",
         'A',
         0,
         "Member ",
         0,
         " member,X",
         {"file MENUS\\P.MNU", "A Open|usable", "B Keyed|usable"}},
        {"every key", 'A', 0, "MEMBER", 0, "*", {"file MENUS\\P.MNU", "A Open|usable", "B Keyed|usable"}},
        {"no display file", 'A', FLAG_FILEICONS, "", 0, "", {"A Open|usable", "B Keyed|usable"}},
        {"client view: long descriptions", 'C', 0, "MEMBER", 2, "", {"OPEN Open door|usable", "KEY Keyed|listed"}},
        {"client view as icons",
         'C',
         FLAG_FILEICONS,
         "MEMBER",
         0,
         "MEMBER",
         {"icons", "OPEN Open door|usable", "KEY Keyed|usable"}},
        {"disabled and auto-select",
         'A',
         FLAG_DISABLED | FLAG_AUTOSELECT,
         "",
         0,
         "",
         {"file MENUS\\P.MNU", "A Open|usable", "B Keyed|usable", "Disabled: callers cannot enter this page.",
          "Auto-select is set for this page."}},
        {"module page, terminal",
         'A',
         FLAG_MODULEPAGE | FLAG_NOMODHDR,
         "",
         0,
         "",
         {"Starts the module Forum with the command string \"f=1\".", "No module page header is shown."}},
        {"module page, client/server agent",
         'C',
         FLAG_MODULEPAGE | FLAG_CSMODULE,
         "",
         0,
         "",
         {"Starts the agent Forum with the command string \"f=1\"."}},
        {"file page",
         'A',
         FLAG_FILEPAGE,
         "",
         0,
         "",
         {"Shows the file MENUS\\P.MNU.", "The file page header is shown."}},
    };
    // The records are built anew for each case, so nothing carries over from one to the next.
    for (const PreviewCase& c : cases) {
        PageRecord page;
        page.mode = c.view;
        WriteField(page.name, "P");
        // The record holds the flags as a signed 16-bit number; the cast keeps the bits as they
        // are.
        page.flags = static_cast<std::int16_t>(c.flags);
        // File, module and command string are filled in for each case, so view and flags alone
        // decide what shows. FLAG_MODULEPAGE turns "Forum" and "f=1" into a note, FLAG_FILEPAGE
        // does so with the file, and a menu in view 'A' names the file unless FLAG_FILEICONS is
        // set.
        WriteField(page.dispfile, "MENUS\\P.MNU");
        WriteField(page.modname, "Forum");
        WriteField(page.cmdstr, "f=1");
        // Zeroed, so the positions not filled in below have no destination and add no line.
        std::array<SelectionRecord, 25> sel{};
        sel[0].selchr = 'A';
        WriteField(sel[0].destpage, "OPEN");
        WriteField(sel[0].iconame, "OPEN");
        WriteField(sel[0].shortd, "Open");
        WriteField(sel[0].longd, "Open door");
        sel[1].selchr = 'B';
        WriteField(sel[1].destpage, "KEYED");
        WriteField(sel[1].iconame, "KEY");
        WriteField(sel[1].shortd, "Keyed");
        WriteField(sel[1].keyreq, c.keyreq);
        // Decides what becomes of B when the caller lacks keyreq: 0 leaves it out, 1 dims it, 2
        // lists it, and 7 acts like 0. With the key held, B is usable even at 0, as "the key in
        // any case" shows.
        sel[1].optdsp = static_cast<std::uint8_t>(c.optdsp);
        // A position with no destination is no selection, whatever else it holds.
        WriteField(sel[2].shortd, "Unused");
        // Case and surrounding spaces do not count on either side: the typed " member,X" satisfies
        // a record that says "Member ".
        EXPECT_EQ(describe(preview::previewPage(page, sel, CallerKeys::parse(c.keys, preview::CallerLetters))), c.want)
            << c.name;
    }
    preview::Line dim;
    dim.key = "SYSOP";
    dim.state = preview::LineState::Dimmed;
    EXPECT_EQ(preview::neededKeyText(dim), "Needs the key SYSOP");
}

TEST(PreviewModel, ReadsTheAccessEntriesOfTheHost)
{
    // The reader takes one tab-separated entry at a time, in the order they come, and keeps what
    // it has gathered in info(). The two steps it refuses, one before the summary and one with too
    // few fields, leave no trace in the path checked below.
    preview::AccessReader r;
    EXPECT_FALSE(r.add("step\tTOP\t\t\t0\t0\t")); // no summary first
    // The last two fields, 2 and 3, agree with the two keys entries and three accepted steps that
    // follow.
    ASSERT_TRUE(r.add("summary\t0\t0\t1\tSYSOP\t2\t3"));
    ASSERT_TRUE(r.add("keys\tSYSOP"));
    ASSERT_TRUE(r.add("keys\tGUEST\tMEMBER"));
    ASSERT_TRUE(r.add("step\tTOP\t\t\t0\t0\t"));
    ASSERT_TRUE(r.add("step\tSYSOP\t9\tSYSOP\t8\t1\tSYSOP"));
    ASSERT_TRUE(r.add("step\tOLD\t1\t\t32\t0\t"));
    EXPECT_FALSE(r.add("step\tshort"));
    EXPECT_EQ(preview::pathText(r.info()), "TOP > SYSOP [SYSOP] > OLD (disabled)");
    EXPECT_EQ(preview::goText(r.info()), "/GO: allowed with the key SYSOP.");
    ASSERT_EQ(r.info().keySets.size(), 2u);
    // The keys of one set are joined with "+", as the caller needs them together; separate sets
    // are alternatives. An empty set reads "No key".
    EXPECT_EQ(preview::keySetText(r.info().keySets[1]), "GUEST + MEMBER");
    EXPECT_EQ(preview::keySetText({}), "No key");
    EXPECT_EQ(r.info().keySetCount, 2u);

    // A long chain shows its top, its end and how many pages lie between.
    preview::AccessInfo deep;
    for (int i = 0; i < 40; ++i)
        deep.path.push_back({"P" + std::to_string(i), i, "", false});
    // Of the 40 pages the first three and the last six are named, which leaves 40 - 3 - 6 = 31
    // between them, P3 to P33.
    EXPECT_EQ(preview::pathText(deep), "P0 > P1 > P2 > ... (31 pages) > P34 > P35 > P36 > P37 > P38 > P39");
}

enum class Connector
{
    Embedded,
    Remote
};

// Runs several rounds because handling one event can post another, and sends deferred deletions
// itself because processEvents() leaves them waiting. It handles what is already there and does
// not wait for a reply still on its way; waitFor() is for that.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Waits for the host's list replies to arrive, as they do over the network.
template <class F> bool waitFor(F done)
{
    // Each round waits at least 5 ms, so this gives up after a second or more. done() is called
    // again for the result and must bear being repeated.
    for (int i = 0; i < 200 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return done();
}

// A fresh demo host through one connector, with the program's launchers.
class PreviewSession
{
    // Read before the constructor changes directory. Members are destroyed in reverse order, which
    // the order here relies on: area and context go before the hosts, the remote connection before
    // its server, and the receiver and folder outlast them all.
    QString m_start = QDir::currentPath();
    QTemporaryDir m_home;
    HostEventReceiver m_receiver;
    std::unique_ptr<ServerProcess> m_server;
    std::unique_ptr<EmbeddedHost> m_embedded;
    std::unique_ptr<RemoteHost> m_remote;
    // Points to whichever host was made, owned by m_embedded or m_remote. It stays null if the
    // server did not start or the connection failed.
    HostLibrary* m_host = nullptr;

public:
    // Returns early when no host can be had, leaving context empty too. A test must therefore
    // assert ready() before it calls host() or preview().
    explicit PreviewSession(Connector connector)
    {
        // The working directory home/ZORVA, as the program has it: tree files and
        // the icon cache beside it stay in the session's own folder.
        QDir(m_home.path()).mkpath(QStringLiteral("ZORVA"));
        QDir::setCurrent(m_home.filePath(QStringLiteral("ZORVA")));
        if (connector == Connector::Embedded) {
            m_embedded = std::make_unique<EmbeddedHost>(EmbeddedHostOptions{m_home.path().toStdString(), true, "ann"});
            m_embedded->regapp("ZORVA", &m_receiver);
            m_host = m_embedded.get();
        } else {
            m_server = std::make_unique<ServerProcess>();
            if (!m_server->startDemo("ann", "pw"))
                return;
            m_remote = m_server->connect("ann", "pw", &m_receiver);
            m_host = m_remote.get();
        }
        if (!m_host)
            return;
        // Made only now because it refers to the host, which is not known until a connector has
        // succeeded.
        context = std::make_unique<AppContext>(AppContext{state, *m_host});
        InstallLaunchers(*context);
        area.resize(1000, 800);
        area.show();
        context->mdiArea = &area;
    }
    ~PreviewSession()
    {
        // The windows are closed and their deletions run while context and host still exist. The
        // directory is changed back before m_home, destroyed after this body, removes the folder
        // the process was standing in.
        area.closeAllSubWindows();
        settle();
        QDir::setCurrent(m_start);
    }
    bool ready() const { return m_host && m_host->connected() == 1; }
    HostLibrary& host() { return *m_host; }

    // Returns the first preview window in the area, so it counts on one window serving all
    // previews. PreviewOpening checks this: a second request adds no window.
    frmPreview* preview(char view, const std::string& page)
    {
        context->showPreview(view, page);
        settle();
        for (QMdiSubWindow* sub : area.subWindowList()) {
            if (auto* p = qobject_cast<frmPreview*>(sub->widget()))
                return p;
        }
        return nullptr;
    }

    ProgramState state;
    std::unique_ptr<AppContext> context;
    QMdiArea area;
};

// "text|state|tooltip" for each line the window shows.
std::vector<std::string> lines(const frmPreview* p)
{
    std::vector<std::string> out;
    for (int row = 0; row < p->lstLines->count(); ++row) {
        const QListWidgetItem* item = p->lstLines->item(row);
        std::string line = item->text().toStdString();
        // Only a disabled item is marked. A usable line is its bare text, such as "F  Message
        // forums", and one that is listed but needs a key has the tooltip alone, such as "Tools
        // for the operators|Needs the key SYSOP".
        if (!(item->flags() & Qt::ItemIsEnabled))
            line += "|dimmed";
        if (!item->toolTip().isEmpty())
            line += "|" + item->toolTip().toStdString();
        out.push_back(line);
    }
    return out;
}

// Compares the start only, so a dimmed line counts as present too. To find a terminal option by
// its letter, pass the two spaces as well, as in "O  ".
bool hasLine(const frmPreview* p, const std::string& start)
{
    for (const std::string& l : lines(p)) {
        if (l.starts_with(start))
            return true;
    }
    return false;
}

// lines() gives one entry per row, so the index found is also the row in lstLines. It is -1 when
// no line matches.
int rowOf(const frmPreview* p, const std::string& start)
{
    const auto all = lines(p);
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].starts_with(start))
            return static_cast<int>(i);
    }
    return -1;
}

// Holds nothing: each test makes its own PreviewSession from GetParam(), so it can assert ready()
// in its own body and starts from a fresh demo host.
class PreviewBothHosts : public ::testing::TestWithParam<Connector>
{
};

TEST_P(PreviewBothHosts, ACallerWalksTheDemoAsTheirKeysAllow)
{
    PreviewSession s(GetParam());
    ASSERT_TRUE(s.ready());
    int beeps = 0;
    SetBeepHandler([&beeps](int) { ++beeps; });
    frmPreview* p = s.preview('A', "TOP");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->lblTitle->text(), QStringLiteral("Welcome to the Lantern Online Service"));
    EXPECT_EQ(p->lblFile->text(), QStringLiteral("Display file: MENUS\\TOP.MNU"));
    EXPECT_EQ(p->lblPath->text(), QStringLiteral("TOP"));
    // Without keys the sysop's option is dimmed and names its key.
    EXPECT_EQ(lines(p).front(), "F  Message forums");
    EXPECT_EQ(lines(p).back(), "Z  Sysop corner|dimmed|Needs the key SYSOP");
    // A dimmed line is refused with a reason rather than ignored: the path stays put, the status
    // names the key and there is one beep.
    p->TakeLine(rowOf(p, "Z  "));
    EXPECT_EQ(p->path(), std::vector<std::string>{"TOP"});
    EXPECT_EQ(p->lblStatus->text(), QStringLiteral("Needs the key SYSOP."));
    EXPECT_EQ(beeps, 1);

    // The terminal caller types a character; the members' forum stays hidden.
    QTest::keyClick(p->lstLines, Qt::Key_F);
    EXPECT_EQ(p->lblPath->text(), QStringLiteral("TOP > FORUMS"));
    EXPECT_FALSE(hasLine(p, "O  "));
    // The edited text takes effect at once, without Enter or a pick, and in any case. The forum
    // that was hidden a line ago is now the second row.
    p->cmbKeys->setEditText(QStringLiteral("member"));
    EXPECT_EQ(lines(p)[1], "O  Offline reader");
    QTest::keyClick(p->lstLines, Qt::Key_O);
    EXPECT_EQ(p->lblPath->text(), QStringLiteral("TOP > FORUMS > FORUM-OFFLINE"));
    EXPECT_EQ(p->lblTitle->text(), QStringLiteral("FORUM-OFFLINE (module page)"));
    EXPECT_EQ(p->lblNotes->text(), QStringLiteral("Starts the module Offline Reader with the command string "
                                                  "\"packet=new\". The module page header is shown."));
    // Backspace in the list goes up one page, so two of them lead from FORUM-OFFLINE by FORUMS to
    // TOP, where Back has nowhere left to go.
    QTest::keyClick(p->lstLines, Qt::Key_Backspace);
    QTest::keyClick(p->lstLines, Qt::Key_Backspace);
    EXPECT_EQ(p->path(), std::vector<std::string>{"TOP"});
    EXPECT_FALSE(p->cmdBack->isEnabled());

    // The keys the tree uses can be picked; every key opens the sysop corner.
    ASSERT_TRUE(waitFor([p] { return p->cmbKeys->count() == 4; }));
    EXPECT_EQ(p->cmbKeys->itemText(2), QStringLiteral("MEMBER"));
    EXPECT_EQ(p->cmbKeys->itemText(3), QStringLiteral("SYSOP"));
    p->cmbKeys->setEditText(QStringLiteral("guest"));
    for (const int pick : {2, 3}) {
        // setCurrentIndex() does not emit activated, which Qt keeps for a user's choice, so the
        // signal is sent by hand. Each pick adds its key to those already there: "guest" becomes
        // GUEST, MEMBER, SYSOP after the two rounds.
        p->cmbKeys->setCurrentIndex(pick);
        emit p->cmbKeys->activated(pick);
    }
    EXPECT_EQ(p->cmbKeys->currentText(), QStringLiteral("GUEST, MEMBER, SYSOP"));
    // Without activated nothing is added: the entry replaces the three keys, and it stands for
    // every key.
    p->cmbKeys->setCurrentIndex(1);
    EXPECT_TRUE(p->callerKeys().all());
    p->TakeLine(rowOf(p, "Z  "));
    EXPECT_EQ(p->lblPath->text(), QStringLiteral("TOP > SYSOP"));

    // The same page in the other view: icons with long descriptions, and a
    // listed option (the view has no dimming) that says what it needs.
    p->optClient->click();
    settle();
    EXPECT_EQ(p->lstLines->viewMode(), QListView::IconMode);
    EXPECT_EQ(lines(p), std::vector<std::string>{"Look up and edit member accounts"});
    // The icon comes from the host's icon after the page is shown: not all white.
    EXPECT_TRUE(waitFor([p] {
        const QImage image = p->lstLines->item(0)->icon().pixmap(32, 32).toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) != Qt::white)
                    return true;
        return false;
    }));
    // Taking the keys away does not move the caller. The preview stays on SYSOP, whose only option
    // is now hidden, until GoBack() returns to TOP.
    p->cmbKeys->setEditText(QString());
    EXPECT_EQ(lines(p), std::vector<std::string>{});
    p->GoBack();
    EXPECT_EQ(lines(p).back(), "Tools for the operators|Needs the key SYSOP");
    EXPECT_FALSE(hasLine(p, "Picture forum"));

    // Opened on a deep page, the window finds its path from TOP, and Back goes up it.
    p = s.preview('C', "LIB-GAMES");
    // The path arrives after the page is shown, so the wait is for its four pages, TOP to
    // LIB-GAMES.
    ASSERT_TRUE(waitFor([p] { return p->path().size() == 4; }));
    EXPECT_EQ(p->lblPath->text(), QStringLiteral("TOP > FILES > FILES-LIBS > LIB-GAMES"));
    p->cmdBack->click();
    EXPECT_EQ(p->lblTitle->text(), QStringLiteral("Libraries"));
    SetBeepHandler({});
}

TEST_P(PreviewBothHosts, AKeySetOnASelectionHidesDimsOrLeadsOnAsTheRecordSays)
{
    PreviewSession s(GetParam());
    ASSERT_TRUE(s.ready());
    ASSERT_EQ(SendCommand(s.host(), "sa:lock"), "Access granted");
    // As an operator would: a key on the terminal view's games, dimmed for others.
    std::string links(SelectionTableSize, '\0');
    // The reply is written straight into links, which must therefore already have the size of the
    // whole table.
    ASSERT_TRUE(RequestRecord(s.host(), "sa:getlinks A" + PadField("TOP", 16),
                              static_cast<std::int16_t>(SelectionTableSize), links.data()));
    // The records lie one after another, so the fourth starts at 3 * Size. Its destination is
    // checked before anything is changed, in case the demo's order differs.
    SelectionRecord games = SelectionRecord::decode(links.data() + 3 * SelectionRecord::Size);
    ASSERT_EQ(FieldTextOf(games.destpage), "GAMES");
    WriteField(games.keyreq, "PLAYER");
    games.optdsp = 1;
    // The command names only the page, so the host has to learn from the record which selection is
    // meant. That is why the fetched record is altered and sent back whole.
    ASSERT_EQ(SendRecord(s.host(), "sa:setselection A" + PadField("TOP", 16), games), "Updated ok");

    frmPreview* p = s.preview('A', "TOP");
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(hasLine(p, "G  Games|dimmed|Needs the key PLAYER"));
    // From dimmed to hidden: the caller still lacks PLAYER, but with 0 the line is gone instead of
    // greyed.
    games.optdsp = 0;
    ASSERT_EQ(SendRecord(s.host(), "sa:setselection A" + PadField("TOP", 16), games), "Updated ok");
    p = s.preview('A', "TOP");
    EXPECT_FALSE(hasLine(p, "G  Games"));
    p->cmbKeys->setEditText(QStringLiteral("PLAYER"));
    QTest::keyClick(p->lstLines, Qt::Key_G);
    EXPECT_EQ(p->lblPath->text(), QStringLiteral("TOP > GAMES"));
    EXPECT_TRUE(hasLine(p, "T  Trivia challenge"));

    // A page that is disabled is not entered.
    PageRecord chat;
    ASSERT_TRUE(RequestRecord(s.host(), "sa:getpage A" + PadField("CHAT", 16), chat));
    // Adds the one flag and keeps the others. The cast is needed because | works in int.
    chat.flags = static_cast<std::int16_t>(chat.flags | FLAG_DISABLED);
    ASSERT_EQ(SendRecord(s.host(), "sa:setpage A" + PadField("CHAT", 16), chat), "Update successful");
    // Back on TOP the option for CHAT can still be chosen; the flag stops the caller only on
    // trying to enter.
    p->GoBack();
    QTest::keyClick(p->lstLines, Qt::Key_C);
    EXPECT_EQ(p->path(), std::vector<std::string>{"TOP"});
    EXPECT_EQ(p->lblStatus->text(), QStringLiteral("CHAT is disabled: callers cannot enter it."));

    // Who can reach the games' trivia now: the new key, or /GO without one.
    auto answer = answerModal<frmAccess>([](frmAccess* a) {
        // Runs while the dialog is open, so it has to be set up before ask() is called. The checks
        // are EXPECTs because a failing ASSERT would return before the click that closes the
        // dialog.
        EXPECT_TRUE(waitFor([a] { return a->lstKeySets->count() > 0 && !a->lblGo->text().isEmpty(); }));
        EXPECT_EQ(a->lblPath->text(), QStringLiteral("TOP > GAMES [PLAYER] > GAME-TRIVIA"));
        EXPECT_EQ(a->lblGo->text(), QStringLiteral("/GO: allowed, no key needed."));
        // The path needs PLAYER, yet the first key set is "No key", because /GO leads straight to
        // the page without one.
        EXPECT_EQ(a->lstKeySets->item(0)->text(), QStringLiteral("No key"));
        a->cmdClose->click();
    });
    frmAccess::ask(*s.context, 'A', "GAME-TRIVIA");
    EXPECT_TRUE(answer.wait());
}

// The entries of a List command, as an editor receives them.
std::vector<std::string> listEntries(HostLibrary& host, const std::string& command)
{
    // A receiver of its own keeps these entries apart from the session's other events. It ends
    // with this function, so no late event can reach out after that.
    HostEventReceiver receiver;
    std::vector<std::string> out;
    QObject::connect(&receiver, &HostEventReceiver::hostEvent, [&](const QString& event, int) {
        if (event == QLatin1String("Packet received"))
            out.push_back(host.cbkrspv());
    });
    // Zero means the request was not accepted, which gives the same empty result as a list without
    // entries.
    if (host.rgtdpk(command, host.wtspace("reach "), 0, &receiver) == 0)
        return {};
    std::size_t seen = 0;
    // Nothing marks the end of the list here: it counts as complete once a round of at least 20 ms
    // brings no new entry.
    do {
        seen = out.size();
        QTest::qWait(20);
        QCoreApplication::processEvents();
    } while (out.size() != seen);
    return out;
}

TEST_P(PreviewBothHosts, TheHostAnswersReachAndAccessAlikeThroughEitherConnector)
{
    PreviewSession s(GetParam());
    ASSERT_TRUE(s.ready());
    const auto none = listEntries(s.host(), "sa:reach C");
    // One summary, two keys used in the tree and 39 pages reached. The summary's 45 is the number
    // of pages in all.
    ASSERT_EQ(none.size(), 1u + 2u + 39u);
    EXPECT_EQ(none[0], "summary\t45\t39\t39\t39\t2");
    EXPECT_EQ(none[1], "key\tMEMBER");
    // The key is given in lower case and still counts: one page more is reached, 40 instead of 39.
    const auto member = listEntries(s.host(), "sa:reach Cmember");
    ASSERT_FALSE(member.empty());
    EXPECT_EQ(member[0], "summary\t45\t40\t40\t40\t2");
    EXPECT_EQ(
        listEntries(s.host(), "sa:access A" + PadField("SYSOP-USERS", 16)),
        (std::vector<std::string>{"summary\t0\t0\t1\tSYSOP\t1\t3", "keys\tSYSOP", "step\tTOP\t\t\t8\t1\t",
                                  "step\tSYSOP\t9\tSYSOP\t8\t1\tSYSOP", "step\tSYSOP-USERS\t1\tSYSOP\t10\t1\tSYSOP"}));
    // A letter that is no view gets no entries, not even a summary.
    EXPECT_TRUE(listEntries(s.host(), "sa:reach Q").empty());
}

TEST_P(PreviewBothHosts, AKeySetInTheSelectionEditorShowsInThePreview)
{
    PreviewSession s(GetParam());
    ASSERT_TRUE(s.ready());
    ASSERT_EQ(SendCommand(s.host(), "sa:lock"), "Access granted");
    OpenPage(*s.context, 'C', PadField("TOP", 16));
    settle();
    auto* editor = qobject_cast<frmMenu*>(s.area.currentSubWindow()->widget());
    ASSERT_NE(editor, nullptr);
    // Item views take mouse events on their viewport, and visualItemRect() gives its coordinates.
    // The third row is the FILES selection, which the destination checked below confirms.
    QTest::mouseClick(editor->lstKids->viewport(), Qt::LeftButton, {},
                      editor->lstKids->visualItemRect(editor->lstKids->item(2)).center());
    editor->cmdEdit->click();
    settle();
    frmOneChild* selection = frmOneChild::loaded();
    ASSERT_NE(selection, nullptr);
    EXPECT_EQ(selection->txtDestpage->text(), QStringLiteral("FILES"));
    selection->txtKeyreq->setText(QStringLiteral("VIP"));
    selection->cmbOptdsp->setCurrentIndex(0); // "Hide option"
    selection->cmdOk->click();
    settle();
    // loaded() is null again once the selection editor has closed, so this shows that OK was
    // accepted.
    ASSERT_EQ(frmOneChild::loaded(), nullptr);

    frmPreview* p = s.preview('C', "TOP");
    ASSERT_NE(p, nullptr);
    // With no keys typed and VIP required, the option is hidden. Typing "vip" then brings it back
    // and lets the click enter the page.
    EXPECT_FALSE(hasLine(p, "Download programs"));
    p->cmbKeys->setEditText(QStringLiteral("vip"));
    const int files = rowOf(p, "Download programs, pictures and texts");
    ASSERT_GE(files, 0);
    QTest::mouseClick(p->lstLines->viewport(), Qt::LeftButton, {},
                      p->lstLines->visualItemRect(p->lstLines->item(files)).center());
    EXPECT_EQ(p->lblPath->text(), QStringLiteral("TOP > FILES"));
    EXPECT_EQ(p->lblTitle->text(), QStringLiteral("File Libraries"));
}

TEST(PreviewOpening, FromTheMenuTreeAndFromAPageEditorAndShadingWhatKeysCannotReach)
{
    PreviewSession s(Connector::Embedded);
    ASSERT_TRUE(s.ready());
    s.context->showTreeWindow();
    settle();
    frmView* tree = nullptr;
    for (QMdiSubWindow* sub : s.area.subWindowList()) {
        if (auto* v = qobject_cast<frmView*>(sub->widget()))
            tree = v;
    }
    ASSERT_NE(tree, nullptr);
    // Looks a row up by page name, so the test does not depend on where the tree puts it; -1 when
    // the page has no row.
    const auto rowOfPage = [tree](const std::string& name) {
        for (std::size_t i = 0; i < tree->tree().rowCount(); ++i) {
            if (tree->tree().rowPageName(i) == name)
                return static_cast<int>(i);
        }
        return -1;
    };
    const int forums = rowOfPage("FORUMS");
    ASSERT_GE(forums, 0);
    // The button acts on the current row. tree() and rows() number their rows alike, so a row
    // found in one can index the other.
    tree->lstTree->setCurrentIndex(tree->rows()->index(forums));
    tree->cmdPreview->click();
    settle();
    frmPreview* p = s.preview('C', "FORUMS"); // the window the button opened, brought forward
    ASSERT_NE(p, nullptr);
    // The tree and a single preview: the button and the call above share one window.
    EXPECT_EQ(s.area.subWindowList().size(), 2);
    EXPECT_EQ(p->lblTitle->text(), QStringLiteral("Message Forums"));

    OpenPage(*s.context, 'A', PadField("CHAT", 16));
    settle();
    auto* editor = qobject_cast<frmMenu*>(s.area.currentSubWindow()->widget());
    ASSERT_NE(editor, nullptr);
    editor->mnuPreview->trigger();
    settle();
    // p is still the same window. The editor's menu turned it to CHAT and to the terminal view,
    // since the page was opened in view 'A'.
    EXPECT_EQ(p->lblTitle->text(), QStringLiteral("Chat Lines"));
    EXPECT_TRUE(p->optTerminal->isChecked());
    auto access = answerModal<frmAccess>([](frmAccess* a) {
        EXPECT_TRUE(waitFor([a] { return a->lstKeySets->count() > 0; }));
        EXPECT_EQ(a->lblPage->text(), QStringLiteral("A/A CHAT"));
        EXPECT_EQ(a->lblPath->text(), QStringLiteral("TOP > CHAT"));
        a->cmdClose->click();
    });
    editor->mnuAccess->trigger();
    EXPECT_TRUE(access.wait());

    // What a caller with no keys cannot reach is shaded; the rest is not.
    auto box = answerModal<ginpbx>([](QWidget* dialog) {
        // Return accepts the box as it comes up, which here stands for no keys, as the label
        // checked below says.
        auto* response = dialog->findChild<QLineEdit*>();
        ASSERT_NE(response, nullptr);
        QTest::keyClick(response, Qt::Key_Return);
    });
    tree->ShadeUnreached();
    EXPECT_TRUE(box.wait());
    ASSERT_TRUE(waitFor([tree] { return tree->shade()->active(); }));
    // Asks the model for its shade role instead of looking at painted colours.
    const auto shaded = [&](const std::string& name) {
        return tree->rows()->data(tree->rows()->index(rowOfPage(name)), TreeListModel::ShadeRole).toBool();
    };
    EXPECT_TRUE(shaded("FORUM-PICTURES"));
    EXPECT_TRUE(shaded("SYSOP-USERS"));
    EXPECT_TRUE(shaded("DRAFT-SPRING"));
    EXPECT_FALSE(shaded("FORUMS"));
    EXPECT_FALSE(shaded("TOP"));
    // The same 39 and 45 that the host gives for "sa:reach C" without keys.
    EXPECT_EQ(tree->lblShade->text(), QStringLiteral("Shaded for no keys: 39 of 45 pages reached."));
    // Another view says nothing of what these keys reach there.
    tree->optTerminal->click();
    settle();
    EXPECT_FALSE(tree->shade()->active());
    EXPECT_FALSE(shaded("SYSOP-USERS"));
}

// Names the runs, so that a failure reads ".../Embedded" or ".../Remote" instead of a bare index.
// gtest requires these names to be distinct and without spaces.
INSTANTIATE_TEST_SUITE_P(, PreviewBothHosts, ::testing::Values(Connector::Embedded, Connector::Remote),
                         [](const auto& info) {
                             return std::string(info.param == Connector::Embedded ? "Embedded" : "Remote");
                         });

} // namespace
