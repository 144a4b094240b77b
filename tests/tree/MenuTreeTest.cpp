#include "TreeFiles.h"

#include "host/EmbeddedHost.h"
#include "host/Exchange.h"
#include "support/ScriptedHost.h"

#include <QDir>

#include <algorithm>
#include <array>

#include <gtest/gtest.h>

namespace {

struct RowCase
{
    // Also becomes the test's name through the lambda at the end of the table, so it must be
    // unique there and hold only letters, digits and underscores.
    const char* what;
    // Fields come in pairs, a name and a code. In the code "02 3" the first two characters are the
    // level and the fourth is the kind.
    std::string file;
    // A row is the guide characters, the name, a blank and the kind. A page at level 3 has two
    // guide columns and then its own + or \.
    std::vector<std::string> rows;
    friend void PrintTo(const RowCase& c, std::ostream* out) { *out << c.what; }
};

class TreeRows : public ::testing::TestWithParam<RowCase>
{
};

TEST_P(TreeRows, FileGivesExactlyTheseRows)
{
    TreeFiles files;
    MenuTree tree;
    const TreeFileReport report = tree.ParseTreeFile(files.write(GetParam().file));
    EXPECT_TRUE(report.opened);
    EXPECT_FALSE(report.damaged()) << "first damaged line " << report.firstDamagedLine;
    EXPECT_EQ(TreeFiles::rows(tree), GetParam().rows);
}

// In SixPairs the star on FILES closes column 2 and gives it a corner, while the bar before it
// stays because HELP is still to come at level 1. The star on HELP closes column 1, so TOPICS
// below it gets a blank there instead of a bar. The last page ends in a corner even without a
// star. SkippedLevelsShowBars puts B at level 4 straight after level 1, which gives three bars and
// then the corner.
INSTANTIATE_TEST_SUITE_P(
    Cases, TreeRows,
    ::testing::Values(
        RowCase{"SixPairs",
                "TOP,00 1\nFORUMS,01 1\nCHAT,02 2\n*FILES,02 3\n*HELP,01 3\n*TOPICS,02 3\n",
                {"TOP 1", "+FORUMS 1", "|+CHAT 2", "|\\FILES 3", "\\HELP 3", " \\TOPICS 3"}},
        RowCase{"Empty", "", {}}, RowCase{"OnlyBlankLines", "\r\n  \n\n", {}},
        RowCase{"RootOnly", "TOP,00 1\n", {"TOP 1"}},
        RowCase{"UnmarkedFinalPageEndsInCorner", "TOP,00 1\nA,01 1\nB,02 2\n", {"TOP 1", "+A 1", "|\\B 2"}},
        RowCase{"SkippedLevelsShowBars", "TOP,00 1\nA,01 1\nB,04 1\n", {"TOP 1", "+A 1", "|||\\B 1"}},
        RowCase{"ClosedColumnStaysBlankUntilShallowerPage",
                "TOP,00 1\nA,01 1\n*B,01 1\nC,02 1\nD,03 1\nE,01 1\n",
                {"TOP 1", "+A 1", "\\B 1", " +C 1", " |+D 1", "\\E 1"}},
        RowCase{"TwoStarsLeaveOne", "TOP,00 1\n**STAR,01 1\n", {"TOP 1", "\\*STAR 1"}},
        RowCase{"TwoCharacterCodeIsKindZero", "TOP,00\n", {"TOP 0"}},
        RowCase{"CodeCharactersAfterFourthIgnored", "TOP,00 7xyz\n", {"TOP 7"}},
        RowCase{"QuotedFieldsKeepCommas", "\"A,B\",\"00 1\"\n\"*C\" junk,01 2\n", {"A,B 1", "\\C 2"}},
        RowCase{"LeadingBlanksSkipped", "   TOP,   00 1\n", {"TOP 1"}},
        RowCase{"LevelWithSignOrBlank", "TOP,00 1\nA,+1 2\nB,\" 2 3\"\n", {"TOP 1", "+A 2", "|\\B 3"}},
        RowCase{"NoDigitsGiveLevelZero", "TOP,xx 1\n", {"TOP 1"}},
        RowCase{"CrLfAndLoneCr", "TOP,00 1\r\nA,01 2\rB,01 3\r\n", {"TOP 1", "+A 2", "\\B 3"}},
        RowCase{"PairAcrossLines", "TOP\n00 1\nA\n01 2\n", {"TOP 1", "\\A 2"}},
        RowCase{"BlankLinesBetweenPairs", "TOP,00 1\n\n\nA,01 2\n\n", {"TOP 1", "\\A 2"}},
        RowCase{"NoFinalLineEnd", "TOP,00 1\nA,01 2", {"TOP 1", "\\A 2"}},
        RowCase{"HighBytesAreLatin1Text", "\xC4RGER,00 1\n", {"\xC4RGER 1"}},
        RowCase{
            "SixteenCharacterNameAfterMark", "TOP,00 1\n*ABCDEFGHIJKLMNOP,01 1\n", {"TOP 1", "\\ABCDEFGHIJKLMNOP 1"}}),
    [](const auto& info) { return std::string(info.param.what); });

struct DamagedCase
{
    const char* what;
    std::string file;
    std::vector<std::string> rows;
    // Counts from 1 and names only the first bad line, whatever follows it.
    std::size_t firstDamagedLine;
    friend void PrintTo(const DamagedCase& c, std::ostream* out) { *out << c.what; }
};

class DamagedTreeFile : public ::testing::TestWithParam<DamagedCase>
{
};

TEST_P(DamagedTreeFile, KeepsWhatCanBeReadAndNamesTheFirstBadLine)
{
    TreeFiles files;
    MenuTree tree;
    const TreeFileReport report = tree.ParseTreeFile(files.write(GetParam().file));
    EXPECT_TRUE(report.opened);
    EXPECT_EQ(report.firstDamagedLine, GetParam().firstDamagedLine);
    EXPECT_EQ(TreeFiles::rows(tree), GetParam().rows);
}

// Levels are held to 0 through 50, so 99 draws 49 bars and a corner, and -3 becomes a root. The
// control character case passes its length, 20, because the text contains a zero byte that would
// otherwise end it. In the unterminated quote case the name runs to the line end as "ABC,01 1";
// the next field, D, is then read as its code and gives level 0 and kind 0, and the leftover "01
// 2" has no partner and yields no row.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedTreeFile,
    ::testing::Values(
        DamagedCase{"LevelAboveFiftyIsClamped",
                    "TOP,00 1\nA,01 1\nX,99 2\n",
                    {"TOP 1", "+A 1", std::string(49, '|') + "\\X 2"},
                    3},
        DamagedCase{"NegativeLevelIsRoot", "TOP,00 1\nX,-3 2\nA,01 1\n", {"TOP 1", "X 2", "\\A 1"}, 2},
        DamagedCase{"EndsBetweenTheFieldsOfAPair", "TOP,00 1\nORPHAN", {"TOP 1"}, 2},
        DamagedCase{"NameLongerThanAPageNameIsCut",
                    "TOP,00 1\nABCDEFGHIJKLMNOPQRST,01 1\n",
                    {"TOP 1", "\\ABCDEFGHIJKLMNOP 1"},
                    2},
        DamagedCase{"ControlCharactersBecomeQuestionMarks",
                    std::string("TOP,00 1\nA\0B\x01\x7f,01 1\n", 20),
                    {"TOP 1", "\\A?B?? 1"},
                    2},
        DamagedCase{"QuotedControlCharacters", "\"A\x01\tB\",00 1\n", {"A??B 1"}, 1},
        DamagedCase{"UnterminatedQuoteEndsAtLineEnd", "TOP,00 1\n\"ABC,01 1\nD,01 2\n", {"TOP 1", "ABC,01 1 0"}, 2},
        DamagedCase{"EmptyNameKeepsItsPlace", "TOP,00 1\n,01 1\nA,01 2\n", {"TOP 1", "+ 1", "\\A 2"}, 2},
        DamagedCase{"OnlyTheFirstBadLineIsNamed",
                    "TOP,00 1\nA,77 1\nB,-1 1\nC,01 1\n",
                    {"TOP 1", std::string(49, '|') + "+A 1", "B 1", "\\C 1"},
                    2}),
    [](const auto& info) { return std::string(info.param.what); });

