/*
 * Works the file dialog with mouse and keys and checks what it leaves in ProgramState and sends to
 * the host. ShowFileDialog returns only when its window is done, so a test first sets up an answer
 * for the window and for each message box it expects, then makes the call; runDialog does this for
 * most tests and returns what it saw. The request goes in through state.FileDialog and the chosen
 * name comes back there. With a key the dialog fetches and stores its directory through the host;
 * with an empty one the host hears nothing.
 */
#include "dialogs/FileDialog.h"
#include "dialogs/fdlgupld.h"
#include "dialogs/gmsgbx.h"
#include "host/EmbeddedHost.h"
#include "host/Exchange.h"
#include "support/MessageBoxAnswer.h"
#include "support/ModalAnswer.h"
#include "support/QtPrinters.h"
#include "support/ScriptedHost.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

using namespace filedialog;
using Mode = FileDialogMode;

// The same command text serves the fetch and the store for the key "iconup". The tests compare it
// whole.
const std::string Remember = "(h=n)saul:FILEDLG.I;iconup";

QStringList names(std::initializer_list<const char*> texts)
{
    QStringList out;
    for (const char* text : texts)
        out << QString::fromUtf8(text);
    return out;
}

// The box breaks lines that are too long for it, at a blank or inside a word:
// texts are compared without their blanks and line ends.
QString unwrapped(QString text)
{
    // "Cannot find\r\nthis file." and "Cannot find this file." both become "Cannotfindthisfile.".
    // The price is that a blank too many or too few goes unnoticed.
    return text.remove(QLatin1Char('\r')).remove(QLatin1Char('\n')).remove(QLatin1Char(' '));
}

// What a message box showed, and the button to press on it.
struct Box
{
    // The defaults describe a box without an icon that is answered with OK. An empty default
    // button means that it is not checked.
    Box(QString t, int i = 0, QString p = QStringLiteral("OK"), QString d = {})
        : text(std::move(t)), icon(i), press(std::move(p)), defaultButton(std::move(d))
    {
    }
    // Lets the tables use plain literals: {"...", 32, "No", "Yes"} is a question box whose default
    // button is Yes and which is answered with No.
    Box(const char* t, int i = 0, const char* p = "OK", const char* d = "")
        : Box(QString::fromUtf8(t), i, QString::fromUtf8(p), QString::fromUtf8(d))
    {
    }
    QString text;
    int icon = 0;          // 16 stop, 32 question, 48 exclamation, 64 information
    QString press;         // the caption of the button to press
    QString defaultButton; // when given: the caption of the default button
    // Set by neither constructor. expectBoxes fills it in from the box on the screen.
    QString title{};       // as shown
};

// Expects the message boxes in order, notes what each showed and presses its button.
std::vector<ModalAnswer> expectBoxes(const std::vector<Box>& boxes, std::vector<Box>& shown)
{
    // The answers write into shown by reference, so the caller must keep that vector, and the
    // returned answers, until the dialog has ended.
    std::vector<ModalAnswer> expected;
    for (const Box& wanted : boxes) {
        // The wanted box is captured as a copy, because the handler runs after this loop has moved
        // on.
        expected.push_back(answerModal<gmsgbx>([&shown, wanted](gmsgbx* box) {
            const ShownMessage message = readMessageBox(box);
            // Text, icon and default button are read from the real box; the button to press is
            // carried over from the wanted one.
            Box seen{unwrapped(message.text), message.icon, wanted.press, message.defaultButton};
            seen.title = message.title;
            shown.push_back(seen);
            clickButton(box, wanted.press, seen.text);
        }));
    }
    return expected;
}

void expectShown(const std::vector<Box>& shown, const std::vector<Box>& wanted)
{
    // Stops before the loop could index past the end of wanted. It leaves only this function, so
    // the calling test goes on.
    ASSERT_EQ(shown.size(), wanted.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // The shown text was unwrapped when it was noted, so only the wanted one still needs it.
        EXPECT_EQ(shown[i].text, unwrapped(wanted[i].text));
        EXPECT_EQ(shown[i].icon, wanted[i].icon);
        // A default button is compared only where the table names one.
        if (!wanted[i].defaultButton.isEmpty()) {
            EXPECT_EQ(shown[i].defaultButton, wanted[i].defaultButton);
        }
    }
}

// The window as it was left after OK: still open (a refusal or a move), or closed.
struct Seen
{
    bool open = false;
    QString title;
    QString field;
    QString directory;
    QStringList files;
};

// A user's double click: the first click, then the second press as the double-click event.
void doubleClick(QWidget* viewport, const QPoint& at)
{
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
    // Ends the second press, so that a later click in the same test starts with the button up.
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
}

void typeAndPressOk(fdlgupld* dialog, const QString& typed)
{
    // The dialog puts a pattern such as "*.ICO" into the field. Without clearing it the typed name
    // would be added to that.
    dialog->filename->clear();
    QTest::keyClicks(dialog->filename, typed);
    QTest::mouseClick(dialog->cmdOk, Qt::LeftButton);
}

