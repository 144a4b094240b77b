/*
 * Exercises the icon browser from the host's list replies to the picked name, against three kinds
 * of host. A scripted host gives odd replies and records the requests, an embedded host serves the
 * demo icons through a recorder that counts transfers, and a server process covers the network
 * path. The browser loads its list and previews an entry while it is being constructed, so answers
 * and state must be in place before it is opened. ProgramState::DialogReturn carries the wanted
 * name in and the chosen name out, and icon files are cached in a folder beside the working
 * directory.
 */
#include "editors/frmIconView.h"

#include "agent/demo/DemoIcons.h"
#include "dialogs/fdlgupld.h"
#include "editors/frmMenu.h"
#include "editors/frmOneChild.h"
#include "host/EmbeddedHost.h"
#include "host/Exchange.h"
#include "host/HostEventReceiver.h"
#include "records/FieldText.h"
#include "records/OleDate.h"
#include "server/ServerProcess.h"
#include "shell/Launchers.h"
#include "support/DesignTable.h"
#include "support/MessageBoxAnswer.h"
#include "support/ModalAnswer.h"
#include "support/RecordingHost.h"
#include "support/ScriptedHost.h"
#include "tree/MenuTree.h"
#include "tree/PageOperations.h"
#include "tree/TreeListModel.h"
#include "tree/frmView.h"
#include "ui/AppContext.h"
#include "ui/Beep.h"
#include "ui/Help.h"
#include "ui/ProgramState.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as given. The stream is closed on return, so a time stamp set
// afterwards is not disturbed by a late flush.
void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file that is missing or cannot be opened reads as an empty string, so a comparison with real
// icon bytes fails without a separate check.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Whole Unix seconds, rounded down: a file time of 100.6 s gives 100. The clock conversion is
// needed because the epoch of file_clock is left to the library.
std::int64_t mtimeSeconds(const fs::path& path)
{
    const auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(path));
    return std::chrono::floor<std::chrono::seconds>(sys).time_since_epoch().count();
}

void setMtimeSeconds(const fs::path& path, std::int64_t seconds)
{
    const std::chrono::sys_seconds at{std::chrono::seconds(seconds)};
    fs::last_write_time(path, std::chrono::file_clock::from_sys(at));
}

QStringList entries(const frmIconView& view)
{
    QStringList out;
    for (int row = 0; row < view.lstIcons->count(); ++row)
        out << view.lstIcons->item(row)->text();
    return out;
}

// An empty string stands for no current entry, and also for an entry whose name is empty.
QString current(const frmIconView& view)
{
    return view.lstIcons->currentItem() ? view.lstIcons->currentItem()->text() : QString();
}

