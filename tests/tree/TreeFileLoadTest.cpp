#include "TreeFiles.h"
#include "TreeWindowFixture.h"

#include "host/HostEventReceiver.h"
#include "tree/TreeFileLoad.h"

#include <QPointer>
#include <QRadioButton>
#include <QTimer>

#include <cstdio>
#include <random>

namespace {

struct Read
{
    std::vector<TreeEntry> entries;
    std::vector<std::string> rows;
    std::array<bool, MaxTreeLevel + 1> closed{};
    TreeFileReport report;
};

Read readOf(const MenuTree& tree, const TreeFileReport& report)
{
    Read r;
    for (std::size_t i = 0; i < tree.entryCount(); ++i)
        r.entries.push_back(tree.entry(i));
    r.rows = TreeFiles::rows(tree);
    r.closed = tree.ColumnClosed;
    r.report = report;
    return r;
}

void expectSame(const Read& a, const Read& b, const std::string& what)
{
    EXPECT_EQ(a.entries, b.entries) << what;
    EXPECT_EQ(a.rows, b.rows) << what;
    EXPECT_EQ(a.closed, b.closed) << what;
    EXPECT_EQ(a.report.opened, b.report.opened) << what;
    EXPECT_EQ(a.report.firstDamagedLine, b.report.firstDamagedLine) << what;
}

// The same file read on the loader's thread, and on this one with the quick way
// over whole lines (the usual block), seldom (31 bytes) and never (7): all give
// the rows the field-by-field reading gives.
Read readEveryWay(const std::string& path, const std::string& what)
{
    TreeFileLoad load(path);
    TreeFileReport loadReport;
    const MenuTree loaded = load.take(loadReport);
    const Read threaded = readOf(loaded, loadReport);
    for (const std::size_t buffer : {TreeReadBuffer, std::size_t{31}, std::size_t{7}}) {
        MenuTree tree;
        const TreeFileReport report = tree.ParseTreeFile(path, buffer);
        expectSame(readOf(tree, report), threaded, what + " read with a block of " + std::to_string(buffer));
    }
    return threaded;
}

struct LoadCase
{
    const char* what;
    std::string file;
    std::vector<std::string> rows;
    std::size_t firstDamagedLine;
    friend void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.what; }
};

class TreeFileLoadRows : public ::testing::TestWithParam<LoadCase>
{
};

TEST_P(TreeFileLoadRows, GiveTheRowsAndDamageOfTheFieldReader)
{
    TreeFiles files;
    const Read r = readEveryWay(files.write(GetParam().file), GetParam().what);
    EXPECT_TRUE(r.report.opened);
    EXPECT_EQ(r.rows, GetParam().rows);
    EXPECT_EQ(r.report.firstDamagedLine, GetParam().firstDamagedLine);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TreeFileLoadRows,
    ::testing::Values(LoadCase{"Empty", "", {}, 0}, LoadCase{"OnlyLineEnds", "\r\n\n\r", {}, 0},
                      LoadCase{"CrLf", "TOP,00 1\r\nA,01 2\r\n*B,01 3\r\n", {"TOP 1", "+A 2", "\\B 3"}, 0},
                      LoadCase{"LoneCrAndCrCrLf", "TOP,00 1\rA,01 2\r\r\nB,01 3\n", {"TOP 1", "+A 2", "\\B 3"}, 0},
                      LoadCase{"LastLineWithoutLineEnd", "TOP,00 1\nA,01 2", {"TOP 1", "\\A 2"}, 0},
                      LoadCase{"LastLineWithoutKind", "TOP,00 1\nA,01", {"TOP 1", "\\A 0"}, 0},
                      LoadCase{"EndsInsideAPair", "TOP,00 1\nA,01 2\nORPHAN", {"TOP 1", "\\A 2"}, 3},
                      LoadCase{"LevelBounds",
                               "TOP,00 1\nA,50 1\nB,51 2\nC,-1 3\n",
                               {"TOP 1", std::string(49, '|') + "+A 1", std::string(49, '|') + "+B 2", "C 3"},
                               3},
                      LoadCase{"NameBounds",
                               "TOP,00 1\n*ABCDEFGHIJKLMNOP,01 1\nABCDEFGHIJKLMNOPQ,01 2\n,01 3\n",
                               {"TOP 1", "\\ABCDEFGHIJKLMNOP 1", "+ABCDEFGHIJKLMNOP 2", "\\ 3"},
                               3},
                      LoadCase{"ControlAndHighBytes",
                               std::string("TOP,00 1\nA\0B,01 1\n\xC4X,01 2\n", 27),
                               {"TOP 1", "+A?B 1", "\\\xC4X 2"},
                               2},
                      LoadCase{"QuotesAndBlanks",
                               "\"T,P\",00 1\n  A, 01 2\n\"B,01 3\nC,01\"4\"\n",
                               // The open quote ends at its line end: the next line's first field is its code.
                               {"T,P 1", "+A 2", "B,01 3 0"},
                               3},
                      LoadCase{"SeveralPairsOnALine", "TOP,00 1,A,01 2\nB\n01 3\n", {"TOP 1", "+A 2", "\\B 3"}, 0}),
    [](const auto& info) { return std::string(info.param.what); });