// Shows the dialog, lets act use it, and cancels it when act left it open.
Seen runDialog(AppContext& context, const std::string& key, Mode mode, const std::function<void(fdlgupld*)>& act,
               const std::vector<Box>& boxes = {}, std::vector<Box>* shownOut = nullptr)
{
    Seen seen;
    std::vector<Box> shown;
    {
        // The window's answer is set up before those of the boxes, in the order they open. The
        // boxes appear while act is still running inside this handler.
        ModalAnswer window = answerModal<fdlgupld>([&](fdlgupld* dialog) {
            seen.title = dialog->windowTitle();
            act(dialog);
            // Asked after act, whose OK may have closed the window. The rest can still be read
            // then, as the dialog object lives on while this handler runs.
            seen.open = dialog->isVisible();
            seen.field = dialog->filename->text();
            seen.directory = dialog->directory();
            // isVisibleTo asks whether the list would show in its dialog, which stays true after
            // the dialog itself has closed. isVisible would pick the wrong list then.
            QListWidget* list = dialog->filelist->isVisibleTo(dialog) ? dialog->filelist : dialog->filelistm;
            for (int row = 0; row < list->count(); ++row)
                seen.files << list->item(row)->text();
            // A window left open by a refusal or a move has to be ended here, or ShowFileDialog
            // would not return.
            if (seen.open)
                dialog->cmdCancel->click();
        });
        std::vector<ModalAnswer> expected = expectBoxes(boxes, shown);
        ShowFileDialog(context, key, mode);
    }
    // Replaces what the caller's vector held. Boxes of several runs do not add up in it.
    if (shownOut)
        *shownOut = shown;
    return seen;
}

// Gives each test an empty temporary directory, a scripted host and a fresh program state. Tests
// are free to change the process's current directory, as it is put back after each of them.
class FileDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.isValid());
        // Resolves symbolic links in the temporary path, so that it can be compared as text with
        // the directory the dialog reports.
        dir = QDir(m_temp.path()).canonicalPath();
    }
    void TearDown() override { QDir::setCurrent(m_start); }

    // "name/" makes a directory, "name!" a read-only file.
    void makeFiles(const std::vector<const char*>& files)
    {
        // Entries are made in the order given, and opening a file does not make its directory:
        // "sub/" has to stand before "sub/deep.ico".
        for (const char* entry : files) {
            // The mark at the end is cut off before the file is made: "locked.ico!" becomes a
            // read-only "locked.ico".
            QString name = QString::fromUtf8(entry);
            const bool readOnly = name.endsWith(QLatin1Char('!'));
            if (readOnly)
                name.chop(1);
            if (name.endsWith(QLatin1Char('/'))) {
                ASSERT_TRUE(QDir(dir).mkpath(name));
                continue;
            }
            QFile file(dir + QLatin1Char('/') + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.close();
            if (readOnly)
                file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        }
    }

    // Taken when the fixture is constructed, before a test can move the process elsewhere.
    QString m_start = QDir::currentPath();
    // A short name, so that a typed absolute path passes the name check.
    QTemporaryDir m_temp{QDir::tempPath() + QStringLiteral("/fdXXXXXX")};
    QString dir;
    ScriptedHost host;
    ProgramState state;
    // Members are initialised in the order they are declared, so state and host must stay above
    // the context built from them.
    AppContext context{state, host};
};