// The preview as the image control shows it; null when it shows none.
QImage shown(const frmIconView& view)
{
    // Both sides of a comparison are brought to one pixel format, since QImage's equality also
    // looks at the format.
    return view.imgIcon->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Naming the format keeps Qt from guessing it from the content; bytes it cannot decode give a null
// image.
QImage decoded(const std::string& icoBytes)
{
    return QImage::fromData(QByteArray::fromStdString(icoBytes), "ICO").convertToFormat(QImage::Format_ARGB32);
}

// Matches the whole text with its letter case. The fatal assertion leaves only this helper, so the
// calling test runs on after a failure. Choosing the entry that is already current signals no
// change and so starts no new preview.
void select(frmIconView& view, const QString& text)
{
    const auto found = view.lstIcons->findItems(text, Qt::MatchExactly);
    ASSERT_FALSE(found.isEmpty()) << text.toStdString();
    view.lstIcons->setCurrentItem(found.front());
}

// The working directory home/ZORVA, as the program has it, restored afterwards;
// the beeps counted.
class WorkingDirectory
{
public:
    // The folder must exist before it is made current. The cache then lies one level up and
    // across, at ../<system name>/ICONS.
    explicit WorkingDirectory(const fs::path& home)
    {
        fs::create_directories(home / "ZORVA");
        QDir::setCurrent(QString::fromStdString((home / "ZORVA").string()));
        SetBeepHandler([this](int) { ++beeps; });
    }
    ~WorkingDirectory()
    {
        // The handler holds a pointer to this object, so it has to be taken out before the object
        // is gone.
        SetBeepHandler({});
        QDir::setCurrent(m_start);
    }
    int beeps = 0;

private:
    // Initialised before the constructor's body runs, so it holds the directory from before the
    // change.
    QString m_start = QDir::currentPath();
};

// ---------------------------------------------------------------------------
// Replies the real host never gives.

class ScriptedIconTest : public ::testing::Test
{
protected:
    ScriptedIconTest() { fs::create_directories(home / "DEMO" / "ICONS"); }

    // The wanted name goes in through DialogReturn, which the constructor reads. It has to be set
    // first, and an empty request also wipes what an earlier window left there.
    std::unique_ptr<frmIconView> open(const std::string& request = {})
    {
        state.DialogReturn = request;
        return std::make_unique<frmIconView>(context);
    }
    // Counts the list requests alone; icon transfers and time stamp requests also appear among the
    // host's commands. Each comparison adds 0 or 1.
    int requests() const
    {
        int n = 0;
        for (const std::string& c : host.commands())
            n += c == "sa:starticon" || c == "sa:nexticon";
        return n;
    }

    // The order of these members matters: home is built from dir and cwd from home. On the way out
    // the working directory is restored before the temporary directory is removed.
    QTemporaryDir dir;
    fs::path home{dir.path().toStdString()};
    WorkingDirectory cwd{home};
    ScriptedHost host;
    ProgramState state;
    AppContext context{state, host};
};

TEST_F(ScriptedIconTest, ControlsSitAtTheirDesignPositions)
{
    const DesignedControl controls[] = {
        {"Label1", {120, 120, 2295, 255}, "Please select an icon..."},
        {"lstIcons", {120, 360, 3015, 2565}},
        {"SSFrame1", {3480, 240, 975, 1095}, "Icon"},
        {"imgIcon", {240, 360, 480, 480}, ""}, // inside the frame
        {"cmdUpload", {3360, 1560, 1335, 375}, "&Upload..."},
        {"cmdOk", {3360, 2040, 1335, 375}, "&OK"},
        {"cmdCancel", {3360, 2520, 1335, 375}, "&Cancel"},
    };
    host.answer("sa:starticon", "A.ICO!");
    auto view = open();
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Icon Browser"));
    // Design units are 15 to the pixel, so the window is 325 by 208 pixels. On that scale
    // imgIcon's 480 units are 32 pixels, the size of the demo icons.
    EXPECT_EQ(view->size(), QSize(4875 / 15, 3120 / 15));
    EXPECT_EQ(HelpContextOf(view.get()), 3);
    expectDesign(view.get(), controls);
    EXPECT_EQ(view->imgIcon->parentWidget(), view->SSFrame1);
    EXPECT_TRUE(view->cmdOk->isDefault());
    // The tab order: the list, Upload, OK, Cancel.
    const auto nextStop = [](QWidget* w) {
        do
            w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus));
        return w;
    };
    EXPECT_EQ(nextStop(view->lstIcons), view->cmdUpload);
    EXPECT_EQ(nextStop(view->cmdUpload), view->cmdOk);
    EXPECT_EQ(nextStop(view->cmdOk), view->cmdCancel);
}