// Far more lines than a block holds, most of them plain and some of every other
// kind in between, so that the quick way and the field reader hand over at every
// kind of line, inside blocks and across their ends.
std::string mixedTree(std::size_t lines, unsigned seed)
{
    const char* odd[] = {"\"Q,X\",03 1\n",
                         "  BLANK,03 2\n",
                         "LONGNAMEOFMORETHAN16,04 1\n",
                         "C\x01T,02 1\n",
                         "LEVEL,77 1\n",
                         "NEG,-2 1\n",
                         "CR,01 1\r",
                         "\n\n",
                         "SHORT,1\n",
                         "TAB,01\t9\n",
                         "\xE9T\xE9,02 3\n",
                         "Q\"UOTE,02 2\n",
                         "*,01 1\n",
                         "**S,02 1\n",
                         "TWO,01 1,PAIRS,02 2\n",
                         "A,02 1\r\r\n"};
    std::mt19937 random(seed);
    std::string text;
    int level = 0;
    char line[48];
    for (std::size_t i = 0; i < lines; ++i) {
        if (random() % 23 == 0) {
            text += odd[random() % std::size(odd)];
            continue;
        }
        level = std::clamp(level + static_cast<int>(random() % 3) - 1, 0, 12);
        std::snprintf(line, sizeof line, "%sP%0*zu,%02d %u%s", random() % 4 == 0 ? "*" : "",
                      static_cast<int>(random() % 15 + 1), i % 1000000, level, static_cast<unsigned>(random() % 10),
                      random() % 2 ? "\r\n" : "\n");
        text += line;
    }
    return text;
}