TEST_F(FileDialogTest, ChecksTheTypedNameAsItsModeAndFlagsSay)
{
    const char* icons = "Icons (*.ICO)|*.ICO";
    // "v1.0/" is there for its dot, which must not pass for the extension of a name typed inside
    // it.
    const std::vector<const char*> disk{"chat.ico", "games.ico",    "readme.txt", "locked.ico!",
                                        "sub/",     "sub/deep.ico", "v1.0/"};
    // One name typed into a fresh dialog, and what must come of it. The boxes are listed in the
    // order they appear, each with the button that answers it.
    struct Case
    {
        const char* what;
        Mode mode;
        std::int32_t flags;
        const char* filter;
        const char* typed;
        std::vector<Box> boxes;
        // Closed: FileName ("@" the directory) and FileTitle. Open: empty, and
        // the name field and the lists' directory ("@" the directory) it was left with.
        const char* fileName;
        const char* fileTitle;
        const char* field = "";
        const char* listed = "@";
    };
    // A row with a file name expects the dialog to close with it; a row with an empty one expects
    // it to stay open. In "create it: No" the box is answered with No, so the field keeps
    // "missing.ico". The messages show the name in capitals, which is why "missing.ico" is wanted
    // as "MISSING.ICO".
    const std::vector<Case> cases{
        {"an existing icon", Mode::Upload, 0, icons, "chat.ico", {}, "@/chat.ico", "chat.ico"},
        {"a new name takes the type's extension",
         Mode::Upload,
         0,
         icons,
         "newicon",
         {},
         "@/newicon.ICO",
         "newicon.ICO"},
        {"a dot in the folder is not the name's extension",
         Mode::Upload,
         0,
         icons,
         "v1.0/newicon",
         {},
         "@/v1.0/newicon.ICO",
         "newicon.ICO"},
        {"the first pattern of several",
         Mode::Upload,
         0,
         "Pictures|*.BMP;*.ICO",
         "newicon",
         {},
         "@/newicon.BMP",
         "newicon.BMP"},
        {"a wildcard extension is not appended",
         Mode::Upload,
         0,
         "All files|*.*",
         "newicon",
         {},
         "@/newicon",
         "newicon"},
        {"nor one of four characters", Mode::Upload, 0, "Text|*.TEXT", "newicon", {}, "@/newicon", "newicon"},
        {"nor without a type list", Mode::Upload, NoTypeList, icons, "newicon", {}, "@/newicon", "newicon"},
        {"an existing name keeps its own", Mode::Upload, 0, icons, "sub/deep.ico", {}, "@/sub/deep.ico", "deep.ico"},
        {"a directory is opened with every file", Mode::Upload, 0, icons, "sub", {}, "", "", "*.*", "@/sub"},
        {"a pattern filters the list", Mode::Upload, 0, icons, "*.txt", {}, "", "", "*.txt", "@"},
        {"a pattern in a directory that is missing",
         Mode::Upload,
         0,
         icons,
         "nodir/*.ico",
         {{"NODIR/*.ICO\r\nPath does not exist.\r\n\r\n"
           "Please verify that the correct path is given.",
           48}},
         "",
         "",
         "nodir/*.ico"},
        {"a missing file must exist",
         Mode::Upload,
         FileMustExist,
         icons,
         "missing.ico",
         {{"MISSING.ICO\r\nCannot find this file.\r\n\r\n"
           "Please verify that the correct path and filename are given.",
           48}},
         "",
         "",
         "missing.ico"},
        {"also when opening",
         Mode::Open,
         FileMustExist,
         icons,
         "missing.ico",
         {{"MISSING.ICO\r\nCannot find this file.\r\n\r\n"
           "Please verify that the correct path and filename are given.",
           48}},
         "",
         "",
         "missing.ico"},
        {"a download may be new",
         Mode::DownloadAs,
         FileMustExist,
         icons,
         "missing.ico",
         {},
         "@/missing.ico",
         "missing.ico"},
        {"create it: Yes",
         Mode::Upload,
         CreatePrompt,
         icons,
         "missing.ico",
         {{"MISSING.ICO\r\nThis file does not exist.\r\n\r\nCreate the file?", 32, "Yes", "Yes"}},
         "@/missing.ico",
         "missing.ico"},
        {"create it: No",
         Mode::Upload,
         CreatePrompt,
         icons,
         "missing.ico",
         {{"MISSING.ICO\r\nThis file does not exist.\r\n\r\nCreate the file?", 32, "No", "Yes"}},
         "",
         "",
         "missing.ico"},
        {"replace it: No",
         Mode::SaveAs,
         OverwritePrompt,
         icons,
         "chat.ico",
         {{"CHAT.ICO\r\nThis file already exists.\r\n\r\nReplace existing file?", 48, "No", "No"}},
         "",
         "",
         "chat.ico"},
        {"replace it: Yes",
         Mode::DownloadAs,
         OverwritePrompt,
         icons,
         "chat.ico",
         {{"CHAT.ICO\r\nThis file already exists.\r\n\r\nReplace existing file?", 48, "Yes", "No"}},
         "@/chat.ico",
         "chat.ico"},
        {"saving over a file unasked", Mode::SaveAs, 0, icons, "chat.ico", {}, "@/chat.ico", "chat.ico"},
        {"opening never asks to replace", Mode::Open, OverwritePrompt, icons, "chat.ico", {}, "@/chat.ico", "chat.ico"},
        {"a read-only file refused",
         Mode::Upload,
         NoReadOnly,
         icons,
         "locked.ico",
         {{"LOCKED.ICO\r\nThis file exists and is read-only.\r\n\r\nUse a different filename.", 48}},
         "",
         "",
         "locked.ico"},
        {"a read-only file taken", Mode::Upload, 0, icons, "locked.ico", {}, "@/locked.ico", "locked.ico"},
        {"a wildcard in a directory is no valid name",
         Mode::Upload,
         0,
         icons,
         "ic*ns/x.ico",
         {{"IC*NS/X.ICO\r\nThis filename is not valid.", 48}},
         "",
         "",
         "ic*ns/x.ico"},
        {"a long name with a plus is a name here",
         Mode::Upload,
         0,
         icons,
         "sub/a+rather-long-icon-name.ico",
         {},
         "@/sub/a+rather-long-icon-name.ico",
         "a+rather-long-icon-name.ico"},
        {"a drive letter names no drive here",
         Mode::Upload,
         0,
         icons,
         "c:chat.ico",
         {{"Drive C: does not exist.\r\n\r\nPlease verify that the correct drive is given.", 48}},
         "",
         "",
         "c:chat.ico"},
        {"a missing path with PathMustExist",
         Mode::Upload,
         PathMustExist,
         icons,
         "nodir/x.ico",
         {{"NODIR/X.ICO\r\nPath does not exist.\r\n\r\n"
           "Please verify that the correct path is given.",
           48}},
         "",
         "",
         "nodir/x.ico"},
        {"a missing path without it", Mode::Upload, 0, icons, "nodir/x.ico", {}, "@/nodir/x.ico", "x.ico"},
        {"no validation takes the name as typed", Mode::Upload, NoValidate, icons, "x+y.ico", {}, "x+y.ico", "x+y.ico"},
        {"several names", Mode::Upload, AllowMultiSelect, icons, "chat.ico games.ico", {}, "@ chat.ico games.ico", ""},
        {"several names, each checked",
         Mode::Upload,
         AllowMultiSelect | FileMustExist,
         icons,
         "chat.ico nosuch.ico",
         {{"NOSUCH.ICO\r\nCannot find this file.\r\n\r\n"
           "Please verify that the correct path and filename are given.",
           48}},
         "",
         "",
         "chat.ico nosuch.ico"},
        {"without flag 512 two names are one new name",
         Mode::Upload,
         0,
         icons,
         "chat.ico games.ico",
         {},
         "@/chat.ico games.ico",
         "chat.ico games.ico"},
    };
    // Made once for the whole table, so the rows rely on the dialog leaving the disk alone.
    // "create it: No" expects to be asked about missing.ico although two rows before it have
    // already chosen that name.
    makeFiles(disk);
    // Puts the test directory in for each "@": "@/chat.ico" becomes the full path, and a lone "@"
    // the directory itself.
    const auto at = [this](const char* text) { return QString::fromUtf8(text).replace(QLatin1Char('@'), dir); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from the same current directory and a new request, so that nothing set
        // or returned in the row before can carry over.
        QDir::setCurrent(m_start);
        state.FileDialog = FileDialogRequest{};
        state.FileDialog.Filter = c.filter;
        state.FileDialog.Flags = c.flags;
        // A marker. It must still be there after a row that ends in Cancel, and be replaced after
        // one that closes with a name.
        state.FileDialog.FileName = "before";
        state.FileDialog.InitDir = dir.toStdString();
        std::vector<Box> shown;
        const Seen seen = runDialog(
            context, "", c.mode, [&](fdlgupld* dialog) { typeAndPressOk(dialog, QString::fromLatin1(c.typed)); },
            c.boxes, &shown);
        expectShown(shown, c.boxes);
        for (const Box& box : shown)
            EXPECT_EQ(box.title, seen.title) << "a message carries the dialog's caption";
        // An empty file name in the row stands for a dialog that stays open. runDialog then
        // cancels it, which is why the other branch looks for the marker.
        const bool closes = *c.fileName != '\0';
        EXPECT_EQ(seen.open, !closes);
        if (closes) {
            EXPECT_EQ(QString::fromStdString(state.FileDialog.FileName), at(c.fileName));
            EXPECT_EQ(QString::fromStdString(state.FileDialog.FileTitle), QString::fromLatin1(c.fileTitle));
        } else {
            EXPECT_EQ(state.FileDialog.FileName, "before") << "Cancel leaves the name as it was";
            // After a move the field shows a pattern and not the typed name: "sub" leaves "*.*"
            // with the lists in that directory. After a refusal the typed text stays to be
            // corrected.
            EXPECT_EQ(seen.field, QString::fromLatin1(c.field));
            EXPECT_EQ(seen.directory, at(c.listed));
        }
    }
    EXPECT_TRUE(host.calls.empty()) << "no key: nothing goes to the host";
}