TEST_F(ScriptedIconTest, ReadsBatchesUntilOneEndsWithABangOrTwentyWereAsked)
{
    // One name from the first request and one from each of the 19 that follow, which makes 20
    // entries for 20 requests.
    std::vector<std::string> twenty{"A00.ICO"};
    twenty.resize(20, "N.ICO");
    // 65 names in falling order: the first 64 are shown, sorted, and no more asked.
    std::string falling;
    std::vector<std::string> sortedFirst64;
    // Runs from N165 down to N101. Inserting at the front turns the order round, and i = 1 is left
    // out because N101 is the 65th name sent; the expected list is N102 to N165.
    for (int i = 65; i >= 1; --i) {
        const std::string name = "N" + std::to_string(100 + i) + ".ICO";
        falling += name + "\t";
        if (i >= 2)
            sortedFirst64.insert(sortedFirst64.begin(), name);
    }
    // A batch loses its last character, and that character decides what follows: a bang ends the
    // list, anything else asks for more. So "A.ICO\tB.ICOX" gives A.ICO and B.ICO and leads to a
    // second request, while in "A.ICO!B.ICO\t" the bang in the middle already ends the walk and
    // B.ICO is dropped.
    const struct
    {
        const char* name;
        std::string first;
        std::vector<std::string> next; // the last one stays for later requests
        std::vector<std::string> shown;
        int requests;
    } cases[] = {
        {"two names, then one", "B.ICO\tA.ICO\t", {"C.ICO!"}, {"A.ICO", "B.ICO", "C.ICO"}, 2},
        {"one name, the last", "A.ICO!", {"B.ICO!"}, {"A.ICO"}, 1},
        {"neither TAB nor bang at the end: its last character lost, not final",
         "A.ICO\tB.ICOX",
         {"C.ICO!"},
         {"A.ICO", "B.ICO", "C.ICO"},
         2},
        {"a bang ends the walk", "A.ICO!B.ICO\t", {"C.ICO!"}, {"A.ICO"}, 1},
        {"empty names between TABs stay; a final TAB adds none", "\t\tA.ICO\t\t", {"!"}, {"", "", "A.ICO"}, 2},
        {"a one-character batch holds nothing", "X", {"B.ICO!"}, {"B.ICO"}, 2},
        {"an empty later batch ends the list", "A.ICO\t", {""}, {"A.ICO"}, 2},
        {"an empty first reply", "", {"A.ICO!"}, {"<No icons available>"}, 1},
        {"twenty batches without a bang", "A00.ICO\t", {"N.ICO\t"}, twenty, 20},
        {"a batch above 64 names", falling, {"A.ICO!"}, sortedFirst64, 1},
        {"falling order, letter case aside, equal names in the order sent",
         "c.ico\tB.ICO\tb.ico\tA.ICO\t",
         {"a.ico!"},
         {"A.ICO", "a.ico", "B.ICO", "b.ico", "c.ico"},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigned in place, because the context was built with this very object. Old answers and
        // recorded commands go with the old value, so each case counts from zero.
        host = ScriptedHost{};
        host.answer("sa:starticon", c.first);
        for (const std::string& reply : c.next)
            host.answer("sa:nexticon", reply);
        auto view = open();
        QStringList expected;
        for (const std::string& name : c.shown)
            expected << QString::fromStdString(name);
        EXPECT_EQ(entries(*view), expected);
        EXPECT_EQ(requests(), c.requests);
        // Preselected and previewed however the loading ended.
        EXPECT_EQ(view->lstIcons->currentRow(), 0);
        // The placeholder begins with '<', which none of the icon names in these cases does.
        const bool placeholder = c.shown.front().starts_with('<');
        const std::vector<std::string> sent = host.commands();
        const bool fetched = std::any_of(sent.begin(), sent.end(), [](const std::string& s) {
            const auto t = ParseFileTransfer(s);
            return t && t->command.starts_with("saf:geticon ");
        });
        // A preview needs a name: neither the placeholder nor an empty first entry, as in the case
        // with leading TABs, leads to a transfer.
        EXPECT_EQ(fetched, !placeholder && !c.shown.front().empty());
    }
}

TEST_F(ScriptedIconTest, PreselectsTheExactNameOrTheFirstEntry)
{
    // The request is a name without its extension, and ".ICO" is added in capitals before an exact
    // comparison. "globe" therefore misses "globe.ico", and "GLOBE.ICO" misses because it already
    // has the extension. A miss falls back to the first entry in sorted order, CHAT.ICO.
    const struct
    {
        std::string request;
        QString selected;
    } cases[] = {
        {"GLOBE", QStringLiteral("GLOBE.ICO  ")}, // the host's trailing blanks do not count
        {"globe", QStringLiteral("CHAT.ICO")},    {"GLOBE.ICO", QStringLiteral("CHAT.ICO")},
        {"", QStringLiteral("CHAT.ICO")},         {"MAIL", QStringLiteral("MAIL.ICO")},
    };
    // Sent out of order on purpose: the fallback is the first entry of the sorted list, not the
    // first one sent. The closing bang makes one request enough.
    host.answer("sa:starticon", "MAIL.ICO\tGLOBE.ICO  \tCHAT.ICO\tglobe.ico!");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(current(*open(c.request)), c.selected);
    }
}

TEST_F(ScriptedIconTest, OkReturnsTheNameWithoutExtensionAndCancelNothing)
{
    // The result is the entry's text less its last four characters, so "CHAT.ICO" gives "CHAT". A
    // name such as "ICO", with fewer than four, gives an empty result, as do the placeholder and
    // every way of cancelling.
    const struct
    {
        const char* name;
        std::string firstBatch;
        std::function<void(frmIconView*)> act;
        std::string result;
    } cases[] = {
        {"OK on the preselected entry", "CHAT.ICO\tMAIL.ICO!", [](frmIconView* d) { d->cmdOk->click(); }, "MAIL"},
        {"a click, then OK", "CHAT.ICO\tMAIL.ICO!",
         [](frmIconView* d) {
             select(*d, QStringLiteral("CHAT.ICO"));
             d->cmdOk->click();
         },
         "CHAT"},
        {"Enter", "CHAT.ICO\tMAIL.ICO!", [](frmIconView* d) { QTest::keyClick(d->lstIcons, Qt::Key_Return); }, "MAIL"},
        {"a double click", "CHAT.ICO\tMAIL.ICO!",
         [](frmIconView* d) {
             QListWidget* list = d->lstIcons;
             // Item rectangles are in viewport coordinates, so the mouse events must go to the
             // viewport and not to the list itself. The plain click comes first, as it does with a
             // real mouse.
             const QPoint at = list->visualItemRect(list->item(0)).center();
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
             QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
         },
         "CHAT"},
        {"Cancel after a selection", "CHAT.ICO\tMAIL.ICO!",
         [](frmIconView* d) {
             select(*d, QStringLiteral("CHAT.ICO"));
             d->cmdCancel->click();
         },
         ""},
        {"Esc", "CHAT.ICO\tMAIL.ICO!", [](frmIconView* d) { QTest::keyClick(d->lstIcons, Qt::Key_Escape); }, ""},
        {"the title bar's close", "CHAT.ICO\tMAIL.ICO!", [](frmIconView* d) { d->close(); }, ""},
        {"OK on the placeholder", "", [](frmIconView* d) { d->cmdOk->click(); }, ""},
        {"OK on a name shorter than its extension", "ICO!", [](frmIconView* d) { d->cmdOk->click(); }, ""},
    };
    InstallLaunchers(context);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host = ScriptedHost{};
        host.answer("sa:starticon", c.firstBatch);
        // Starts as a real name, so that an empty result after Cancel shows the field was cleared
        // and not merely left alone.
        state.DialogReturn = "MAIL";
        {
            // The answer has to be set up before the launcher is called, since that call does not
            // return until the dialog is closed. The braces end its life before the result is
            // checked.
            auto answer = answerModal<frmIconView>([&](frmIconView* d) { c.act(d); });
            context.showIconLibrary();
        }
        EXPECT_EQ(state.DialogReturn, c.result);
    }
}