// Regular lines are read by a quicker way when enough of the file follows them;
// a line must give the same entry and the same damage either way.
TEST(TreeFileLines, ReadTheSameWithOrWithoutMoreFileAfterThem)
{
    // These sit on or near the edges of the regular form: names of 16 and 17 characters, with and
    // without a star, level 51 just past the limit, codes that are too short or too long, a tab
    // for the blank, a quote inside a name, high and control bytes, and the different line ends.
    const char* lines[] = {"A,05 1\n",
                           "*B,03 2\r\n",
                           "C,51 1\n",
                           "D,05 1x\n",
                           "E,0 1\n",
                           "F,01\t1\n",
                           "G,01 1\r",
                           "I ,01 1\n",
                           "J\"K,01 1\n",
                           "-~,09 9\n",
                           "\xE9T\xE9,01 1\n",
                           "L\x7f,01 1\n",
                           "*,01 1\n",
                           "M,-1 1\n",
                           "N,01  \n",
                           "ABCDEFGHIJKLMNOP,01 1\n",
                           "ABCDEFGHIJKLMNOPQ,01 1\n",
                           "*ABCDEFGHIJKLMNOP,01 1\n"};
    TreeFiles files;
    for (const char* line : lines) {
        MenuTree alone;
        MenuTree followed;
        const auto aloneReport = alone.ParseTreeFile(files.write(std::string("TOP,00 1\n") + line, "ALONE"));
        const auto followedReport = followed.ParseTreeFile(
            files.write(std::string("TOP,00 1\n") + line + "PADDING1,00 1\nPADDING2,00 1\nPADDING3,00 1\n", "MORE"));
        // Stops here on a mismatch, since the loop below uses the same index in both trees.
        // Entries are compared instead of rows because a row's last guide character depends on the
        // pages that follow.
        ASSERT_EQ(followed.entryCount(), alone.entryCount() + 3) << line;
        for (std::size_t i = 0; i < alone.entryCount(); ++i)
            EXPECT_EQ(followed.entry(i), alone.entry(i)) << line;
        EXPECT_EQ(followedReport.firstDamagedLine, aloneReport.firstDamagedLine) << line;
    }
}