TEST_F(FileDialogTest, ModeFromCaptionAndTheWindowAsDesigned)
{
    struct Case
    {
        Mode mode;
        const char* caption;
        const char* tag;
    };
    for (const Case& c : {Case{Mode::Open, "Open", "O"}, Case{Mode::SaveAs, "Save As", "S"},
                          Case{Mode::Upload, "Upload", "U"}, Case{Mode::DownloadAs, "Download As", "D"}}) {
        SCOPED_TRACE(c.caption);
        QString tag;
        // The handler only reads the tag, so runDialog ends the window with Cancel.
        const Seen seen = runDialog(context, "", c.mode, [&](fdlgupld* dialog) { tag = dialog->tag(); });
        EXPECT_EQ(seen.title, QString::fromLatin1(c.caption));
        EXPECT_EQ(tag, QString::fromLatin1(c.tag));
    }
    // A title of the caller's replaces the caption, not the mode.
    state.FileDialog.DialogTitle = "Upload an icon";
    state.FileDialog.Flags = ShowHelpButton | AllowMultiSelect | NoTypeList;
    QString tag;
    // Each value starts as the opposite of what is expected below, so a handler that never ran
    // could not pass.
    bool help = false, single = true, multi = false, types = true;
    const Seen seen = runDialog(context, "", Mode::SaveAs, [&](fdlgupld* dialog) {
        tag = dialog->tag();
        help = dialog->cmdHelp->isVisible();
        single = dialog->filelist->isVisible();
        multi = dialog->filelistm->isVisible();
        // True if either the list or its label is showing, so the check below demands that both
        // are gone.
        types = dialog->filtdescs->isVisible() || dialog->lblFileType->isVisible();
        EXPECT_EQ(dialog->filelistm->geometry().bottom(), dialog->filtdescs->geometry().bottom())
            << "the file list takes the type list's place";
        // Exact pixels of the design. A deliberate change of the layout has to be made here as
        // well.
        EXPECT_EQ(dialog->filename->geometry(), QRect(8, 25, 160, 20));
        EXPECT_EQ(dialog->direclist->geometry(), QRect(12, 50, 163, 122));
        EXPECT_EQ(dialog->cmdOk->geometry(), QRect(380, 5, 80, 23));
        EXPECT_TRUE(dialog->cmdOk->isDefault());
    });
    EXPECT_EQ(seen.title, QStringLiteral("Upload an icon"));
    EXPECT_EQ(tag, QStringLiteral("S"));
    EXPECT_TRUE(help);
    EXPECT_FALSE(single);
    EXPECT_TRUE(multi);
    EXPECT_FALSE(types);
    // With the type list switched off and no filter given, the field starts with the pattern for
    // every file.
    EXPECT_EQ(seen.field, QStringLiteral("*.*"));
}