TEST_F(ScriptedIconTest, AFailedFetchBeepsAndKeepsThePreviewAndADamagedFileIsNamed)
{
    // A.ICO gets a good icon, B.ICO no file at all and C.ICO a file that is no icon. A is
    // previewed on opening and gives the picture that has to survive both failures.
    const std::string globe = demo::DrawDemoIcons().front().bytes;
    host.answer("sa:starticon", "A.ICO\tB.ICO\tC.ICO!");
    host.answerFile("geticon A.ICO", globe);
    host.answerFile("geticon C.ICO", "not an icon at all");
    auto view = open();
    EXPECT_EQ(cwd.beeps, 0);
    const QImage first = shown(*view);
    EXPECT_EQ(first, decoded(globe));
    EXPECT_EQ(first.size(), QSize(32, 32));

    select(*view, QStringLiteral("B.ICO")); // the host sends nothing
    EXPECT_EQ(cwd.beeps, 1);
    EXPECT_EQ(shown(*view), first);
    // A failed transfer must leave no file behind, or a later look would take it for a cached
    // icon.
    EXPECT_FALSE(fs::exists(home / "DEMO" / "ICONS" / "B.ICO"));

    std::vector<ShownMessage> messages;
    {
        auto box = answerMessageBox(messages);
        select(*view, QStringLiteral("C.ICO"));
    }
    ASSERT_EQ(messages.size(), 1U);
    // The path is relative to the working directory ZORVA, which is why it starts by going one
    // level up.
    EXPECT_EQ(messages[0].text, QStringLiteral("Unable to display icon: ../DEMO/ICONS/C.ICO"));
    EXPECT_EQ(messages[0].title, QStringLiteral("Treewright"));
    EXPECT_EQ(messages[0].icon, 48);
    EXPECT_EQ(cwd.beeps, 2) << "the message box sounds, the fetch did not fail";
    EXPECT_EQ(shown(*view), first);
}

// A name the host sends reaches a local path only when it is a plain short file name.
TEST_F(ScriptedIconTest, NamesThatAreNoPlainFileNamesAreNotFetched)
{
    // A control character would also cut the command the name goes into.
    host.answer("sa:starticon", std::string("../../X.ICO\tA/B.ICO\tA\0B.ICO\tA\x01.ICO\t!", 36));
    // Opening already tries the first entry, "../../X.ICO", since '.' sorts before 'A'. That is
    // one beep, and the three selections below add one each, which makes the four expected at the
    // end.
    auto view = open();
    select(*view, QStringLiteral("A/B.ICO"));
    // The length is given because the name holds a zero character, at which a plain C string would
    // stop.
    select(*view, QString::fromLatin1("A\0B.ICO", 7));
    select(*view, QStringLiteral("A\x01.ICO"));
    for (const std::string& c : host.commands()) {
        EXPECT_FALSE(ParseFileTransfer(c).has_value()) << c;
        // Not even the time stamp is asked for, so the name is turned down before it becomes part
        // of any command.
        EXPECT_FALSE(c.starts_with("sa:icontime")) << c;
    }
    EXPECT_EQ(cwd.beeps, 4);
}