TEST(TreeFileLoad, ALargeMixedFileGivesTheSameRowsEveryWay)
{
    TreeFiles files;
    for (const unsigned seed : {1u, 2u}) {
        const Read r = readEveryWay(files.write(mixedTree(40'000, seed)), "seed " + std::to_string(seed));
        EXPECT_GT(r.entries.size(), 38'000u);
        EXPECT_TRUE(r.report.damaged());
    }
}

TEST(TreeFileLoad, AFileThatCannotBeReadGivesNoTree)
{
    TreeFiles files;
    for (const std::string& path : {files.path("MISSING.C_T"), files.path("")}) {
        TreeFileLoad load(path);
        TreeFileReport report;
        report.opened = true;
        const MenuTree tree = load.take(report);
        EXPECT_FALSE(report.opened) << path;
        EXPECT_EQ(tree.rowCount(), 0u) << path;
    }
}

// A tree large enough that reading it takes a while, in host order.
std::string largeTree(std::size_t pages)
{
    std::string text = "TOP,00 1\n";
    char line[40];
    for (std::size_t i = 1; i < pages; ++i) {
        std::snprintf(line, sizeof line, "%sPG%07zu,%02d %zu\r\n", i + 1 == pages ? "*" : "", i, i % 3 == 1 ? 1 : 2,
                      i % 4 + 1);
        text += line;
    }
    return text;
}

constexpr std::size_t LargePages = 150'000; // under the size that shows a download's progress

// The window answers while the file is read: a timer due when Refresh starts
// fires before the rows are in, and the rows come in whole afterwards.
TEST_F(TreeWindowTest, ATimerFiresWhileALargeTreeIsRead)
{
    host.answerFile("buildtree C", largeTree(LargePages));
    bool fired = false;
    int rowsThen = -1;
    std::size_t treeThen = 1;
    QTimer::singleShot(0, &area, [&] {
        fired = true;
        if (frmView* w = view()) {
            rowsThen = w->rows()->rowCount();
            treeThen = w->tree().rowCount();
        }
    });
    ShowTreeWindow(context);
    frmView* v = view();
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(fired);
    EXPECT_EQ(rowsThen, 0) << "the timer fired while the file was read";
    EXPECT_EQ(treeThen, 0u);
    EXPECT_EQ(v->rows()->rowCount(), static_cast<int>(LargePages));
    EXPECT_EQ(v->rows()->rowText(static_cast<int>(LargePages) - 1), "|\\PG0149999 4");
    EXPECT_EQ(v->lstTree->currentIndex().row(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The session can end, and the window with it, while the file is read.
TEST_F(TreeWindowTest, TheWindowClosingWhileTheTreeIsReadLeavesNothingBehind)
{
    host.answerFile("buildtree C", largeTree(LargePages));
    bool closed = false;
    QTimer::singleShot(0, &area, [&] {
        closed = view() && view()->rows()->rowCount() == 0;
        area.closeAllSubWindows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    ShowTreeWindow(context);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed) << "closed while the file was read";
    EXPECT_EQ(view(), nullptr);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A scoped account's rows outside its branches are worked out while the file is
// read; they are what the rows show, in the view shown.
TEST_F(TreeWindowTest, TheRowsOutsideAScopedAccountsBranchesComeWithTheTree)
{
    context.wholeTree = false;
    context.scopeBranches = "C:FORUMS A:HELP";
    frmView* v = openWithDemoTree();
    ASSERT_NE(v, nullptr);
    auto shaded = [v] {
        std::string out;
        for (int row = 0; row < v->rows()->rowCount(); ++row)
            out += v->rows()->index(row).data(Qt::BackgroundRole).isValid() ? 'x' : '.';
        return out;
    };
    EXPECT_EQ(shaded(), "x...xxx");
    host.answerFile("buildtree A", DemoTree);
    QTest::mouseClick(v->optTerminal, Qt::LeftButton);
    EXPECT_EQ(shaded(), "xxxxx..");
}

// A host whose change notice is the one last raised.
class NoticeHost : public ScriptedHost
{
public:
    std::string cbkrspv() override { return notice; }
    std::string notice;
};

// Another session's change that comes while the file is read is applied once the
// rows are in, not lost.
TEST(TreeWindowLoad, AChangeNoticeWhileTheTreeIsReadIsAppliedAfterwards)
{
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    NoticeHost host;
    host.answer("sa:changenumber", "5");
    host.answerFile("buildtree C", largeTree(LargePages));
    ProgramState state;
    HostEventReceiver events;
    QMdiArea area;
    AppContext context{state, host, &area, &area, &events};
    area.show();
    ShowTreeWindow(context);
    frmView* v = qobject_cast<frmView*>(area.subWindowList().value(0)->widget());
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->rows()->rowText(1), "+PG0000001 2");

    QTimer::singleShot(0, v, [&] {
        host.notice = "change 6\nview C\nretype PG0000001 7\n";
        events.raise(QStringLiteral("Tree changed"));
        host.notice.clear();
    });
    v->RequestTree();
    QCoreApplication::processEvents();
    EXPECT_EQ(v->rows()->rowText(1), "+PG0000001 7");
    area.closeAllSubWindows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QDir::setCurrent(previous);
}

} // namespace