TEST_F(FileDialogTest, TypeListSetsThePatternAndTheIndex)
{
    makeFiles({"chat.ico", "readme.txt"});
    // Descriptions and patterns alternate between the bars. The last description has no pattern
    // and must still be listed.
    state.FileDialog.Filter = "Icons (*.ICO)|*.ICO|Text (*.TXT)|*.TXT|Everything";
    state.FileDialog.InitDir = dir.toStdString();
    QStringList entries, before;
    const Seen seen = runDialog(context, "", Mode::Upload, [&](fdlgupld* dialog) {
        for (int i = 0; i < dialog->filtdescs->count(); ++i)
            entries << dialog->filtdescs->itemText(i);
        // Noted before the key press: the first type is the current one, and its pattern is in the
        // field and applied to the list.
        before << dialog->filename->text() << dialog->filelist->item(0)->text();
        // Moves from the first entry to the second, which must change the field and the list
        // without OK being pressed.
        QTest::keyClick(dialog->filtdescs, Qt::Key_Down);
    });
    EXPECT_EQ(entries, (names({"Icons (*.ICO)", "Text (*.TXT)", "Everything"})));
    EXPECT_EQ(before, (names({"*.ICO", "chat.ico"})));
    EXPECT_EQ(seen.field, QStringLiteral("*.TXT"));
    EXPECT_EQ(seen.files, names({"readme.txt"}));
    // The index counts from 0, so the second entry is 1. It is kept even though this dialog ends
    // with Cancel.
    EXPECT_EQ(state.FileDialog.FilterIndex, 1);
}

TEST_F(FileDialogTest, TwoFilesPickedInTheMultiList)
{
    makeFiles({"chat.ico", "games.ico", "mail.ico"});
    state.FileDialog.Filter = "Icons (*.ICO)|*.ICO";
    state.FileDialog.Flags = AllowMultiSelect;
    state.FileDialog.InitDir = dir.toStdString();
    QString field;
    const Seen seen = runDialog(context, "", Mode::Upload, [&](fdlgupld* dialog) {
        // AllowMultiSelect puts this list in the place of the single one.
        QListWidget* list = dialog->filelistm;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        // Control adds to the selection. Row 2 is mail.ico, so games.ico between the two stays
        // unpicked.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          list->visualItemRect(list->item(2)).center());
        field = dialog->filename->text();
        QTest::mouseClick(dialog->cmdOk, Qt::LeftButton);
    });
    EXPECT_EQ(field, QStringLiteral("chat.ico mail.ico"));
    EXPECT_FALSE(seen.open);
    // Several names come back as the directory, a blank, then the names with blanks between them.
    // A single choice would be one path with a slash.
    EXPECT_EQ(QString::fromStdString(state.FileDialog.FileName), dir + QStringLiteral(" chat.ico mail.ico"));
}