TEST_F(ScriptedIconTest, UploadListsTheTitleInUpperCaseOnceAndShowsARefusal)
{
    // An empty first reply means no icons, so the list starts with the placeholder alone.
    host.answer("sa:starticon", "");
    auto view = open();
    ASSERT_EQ(entries(*view), QStringList{frmIconView::NoIcons});

    host.answer("saf:uploadicon", "Icon uploaded");
    // Only the last part of the path counts for the list, in capitals: "/somewhere/globe.ico"
    // becomes GLOBE.ICO, and "/elsewhere/Globe.Ico" below gives the same title and therefore no
    // second entry. The paths need not exist, as the scripted host reads no file.
    view->uploadFile("/somewhere/globe.ico");
    EXPECT_EQ(entries(*view), QStringList{QStringLiteral("GLOBE.ICO")}) << "the placeholder gives way";
    view->uploadFile("/elsewhere/Globe.Ico");
    EXPECT_EQ(current(*view), QStringLiteral("GLOBE.ICO")) << "an icon already listed is chosen";
    view->uploadFile("/far/away/arrow.ico");
    EXPECT_EQ(entries(*view), QStringList({QStringLiteral("ARROW.ICO"), QStringLiteral("GLOBE.ICO")}));
    EXPECT_EQ(current(*view), QStringLiteral("ARROW.ICO")) << "the uploaded icon is chosen";
    // Searched from the end, because there are three uploads by now and choosing the new entry
    // sends further requests after the last one.
    const auto upload = std::find_if(host.calls.rbegin(), host.calls.rend(),
                                     [](const ScriptedHost::Call& c) { return c.command == "saf:uploadicon"; });
    ASSERT_NE(upload, host.calls.rend());
    const ScriptedHost::Call& sent = *upload;
    EXPECT_EQ(sent.operation, "swrtdpkv");
    EXPECT_EQ(sent.command, "saf:uploadicon");
    EXPECT_EQ(sent.length, -1);
    // The host gets the local path as it was given; the capitals are for the list alone.
    EXPECT_EQ(sent.payload, "/far/away/arrow.ico");

    // The open view keeps using this object, which now knows a single answer. The reply differs
    // from the acknowledgement only in its first letter and must still count as a refusal.
    host = ScriptedHost{};
    host.answer("saf:uploadicon", "icon uploaded"); // only the exact acknowledgement
    std::vector<ShownMessage> messages;
    {
        auto box = answerMessageBox(messages);
        view->uploadFile("/far/away/ship.ico");
    }
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0].text, QStringLiteral("Unable to upload icon: icon uploaded"));
    EXPECT_EQ(messages[0].icon, 48);
    EXPECT_EQ(entries(*view), QStringList({QStringLiteral("ARROW.ICO"), QStringLiteral("GLOBE.ICO")}));
}

// Until a file is chosen the request holds no name, so a cancelled dialog
// never sends the file of an earlier upload again.
TEST_F(ScriptedIconTest, UploadAsksTheFileDialogForIconsAndSendsNothingWhenCancelled)
{
    host.answer("sa:starticon", "A.ICO!");
    auto view = open();
    // Values of an earlier dialog, each different from what the upload has to set, so that a field
    // left untouched would show.
    state.FileDialog.FileName = "/earlier/globe.ico";
    state.FileDialog.Filter = "Text (*.TXT)|*.TXT";
    state.FileDialog.FilterIndex = 2;
    // Drops the calls made while opening but keeps the scripted answers, so that the first call
    // left is the first one the button causes.
    host.calls.clear();
    {
        ModalAnswer dialog = answerModal<fdlgupld>([](fdlgupld* d) {
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Upload"));
            EXPECT_EQ(d->filtdescs->currentText(), QStringLiteral("Icons (*.ICO)"));
            d->reject();
        });
        view->cmdUpload->click();
    }
    EXPECT_EQ(host.calls.front().command, "(h=n)saul:FILEDLG.I;iconup");
    EXPECT_EQ(state.FileDialog.FileName, "");
    EXPECT_EQ(state.FileDialog.Filter, "Icons (*.ICO)|*.ICO");
    EXPECT_EQ(state.FileDialog.FilterIndex, 0);
    for (const ScriptedHost::Call& c : host.calls)
        EXPECT_NE(c.command, "saf:uploadicon");
    EXPECT_EQ(entries(*view), QStringList{QStringLiteral("A.ICO")});
}

// ---------------------------------------------------------------------------
// The embedded host with its demo icons.

class EmbeddedIconTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The embedded host starts while the fixture is being constructed; an error there shows up
        // here, and the fatal check keeps the test body from running.
        ASSERT_EQ(embedded.lastError(), "");
        ASSERT_NE(host.regapp("ZORVA", nullptr), 0);
        // The cache folder is named after the system name the host reports, so its path can only
        // be put together once the host is running.
        systemName = host.sysrno({});
        cache = home / systemName / "ICONS";
    }

    std::unique_ptr<frmIconView> open(const std::string& request = {})
    {
        state.DialogReturn = request;
        return std::make_unique<frmIconView>(context);
    }

    QTemporaryDir dir;
    fs::path home{dir.path().toStdString()};
    WorkingDirectory cwd{home};
    EmbeddedHost embedded{EmbeddedHostOptions{home.string(), true, "tester"}};
    // The browser talks to the recorder. Requests the tests make on their own account go to
    // embedded directly, so they do not change the counts.
    RecordingHost host{embedded};
    ProgramState state;
    AppContext context{state, host};
    std::string systemName;
    fs::path cache;
};