TEST(DamagedTreeFile, HugeFieldsAreReadThroughWithoutKeepingThem)
{
    TreeFiles files;
    // Each field is 8,388,608 bytes, so the file exceeds 16 MB. The name is cut to 16 characters,
    // and a code of nothing but J gives level 0 and kind 0. The memory limit of 4096 bytes then
    // shows that neither field was kept.
    const std::string junk(8 << 20, 'J');
    MenuTree tree;
    const TreeFileReport report = tree.ParseTreeFile(files.write("TOP,00 1\n" + junk + "," + junk + "\nA,01 2\n"));
    EXPECT_EQ(report.firstDamagedLine, 2u);
    EXPECT_EQ(TreeFiles::rows(tree), (std::vector<std::string>{"TOP 1", "JJJJJJJJJJJJJJJJ 0", "\\A 2"}));
    EXPECT_LT(tree.memoryUsed(), 4096u);
}

TEST(DamagedTreeFile, UnreadableFileGivesNoRows)
{
    TreeFiles files;
    MenuTree tree;
    // Fills the tree first, so that the zero rows expected below show that a failed open clears
    // it.
    tree.ParseTreeFile(files.write("TOP,00 1\n"));
    ASSERT_EQ(tree.rowCount(), 1u);

    EXPECT_FALSE(tree.ParseTreeFile(files.path("MISSING.C_T")).opened);
    EXPECT_EQ(tree.rowCount(), 0u);
    EXPECT_FALSE(tree.ParseTreeFile(files.path("")).opened) << "a directory is not a tree file";
}