TEST_F(FileDialogTest, DoubleClicksOpenADirectoryAndChooseAFile)
{
    makeFiles({"sub/", "sub/deep.ico"});
    state.FileDialog.InitDir = dir.toStdString();
    const Seen seen = runDialog(context, "", Mode::Upload, [&](fdlgupld* dialog) {
        QTreeWidget* tree = dialog->direclist;
        // Searched recursively, because the directory's entry lies below those of its parents in
        // the tree.
        const auto found = tree->findItems(QStringLiteral("sub"), Qt::MatchExactly | Qt::MatchRecursive);
        // A failed assertion here leaves only the handler. runDialog still cancels the window, so
        // the test does not hang.
        ASSERT_EQ(found.size(), 1);
        // The rectangle of an item is given in the viewport's coordinates, so the clicks have to
        // go to the viewport and not to the tree.
        doubleClick(tree->viewport(), tree->visualItemRect(found.front()).center());
        EXPECT_EQ(dialog->directory(), dir + QStringLiteral("/sub"));
        EXPECT_EQ(state.FileDialogDirectory, dir + QStringLiteral("/sub")) << "the next dialog starts here";
        EXPECT_EQ(QDir::currentPath(), m_start) << "the process's folder stays";
        QListWidget* list = dialog->filelist;
        // No filter is set, so the one file in "sub" is the whole list.
        ASSERT_EQ(list->count(), 1);
        doubleClick(list->viewport(), list->visualItemRect(list->item(0)).center());
    });
    EXPECT_FALSE(seen.open);
    EXPECT_EQ(QString::fromStdString(state.FileDialog.FileName), dir + QStringLiteral("/sub/deep.ico"));
}

TEST_F(FileDialogTest, NoChangeDirKeepsTheProcessDirectory)
{
    makeFiles({"sub/", "sub/deep.ico"});
    state.FileDialog.InitDir = dir.toStdString();
    state.FileDialog.Flags = NoChangeDir;
    // The root is not the directory the dialog works in, so a dialog that moved the process would
    // be noticed.
    QDir::setCurrent(QDir::rootPath());
    const Seen seen = runDialog(context, "", Mode::Upload, [&](fdlgupld* dialog) {
        // Naming a directory opens it and leaves the window up, ready for the second name.
        typeAndPressOk(dialog, QStringLiteral("sub"));
        EXPECT_EQ(QDir::currentPath(), QDir::rootPath());
        // The pattern the move shows is selected, so typing replaces it.
        EXPECT_EQ(dialog->filename->selectedText(), QStringLiteral("*.*"));
        // Typed without clearing the field, unlike in typeAndPressOk. If the pattern were not
        // selected, the name would be added to it.
        QTest::keyClicks(dialog->filename, QStringLiteral("deep.ico"));
        dialog->cmdOk->click();
    });
    EXPECT_FALSE(seen.open);
    EXPECT_EQ(QString::fromStdString(state.FileDialog.FileName), dir + QStringLiteral("/sub/deep.ico"))
        << "a plain name is taken in the lists' directory";
    EXPECT_EQ(QDir::currentPath(), QDir::rootPath());
}