TEST_F(EmbeddedIconTest, ListsAndPreviewsTheDemoIcons)
{
    std::vector<demo::DemoIcon> icons = demo::DrawDemoIcons();
    std::sort(icons.begin(), icons.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    QStringList names;
    for (const auto& icon : icons)
        names << QString::fromStdString(icon.name);

    // Asks for the last name less its four-character extension, because the first entry would be
    // chosen even if the request were ignored.
    auto view = open(icons.back().name.substr(0, icons.back().name.size() - 4));
    EXPECT_EQ(entries(*view), names);
    EXPECT_EQ(current(*view), names.back());
    for (const auto& icon : icons) {
        SCOPED_TRACE(icon.name);
        select(*view, QString::fromStdString(icon.name));
        // The cached file must equal the host's icon byte for byte; the picture checked below is
        // only as good as what was decoded from it.
        EXPECT_EQ(readFile(cache / icon.name), icon.bytes);
        const QImage image = shown(*view);
        EXPECT_EQ(image.size(), QSize(32, 32));
        EXPECT_EQ(image, decoded(icon.bytes));
    }
    EXPECT_EQ(cwd.beeps, 0);
}

TEST_F(EmbeddedIconTest, FetchesACachedIconAgainOnlyWhenItsTimeStampDiffers)
{
    const std::string name = demo::DrawDemoIcons().front().name;
    const std::string request = name.substr(0, name.size() - 4);
    // The window is destroyed at the end of this statement; the transfer has already happened in
    // its constructor.
    open(request);
    EXPECT_EQ(host.transfers("saf:geticon " + name), 1);
    EXPECT_EQ(host.count("sa:icontime "), 0) << "a file not yet cached needs no time stamp";
    IconTimeRecord stamp;
    // Asked of the embedded host itself, past the recorder, so that it does not count as a request
    // of the browser.
    ASSERT_TRUE(RequestRecord(embedded, "sa:icontime " + name, stamp));
    const fs::path file = cache / name;
    EXPECT_EQ(OleDateFromUnixSeconds(mtimeSeconds(file)), stamp.date) << "downloaded with the host's time";

    // The same time stamp: the cached file is shown, whatever it holds.
    host.sent.clear();
    // Another icon under the same name tells the two sources apart: if the browser shows this one
    // it read the cache, if it shows the first one it fetched.
    const std::string other = demo::DrawDemoIcons().back().bytes;
    // Read before the file is overwritten, as writing sets a new time.
    const std::int64_t hostTime = mtimeSeconds(file);
    writeFile(file, other);
    setMtimeSeconds(file, hostTime);
    auto view = open(request);
    EXPECT_EQ(host.count("sa:icontime " + name), 1);
    EXPECT_EQ(host.transfers("saf:geticon"), 0);
    EXPECT_EQ(shown(*view), decoded(other));

    // A second off either way, even a fraction of one, and it is fetched again.
    for (const auto& [label, moved] :
         {std::pair{"a second later", std::chrono::nanoseconds(std::chrono::seconds(1))},
          std::pair{"a second earlier", -std::chrono::nanoseconds(std::chrono::seconds(1))}}) {
        SCOPED_TRACE(label);
        // Written again in each round, since the fetch of the round before has put the host's
        // bytes back.
        writeFile(file, other);
        fs::last_write_time(
            file, std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds(hostTime)}) + moved);
        host.sent.clear();
        // The new window is built, and has done its fetching, before the assignment destroys the
        // old one.
        view = open(request);
        EXPECT_EQ(host.transfers("saf:geticon " + name), 1);
        EXPECT_EQ(readFile(file), demo::DrawDemoIcons().front().bytes);
        // The fetch also resets the file's time to the host's, or the next look would fetch yet
        // again.
        EXPECT_EQ(mtimeSeconds(file), hostTime);
        EXPECT_EQ(shown(*view), decoded(demo::DrawDemoIcons().front().bytes));
    }

    // Within the same second: no fetch (the host keeps whole seconds).
    fs::last_write_time(file,
                        std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds(hostTime)}) +
                            std::chrono::milliseconds(600));
    host.sent.clear();
    open(request);
    // The host's second plus 0.6 s rounds down to the same second. Rounding to the nearest would
    // give the next one, and the icon would be fetched on every look.
    EXPECT_EQ(host.transfers("saf:geticon"), 0);
}