// The rows composed the plain way, straight from the entries, for a tree long
// enough that rows are found far inside the reader's blocks.
std::vector<std::string> referenceRows(const std::vector<TreeEntry>& entries)
{
    std::vector<std::string> rows;
    std::array<bool, MaxTreeLevel + 1> closed{};
    int previous = 0;
    for (const TreeEntry& e : entries) {
        const int L = e.level;
        for (int j = L; L < previous && j <= previous; ++j)
            closed[static_cast<std::size_t>(j)] = false;
        if (e.lastSibling)
            closed[static_cast<std::size_t>(L)] = true;
        std::string row;
        for (int j = 1; j < L; ++j)
            row += closed[static_cast<std::size_t>(j)] ? ' ' : '|';
        if (L >= 1)
            row += e.lastSibling ? '\\' : '+';
        rows.push_back(row + e.name + " " + std::to_string(e.kind));
        previous = L;
    }
    if (previous != 0)
        rows.back()[static_cast<std::size_t>(previous) - 1] = '\\';
    return rows;
}

TEST(MenuTree, LongTreeGivesTheRowsOfThePlainAlgorithm)
{
    std::vector<TreeEntry> entries{{"TOP", 1, 0, false}};
    std::uint32_t seed = 7;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    std::string file = "TOP,00 1\n";
    for (int i = 1; i < 3000; ++i) {
        // Down one level, down several (skipped columns), back up, or stay.
        const int previous = entries.back().level;
        const std::uint32_t step = next(10);
        int level = step < 3   ? previous + 1
                    : step < 4 ? previous + 3
                    : step < 7 ? previous
                               : previous - 1 - int(next(4));
        level = std::clamp(level, 1, i % 500 == 0 ? MaxTreeLevel : 20);
        const bool last = next(3) == 0;
        std::string name = "P" + std::string(next(16), 'N').substr(0, 14) + std::to_string(i % 10);
        entries.push_back(TreeEntry{name, static_cast<std::int16_t>(next(10)), static_cast<std::int16_t>(level), last});
        file += (last ? "*" : "") + name + "," + (level < 10 ? "0" : "") + std::to_string(level) + " " +
                std::to_string(entries.back().kind) + "\n";
    }
    TreeFiles files;
    MenuTree tree;
    ASSERT_FALSE(tree.ParseTreeFile(files.write(file)).damaged());
    ASSERT_EQ(tree.entryCount(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        ASSERT_EQ(tree.entry(i), entries[i]) << i;
    EXPECT_EQ(TreeFiles::rows(tree), referenceRows(entries));
    for (std::size_t i = 0; i < tree.rowCount(); ++i)
        ASSERT_EQ(tree.rowPageName(i), PageNameOfRow(tree.rowText(i))) << i;
    EXPECT_LT(tree.memoryUsed(), file.size()) << "the tree is held in less than its file";
}

TEST(MenuTree, EntriesKeepTheFileFields)
{
    TreeFiles files;
    MenuTree tree;
    tree.ParseTreeFile(files.write("TOP,00 1\n*HELP,01 3\n"));
    ASSERT_EQ(tree.entryCount(), 2u);
    // The fields are name, kind, level and star mark. The star on HELP is kept as the mark and no
    // longer belongs to the name.
    EXPECT_EQ(tree.entry(0), (TreeEntry{"TOP", 1, 0, false}));
    EXPECT_EQ(tree.entry(1), (TreeEntry{"HELP", 3, 1, true}));
}

TEST(MenuTree, EveryReadReplacesTheTree)
{
    TreeFiles files;
    MenuTree tree;
    tree.ParseTreeFile(files.write("TOP,00 1\nA,01 1\nB,02 1\n", "ONE"));
    // The second file is shorter than the first, so any entry or row left from the first read
    // would show.
    tree.ParseTreeFile(files.write("ROOT,00 2\n", "TWO"));
    EXPECT_EQ(TreeFiles::rows(tree), (std::vector<std::string>{"ROOT 2"}));
    EXPECT_EQ(tree.entryCount(), 1u);
}

TEST(MenuTree, PageNameOfRowStripsTreeCharactersAndKind)
{
    EXPECT_EQ(PageNameOfRow("|+CHAT 2"), "CHAT");
    EXPECT_EQ(PageNameOfRow(" \\TOPICS 3"), "TOPICS");
    EXPECT_EQ(PageNameOfRow("TOP 1"), "TOP");
    EXPECT_EQ(PageNameOfRow("+|+X 1"), "X") << "a name's own leading glyph characters go too";
    EXPECT_EQ(PageNameOfRow("+   1"), "");
    EXPECT_EQ(PageNameOfRow(""), "");

    TreeFiles files;
    MenuTree tree;
    // The page named +|X is drawn as "++|X 1", and both ways must give "X" for it. The last name
    // is only blanks, which are skipped, so both must give an empty name.
    tree.ParseTreeFile(files.write("TOP,00 1\n+|X,01 1\n  ,01 1\n"));
    for (std::size_t i = 0; i < tree.rowCount(); ++i)
        EXPECT_EQ(tree.rowPageName(i), PageNameOfRow(tree.rowText(i))) << tree.rowText(i);
}

TEST(TreeFileName, SystemNameViewAndSuffix)
{
    ScriptedHost host;
    host.systemName = "DEMO";
    EXPECT_EQ(TreeFileName(host, 'C'), "DEMO.C_T");
    EXPECT_EQ(TreeFileName(host, 'A'), "DEMO.A_T");
    EXPECT_EQ(host.commands(), (std::vector<std::string>{"", ""})) << "sysrno is asked with an empty text";
}

TEST(TreeFileName, RefusesSystemNamesThatAreNoShortFileName)
{
    // Covers an empty name, path separators, dots, a drive colon, a blank, a wildcard, and
    // NINECHARS with one character too many. The eight characters of EIGHTCHR below are just
    // allowed.
    for (const char* name : {"", "../ETC", "/TMP/X", "A.B", "NINECHARS", "A B", "C:X", "A\\B", "A*"})
        EXPECT_EQ(TreeFileNameFor(name, 'C'), std::nullopt) << name;
    EXPECT_EQ(TreeFileNameFor("EIGHTCHR", 'A'), "EIGHTCHR.A_T");
}

TEST(TreeFileFromTheHost, BothViewsOfTheDemoTreeReadWithoutDamage)
{
    QTemporaryDir home;
    const QString previous = QDir::currentPath();
    // The tree file is opened by its bare name, which resolves against the current directory, so a
    // temporary one is made current first.
    QDir::setCurrent(home.path());
    {
        // The inner block ends the host's life before the old directory is restored and the
        // temporary one is removed.
        EmbeddedHost host(EmbeddedHostOptions{home.path().toStdString(), true, "tester"});
        ASSERT_NE(host.regapp("ZORVA", nullptr), 0) << host.lastError();
        for (const char view : {'A', 'C'}) {
            const auto name = TreeFileName(host, view);
            ASSERT_TRUE(name);
            ASSERT_FALSE(RequestFile(host, *name, "buildtree", std::string(1, view)).empty());
            MenuTree tree;
            const TreeFileReport report = tree.ParseTreeFile(*name);
            EXPECT_TRUE(report.opened);
            EXPECT_FALSE(report.damaged()) << view << " at line " << report.firstDamagedLine;
            // Must stop the test on failure, because the checks below read the first and the last
            // row.
            ASSERT_GT(tree.rowCount(), 1u);
            EXPECT_EQ(tree.rowText(0), "TOP " + std::to_string(tree.entry(0).kind));
            EXPECT_EQ(tree.rowText(tree.rowCount() - 1).find('+'), std::string::npos) << "ends in a corner";
        }
        host.unrapp();
    }
    QDir::setCurrent(previous);
}

} // namespace