TEST_F(FileDialogTest, ErrorsRaisedThroughTheLibrary)
{
    // An invalid initial name: no window at all (one would fail the test).
    state.FileDialog.FileName = "ic*ns/x.ico";
    ShowFileDialog(context, "");
    // A drive letter in the initial name is an invalid name as well, and raises the same error.
    state.FileDialog.FileName = "c:chat.ico";
    ShowFileDialog(context, "");

    // Cancel with and without the cancel error; the name stays.
    state.FileDialog.FileName = "kept.ico";
    // With 1 the cancel raises an error at the host, with 0 it does not. The first run cancels by
    // the button, the second by Escape.
    state.FileDialog.CancelError = 1;
    runDialog(context, "", Mode::Upload, [](fdlgupld*) {});
    state.FileDialog.CancelError = 0;
    runDialog(context, "", Mode::Upload, [](fdlgupld* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    EXPECT_EQ(state.FileDialog.FileName, "kept.ico");
    // Two for the invalid names and one for the first cancel. The Escape with the cancel error off
    // adds none.
    ASSERT_EQ(host.errors.size(), 3u);
    EXPECT_EQ(host.errors[0], (std::pair<int, std::string>{InvalidNameError, "Invalid file name!"}));
    EXPECT_EQ(host.errors[1], (std::pair<int, std::string>{InvalidNameError, "Invalid file name!"}));
    EXPECT_EQ(host.errors[2], (std::pair<int, std::string>{CancelledError, "Cancel was selected."}));
}

TEST_F(FileDialogTest, RemembersTheDirectoryThroughTheExactCommands)
{
    makeFiles({"icons/", "icons/chat.ico"});
    // Answers for two dialogs, each of which fetches first and stores after OK. The empty first
    // answer means that nothing is remembered yet.
    host.answer(Remember, "");
    host.answer(Remember, "Stored");
    host.answer(Remember, dir.toStdString() + "/icons/");
    host.answer(Remember, "Stored");
    state.FileDialog.Filter = "Icons (*.ICO)|*.ICO";

    const Seen first = runDialog(context, "iconup", Mode::Upload, [&](fdlgupld* dialog) {
        // A full path, so the directory to remember comes from the typed name and not from where
        // the lists stood.
        typeAndPressOk(dialog, dir + QStringLiteral("/icons/chat.ico"));
    });
    EXPECT_EQ(state.FileDialog.InitDir, "/") << "nothing remembered: the root";
    EXPECT_FALSE(first.open);
    const Seen second = runDialog(context, "iconup", Mode::Upload,
                                  [](fdlgupld* dialog) { typeAndPressOk(dialog, QStringLiteral("chat.ico")); });
    // The request still holds the "/" that the first dialog left as InitDir. The directory from
    // the host takes its place, and a plain name is enough.
    EXPECT_EQ(second.directory, dir + QStringLiteral("/icons"));
    EXPECT_EQ(QString::fromStdString(state.FileDialog.FileName), dir + QStringLiteral("/icons/chat.ico"));

    // Fetch, store, fetch, store: the even calls read and the odd ones write.
    ASSERT_EQ(host.calls.size(), 4u);
    for (int i : {0, 2}) {
        EXPECT_EQ(host.calls[i].operation, "sreadpkv");
        EXPECT_EQ(host.calls[i].command, Remember);
    }
    for (int i : {1, 3}) {
        EXPECT_EQ(host.calls[i].operation, "swrtdpkv");
        EXPECT_EQ(host.calls[i].command, Remember);
        EXPECT_EQ(host.calls[i].length, -1);
        // The directory goes out with its closing slash, in the form in which the host hands it
        // back.
        EXPECT_EQ(host.calls[i].payload, dir.toStdString() + "/icons/");
    }

    // Cancelled: nothing is stored.
    runDialog(context, "iconup", Mode::Upload, [](fdlgupld*) {});
    // The four calls from above and one more fetch. A store after Cancel would make it six.
    EXPECT_EQ(host.calls.size(), 5u);
    EXPECT_EQ(host.calls.back().operation, "sreadpkv");
}

TEST_F(FileDialogTest, RemembersTheDirectoryOnTheEmbeddedHost)
{
    QTemporaryDir home;
    // Lives in its own temporary directory, which is declared first and so outlasts it.
    EmbeddedHost embedded{EmbeddedHostOptions{home.path().toStdString(), true, "tester"}};
    ASSERT_NE(embedded.regapp("ZORVA", nullptr), 0);
    // A second context over the fixture's state with the embedded host in place of the scripted
    // one.
    AppContext session{state, embedded};
    makeFiles({"icons/", "icons/chat.ico", "icons/games.ico"});
    state.FileDialog.Filter = "Icons (*.ICO)|*.ICO";

    runDialog(session, "iconup", Mode::Upload, [&](fdlgupld* dialog) {
        // A new host remembers nothing for this key, so the dialog starts at the root.
        EXPECT_EQ(dialog->directory(), QDir::rootPath());
        typeAndPressOk(dialog, dir + QStringLiteral("/icons/games.ico"));
    });
    // Asked of the host directly, so the stored text is checked apart from the dialog that wrote
    // it.
    EXPECT_EQ(RequestText(embedded, Remember), dir.toStdString() + "/icons/");
    const Seen second = runDialog(session, "iconup", Mode::Upload, [](fdlgupld*) {});
    // Nothing is typed or chosen in the second dialog, so its directory and its files can only
    // come from what was remembered.
    EXPECT_EQ(second.directory, dir + QStringLiteral("/icons"));
    EXPECT_EQ(second.files, (names({"chat.ico", "games.ico"})));
    EXPECT_EQ(embedded.lastError(), "") << "a cancel without the cancel error raises nothing";
}

TEST_F(FileDialogTest, ADirectoryTooLongToRememberIsStoredShorterAndToldOnce)
{
    QString deep = QStringLiteral("top");
    // Each step adds nine characters, until the path has at least 300 and is well over the 260
    // that the message below speaks of.
    while (dir.size() + deep.size() < 300)
        deep += QStringLiteral("/abcdefgh");
    ASSERT_TRUE(QDir(dir).mkpath(deep));
    const QString longDir = dir + QLatin1Char('/') + deep + QLatin1Char('/');
    // The host itself hands out the long directory, so the dialog opens there and a plain
    // "new.ico" makes it try to store that directory again.
    host.answer(Remember, longDir.toStdString());
    host.answer(Remember, "Stored");

    // The box ends with the directory that is stored instead. That is not known yet, so the check
    // below adds it from the host's record.
    const std::vector<Box> told{
        {QStringLiteral("The host cannot remember the directory\r\n") + longDir +
             QStringLiteral("\r\n\r\nIt keeps up to 260 printable characters. This dialog will next start in\r\n"),
         64}};
    // Gathers the boxes of both calls. One entry at the end shows that the second call was silent,
    // which runDialog could not tell because it replaces the vector each time.
    std::vector<Box> shown;
    for (int call = 0; call < 2; ++call) {
        // The second time nothing is said (an unexpected box would fail the test).
        std::vector<Box> boxes = call == 0 ? told : std::vector<Box>{};
        std::vector<ModalAnswer> expected;
        {
            ModalAnswer window =
                answerModal<fdlgupld>([](fdlgupld* dialog) { typeAndPressOk(dialog, QStringLiteral("new.ico")); });
            expected = expectBoxes(boxes, shown);
            ShowFileDialog(context, "iconup");
        }
    }
    ASSERT_EQ(host.calls.size(), 4u);
    // Call 0 is the fetch, so call 1 holds the first directory stored.
    const std::string stored = host.calls[1].payload;
    EXPECT_LE(stored.size(), MaxRememberedDirectory);
    // The shorter one must be a parent of the long one, not some other place that happens to fit.
    EXPECT_TRUE(longDir.startsWith(QString::fromStdString(stored))) << stored;
    // Directories nine characters apart always leave a parent just below the limit. Falling back
    // to the root or the temporary directory would fail here.
    EXPECT_GT(stored.size(), 200u) << "the nearest directory that fits";
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, unwrapped(told[0].text + QString::fromStdString(stored)));
    // The second dialog says nothing but still stores the same shorter directory.
    EXPECT_EQ(host.calls[3].payload, stored);
}

TEST_F(FileDialogTest, AHostThatRefusesTheDirectoryIsToldOfOnce)
{
    makeFiles({"chat.ico"});
    host.answer(Remember, dir.toStdString());
    // An answer other than "Stored" counts as a refusal, and its text is passed on in the message
    // box.
    host.answer(Remember, "Invalid directory text");
    std::vector<Box> shown;
    // The host gave the directory without a closing slash. The message shows it with one, as it
    // was sent to be stored.
    const std::vector<Box> told{{QStringLiteral("The host did not remember the directory\r\n") + dir +
                                     QStringLiteral("/\r\n\r\nInvalid directory text"),
                                 48}};
    for (int call = 0; call < 2; ++call) {
        runDialog(
            context, "iconup", Mode::Upload,
            [](fdlgupld* dialog) { typeAndPressOk(dialog, QStringLiteral("chat.ico")); },
            call == 0 ? told : std::vector<Box>{}, &shown);
        // The refusal concerns only the memory for next time. The chosen file is returned in both
        // rounds.
        EXPECT_EQ(QString::fromStdString(state.FileDialog.FileName), dir + QStringLiteral("/chat.ico"));
        // runDialog empties shown in the second round, so the box can be looked at only now.
        if (call == 0) {
            expectShown(shown, told);
            EXPECT_EQ(shown[0].title, QStringLiteral("Upload"));
        }
    }
    // A fetch and a store for each of the two dialogs: after the refusal the store is still tried,
    // just without a message.
    EXPECT_EQ(host.commands().size(), 4u);
}

TEST_F(FileDialogTest, NamesTheHostCannotCarryAreRefusedBeforeAnythingIsSent)
{
    makeFiles({"chat.ico"});
    ASSERT_TRUE(QDir(dir).mkpath(QStringLiteral("\u03a9dir")));
    // Opening creates the empty file. One name has the Greek letter in the file, the next has it
    // in the directory alone.
    QFile(dir + QStringLiteral("/\u03a9mega.ico")).open(QIODevice::WriteOnly);
    QFile(dir + QStringLiteral("/\u03a9dir/chat.ico")).open(QIODevice::WriteOnly);
    // One answer for one fetch. Both names are refused, so no store may follow.
    host.answer(Remember, dir.toStdString());
    state.FileDialog.Filter = "Icons (*.ICO)|*.ICO";
    state.FileDialog.FileName = "before";
    // The end shared by both messages. The first box puts the bare file name before it, the second
    // the full path, since there the directory is at fault.
    const QString carry = QStringLiteral("\r\nThis name holds characters that the host cannot carry.\r\n\r\n"
                                         "Rename the file or use a different filename.");
    std::vector<Box> shown;
    runDialog(
        context, "iconup", Mode::Upload,
        [&](fdlgupld* dialog) {
            QListWidget* list = dialog->filelist;
            const auto found = list->findItems(QStringLiteral("\u03a9mega.ico"), Qt::MatchExactly);
            ASSERT_EQ(found.size(), 1);
            // The name is picked from the list and not typed, which shows that the check also
            // covers names the dialog offers itself.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found.front()).center());
            QTest::mouseClick(dialog->cmdOk, Qt::LeftButton);
            // The directory's name is the problem here.
            QTreeWidget* tree = dialog->direclist;
            const auto sub = tree->findItems(QStringLiteral("\u03a9dir"), Qt::MatchExactly | Qt::MatchRecursive);
            ASSERT_EQ(sub.size(), 1);
            doubleClick(tree->viewport(), tree->visualItemRect(sub.front()).center());
            // The same window is still open after the first refusal. This file name alone would be
            // accepted.
            typeAndPressOk(dialog, QStringLiteral("chat.ico"));
        },
        {{QStringLiteral("\u03a9MEGA.ICO") + carry, 48},
         {(dir + QStringLiteral("/\u03a9dir/chat.ico")).toUpper() + carry, 48}},
        &shown);
    ASSERT_EQ(shown.size(), 2u);
    // Neither refusal may leave part of a name behind, and runDialog ends the window with Cancel.
    EXPECT_EQ(state.FileDialog.FileName, "before");
    EXPECT_EQ(host.commands(), std::vector<std::string>{Remember}) << "only the fetch";
}

} // namespace