TEST_F(EmbeddedIconTest, UploadsANewIconAndTheHostsRefusalChangesNothing)
{
    auto view = open();
    const QStringList before = entries(*view);
    const fs::path local = home / "newicon.ico";
    writeFile(local, demo::DrawDemoIcons().front().bytes);
    view->uploadFile(local.string());
    QStringList after = before;
    after << QStringLiteral("NEWICON.ICO");
    // The list sorts without regard to letter case, so the expected names are put in order the
    // same way.
    after.sort(Qt::CaseInsensitive);
    EXPECT_EQ(entries(*view), after);

    select(*view, QStringLiteral("NEWICON.ICO"));
    // The picture comes from the host's copy: NEWICON.ICO was fetched into the cache after the
    // upload, and the local file lies elsewhere under another name.
    EXPECT_EQ(shown(*view), decoded(demo::DrawDemoIcons().front().bytes));
    EXPECT_TRUE(fs::exists(cache / "NEWICON.ICO"));

    // The host looks at the content, not at the extension. Its reason, "Not an icon file", is
    // shown after the browser's own words, and the list stays as it was.
    const fs::path damaged = home / "broken.ico";
    writeFile(damaged, "no icon in here");
    std::vector<ShownMessage> messages;
    {
        auto box = answerMessageBox(messages);
        view->uploadFile(damaged.string());
    }
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0].text, QStringLiteral("Unable to upload icon: Not an icon file"));
    EXPECT_EQ(entries(*view), after);
    // Nor does the host list it.
    EXPECT_EQ(entries(*open()), after);
}

// Wherever the user goes in the file dialog, the tree files and the icon cache
// stay beside the program: a Refresh after Upload and Cancel still works there.
TEST_F(EmbeddedIconTest, TheFileDialogLeavesTheWorkingFolderWhereItWas)
{
    QMdiArea area;
    area.resize(1000, 800);
    area.show();
    context.mdiArea = &area;
    InstallLaunchers(context);
    ShowTreeWindow(context);
    auto* tree = area.findChild<frmView*>();
    ASSERT_NE(tree, nullptr);
    // Noted before the dialog opens, to be compared once the browser is gone.
    const QString working = QDir::currentPath();
    const fs::path elsewhere = home / "elsewhere";
    fs::create_directories(elsewhere);

    auto view = open();
    {
        // Runs while the dialog is open. Cancel comes after the change of folder, so the dialog
        // has really been elsewhere by the time it closes.
        ModalAnswer dialog = answerModal<fdlgupld>([&](fdlgupld* d) {
            d->filename->setText(QString::fromStdString(elsewhere.string()));
            d->cmdOk->click(); // a directory: the lists go into it
            EXPECT_EQ(d->directory(), QString::fromStdString(elsewhere.string()));
            d->cmdCancel->click();
        });
        view->cmdUpload->click();
    }
    view.reset();
    EXPECT_EQ(QDir::currentPath().toStdString(), working.toStdString());

    const std::string treeFile = *TreeFileName(host, 'C');
    // With the tree file gone, Refresh has to write a new one, and where that turns up shows which
    // folder its relative name was resolved against.
    fs::remove(home / "ZORVA" / treeFile);
    tree->cmdRefresh->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(fs::exists(home / "ZORVA" / treeFile));
    EXPECT_FALSE(fs::exists(elsewhere / treeFile));
    EXPECT_GT(tree->rows()->rowCount(), 1);
    // The area is local to this test, so its windows are closed and their pending deletions
    // carried out while it and the context still exist.
    area.closeAllSubWindows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// From the selection editor's Pick to the host's selection record.
TEST_F(EmbeddedIconTest, PickedIconIsShownAndSavedWithTheSelection)
{
    // The lock is taken before editing, as the selection is really written to the host further
    // down.
    ASSERT_EQ(SendCommand(host, "sa:lock"), "Access granted");
    QMdiArea area;
    area.resize(1000, 800);
    area.show();
    context.mdiArea = &area;
    InstallLaunchers(context);
    OpenPage(context, 'C', PadField("FORUMS", 16));
    QCoreApplication::processEvents();
    auto* menu = qobject_cast<frmMenu*>(area.currentSubWindow() ? area.currentSubWindow()->widget() : nullptr);
    ASSERT_NE(menu, nullptr);
    menu->lstKids->setCurrentRow(0);
    menu->cmdEdit->click();
    QCoreApplication::processEvents();
    // Gives the selection editor that is open, or null when there is none; the check after OK
    // relies on the latter.
    frmOneChild* editor = frmOneChild::loaded();
    ASSERT_NE(editor, nullptr);
    const QString before = editor->txtIconame->text();
    // Nothing has changed yet, so OK is off. This is what makes its state after each Pick telling.
    ASSERT_FALSE(editor->cmdOk->isEnabled());

    QString preselected;
    {
        auto answer = answerModal<frmIconView>([&](frmIconView* d) {
            // Only noted here and compared after the dialog has closed. The expected value is the
            // field's text plus ".ICO", which shows that Pick hands the current icon name to the
            // browser.
            preselected = current(*d);
            d->cmdCancel->click();
        });
        editor->cmdPick->click();
    }
    EXPECT_EQ(preselected, before + QStringLiteral(".ICO"));
    // Cancel hands back an empty name, which must not be taken for a choice that clears the field.
    EXPECT_EQ(editor->txtIconame->text(), before);
    EXPECT_FALSE(editor->cmdOk->isEnabled());

    {
        auto answer = answerModal<frmIconView>([&](frmIconView* d) {
            select(*d, QStringLiteral("MAIL.ICO"));
            d->cmdOk->click();
        });
        editor->cmdPick->click();
    }
    EXPECT_EQ(editor->txtIconame->text(), QStringLiteral("MAIL"));
    ASSERT_TRUE(editor->cmdOk->isEnabled());
    // This OK alone sends the selection to the host; the menu editor's own OK is not clicked in
    // this test.
    editor->cmdOk->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(frmOneChild::loaded(), nullptr);

    // The buffer is given its full size beforehand because the reply is written straight into it,
    // up to the length passed with the request.
    std::string links(SelectionTableSize, '\0');
    ASSERT_TRUE(RequestRecord(embedded, "sa:getlinks C" + PadField("FORUMS", 16),
                              static_cast<std::int16_t>(SelectionTableSize), links.data()));
    // Decoding at the start of the table reads the first selection, the one chosen above with row
    // 0.
    const SelectionRecord saved = SelectionRecord::decode(links.data());
    EXPECT_EQ(FieldTextOf(saved.iconame), "MAIL");
    CloseSelectionEditor();
    area.closeAllSubWindows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// ---------------------------------------------------------------------------
// A real treewright-host over loopback.

TEST(RemoteIconTest, TransfersIconsBothWaysWithTheirTimeStamps)
{
    // Declared first and so destroyed last, after the connection and all that uses it.
    ServerProcess server;
    ASSERT_TRUE(server.startDemo("ann", "pw"));
    HostEventReceiver receiver;
    const auto remote = server.connect("ann", "pw", &receiver);
    ASSERT_TRUE(remote);
    // The home directory comes from the connection, not from the test, so the working directory
    // can be set up only after connecting.
    const fs::path home = remote->homedir();
    WorkingDirectory cwd{home};
    RecordingHost host{*remote};
    ProgramState state;
    AppContext context{state, host};
    const fs::path cache = home / host.sysrno({}) / "ICONS";

    const std::string bytes = demo::DrawDemoIcons().back().bytes;
    // Mixed case on purpose: the browser has to list it as ROCKET.ICO.
    const fs::path local = home / "Rocket.ico";
    writeFile(local, bytes);
    {
        host.sent.clear();
        frmIconView view(context);
        view.uploadFile(local.string());
        ASSERT_TRUE(entries(view).contains(QStringLiteral("ROCKET.ICO"))) << entries(view).join(u' ').toStdString();
        EXPECT_EQ(current(view), QStringLiteral("ROCKET.ICO")) << "the uploaded icon is chosen";
        // Choosing the uploaded entry starts its preview, and the single transfer that takes also
        // fills the cache for the rounds below.
        EXPECT_EQ(host.transfers("saf:geticon ROCKET.ICO"), 1) << "and shown";
    }
    EXPECT_EQ(cwd.beeps, 0);

    // Fetched into the cache with the host's time stamp; the next look fetches nothing.
    for (const int fetches : {0, 0}) {
        SCOPED_TRACE(fetches);
        // Both rounds expect no transfer, because the preview after the upload has already cached
        // the icon. The second shows that the first left the cached file and its time in order.
        host.sent.clear();
        state.DialogReturn = "ROCKET";
        frmIconView view(context);
        EXPECT_EQ(current(view), QStringLiteral("ROCKET.ICO"));
        EXPECT_EQ(host.transfers("saf:geticon ROCKET.ICO"), fetches);
        EXPECT_EQ(shown(view), decoded(bytes));
        EXPECT_EQ(readFile(cache / "ROCKET.ICO"), bytes);
        IconTimeRecord stamp;
        // Sent on the connection itself, so that the recorder does not see it.
        ASSERT_TRUE(RequestRecord(*remote, "sa:icontime ROCKET.ICO", stamp));
        // Equality here is what lets the next look use the cache: the file carries the host's
        // time, not the moment of the download.
        EXPECT_EQ(OleDateFromUnixSeconds(mtimeSeconds(cache / "ROCKET.ICO")), stamp.date);
    }
    EXPECT_EQ(cwd.beeps, 0);
}

} // namespace
