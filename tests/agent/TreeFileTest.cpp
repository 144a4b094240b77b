/*
 * Compares the text of tree files with expected lines, first for trees built by commands and then
 * for rows handed directly to the builder. A line holds the name, a two-digit level and the kind;
 * a star marks the last child of its parent, and roots carry none. Children follow their parent in
 * order of position, and pages without a parent come after TOP as further roots. The format cases
 * also cover the depth limit, quoting, output in parts and reserved room.
 */
#include "AgentFixture.h"

#include "agent/MenuStore.h"
#include "agent/TreeFile.h"
#include "records/FieldText.h"

#include <algorithm>

namespace {
// Each line gets the CR LF ending of the file, the last one included.
std::string lines(std::initializer_list<const char*> pairs)
{
    std::string out;
    for (const char* p : pairs)
        out += std::string(p) + "\r\n";
    return out;
}
} // namespace

class TreeFileTest : public AgentFixture
{
};

TEST_F(TreeFileTest, TheExampleTreeBuiltThroughCommandsGivesItsSixPairs)
{
    // Built out of order on purpose: the file follows positions, not history.
    createPage('C', "HELP", 1);
    link('C', "TOP", 4, "HELP");
    spawn('C', "HELP", 0, "TOPICS", 3);
    createPage('C', "FORUMS", 1);
    link('C', "TOP", 1, "FORUMS");
    spawn('C', "FORUMS", 9, "FILES", 3);
    spawn('C', "FORUMS", 2, "CHAT", 2);
    // HELP leads somewhere, so it is a menu and carries kind 1: a file page has
    // no selections on this host.
    EXPECT_EQ(tree('C'), lines({"TOP,00 1", "FORUMS,01 1", "CHAT,02 2", "*FILES,02 3", "*HELP,01 1", "*TOPICS,02 3"}));
    EXPECT_EQ(tree('A'), lines({"TOP,00 1"}));

    // Turning HELP into a file page frees TOPICS, which then stands as a root.
    ASSERT_EQ(sendRecord("sa:changetype " + page('C', "HELP"), int16(3)), "Changed type");
    EXPECT_EQ(tree('C'), lines({"TOP,00 1", "FORUMS,01 1", "CHAT,02 2", "*FILES,02 3", "*HELP,01 3", "TOPICS,00 3"}));
    expectInvariants();
}

TEST_F(TreeFileTest, OrphansFollowAsRootsByNameWithTheirSubtrees)
{
    createPage('A', "ZED", 1);
    createPage('A', "ALPHA", 2);
    createPage('A', "MID", 1);
    spawn('A', "MID", 0, "LEAF", 3);
    spawn('A', "MID", 1, "MENU2", 1);
    spawn('A', "MENU2", 24, "DEEP", 2);
    // TOP comes first whatever its name; the orphans follow as ALPHA, MID and ZED although ZED was
    // created first. Levels start again at 00 under each root.
    EXPECT_EQ(tree('A'),
              lines({"TOP,00 1", "ALPHA,00 2", "MID,00 1", "LEAF,01 3", "*MENU2,01 1", "*DEEP,02 2", "ZED,00 1"}));
}

TEST_F(TreeFileTest, DeletingAndRetypingOrphanTheChildren)
{
    createPage('C', "HUB", 1);
    link('C', "TOP", 0, "HUB");
    spawn('C', "HUB", 0, "ONE", 1);
    spawn('C', "ONE", 0, "TWO", 3);
    ASSERT_EQ(send("sa:deletepage " + page('C', "HUB")), "Deleted page");
    // Only the direct child becomes a root. TWO keeps its parent ONE and moves up from level 3 to
    // level 2 less one, which is 01.
    EXPECT_EQ(tree('C'), lines({"TOP,00 1", "ONE,00 1", "*TWO,01 3"}));
    // The parent's position must be emptied too, or TOP would still name a deleted page.
    EXPECT_EQ(FieldTextOf(getLinks('C', "TOP")[0].destpage), "");
    // Kind 2 cannot hold selections, so TWO loses its parent just as it would by a deletion.
    ASSERT_EQ(sendRecord("sa:changetype " + page('C', "ONE"), int16(2)), "Changed type");
    EXPECT_EQ(tree('C'), lines({"TOP,00 1", "ONE,00 2", "TWO,00 3"}));
    expectInvariants();
}

TEST(TreeFileFormat, CutsBelowLevelFiftyAndQuotesNamesThatNeedIt)
{
    std::vector<agent::PageRow> pages;
    std::vector<agent::LinkRow> links;
    pages.push_back({1, 'A', "TOP", 0});
    // Builds one long chain. TOP has id 1 and page i has id i + 1, so each link runs from id i to
    // the next and page i lies at level i.
    for (int i = 1; i <= 55; ++i) {
        pages.push_back({i + 1, 'A', numbered("P", i), 0});
        links.push_back({i, 0, i + 1});
    }
    // Stored names never need quotes; a file from elsewhere still reads right.
    pages.push_back({100, 'A', "A,B", 4});
    pages.push_back({101, 'A', " LEAD", 2});
    const std::string file = agent::buildTreeFile(pages, links);
    EXPECT_NE(file.find("*P50,50 1\r\n"), std::string::npos);
    // P51 to P55 vanish altogether; they must not reappear as roots either.
    EXPECT_EQ(file.find("P51"), std::string::npos);
    EXPECT_NE(file.find("\"A,B\",00 3\r\n"), std::string::npos);
    EXPECT_NE(file.find("\" LEAD\",00 2\r\n"), std::string::npos);
}

TEST(TreeFileFormat, LinksInAnyOrderGiveTheSameFile)
{
    // Pages by name, as the store reads them; ids in another order than the names.
    const std::vector<agent::PageRow> pages{
        {5, 'C', "ALPHA", 0}, {2, 'C', "BETA", 4}, {7, 'C', "GAMMA", 2}, {3, 'C', "HUB", 0},
        {9, 'C', "LOOSE", 0}, {1, 'C', "TOP", 0},  {4, 'C', "ZED", 4},
    };
    // Each row is the owner's id, the position and the child's id. HUB, id 3, has GAMMA at 2,
    // ALPHA at 5 and BETA at 24, an order that differs from both names and ids. Ids 6 and 8 match
    // no page in the list, so that link must leave no trace.
    const std::vector<agent::LinkRow> byPosition{
        {1, 0, 3}, {1, 7, 4}, {3, 2, 7}, {3, 5, 5}, {3, 24, 2}, {6, 0, 8}, // 6 -> 8: the other view's
    };
    const std::string expected = "TOP,00 1\r\nHUB,01 1\r\nGAMMA,02 2\r\nALPHA,02 1\r\n*BETA,02 3\r\n"
                                 "*ZED,01 3\r\nLOOSE,00 1\r\n";
    EXPECT_EQ(agent::buildTreeFile(pages, byPosition), expected);
    auto reversed = byPosition;
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(agent::buildTreeFile(pages, reversed), expected);
    // Sorting by child id mixes the owners and puts BETA, at position 24, first of all.
    auto byDestination = byPosition;
    std::sort(byDestination.begin(), byDestination.end(),
              [](const agent::LinkRow& a, const agent::LinkRow& b) { return a.destId < b.destId; });
    EXPECT_EQ(agent::buildTreeFile(pages, byDestination), expected);
}

TEST(TreeFileFormat, PartsMakeTheWholeFileAndASinkThatFailsStopsIt)
{
    std::vector<agent::PageRow> pages{{1, 'A', "TOP", 0}};
    std::vector<agent::LinkRow> links;
    for (int i = 0; i < 20; ++i) {
        pages.push_back({i + 2, 'A', numbered("P", i), 0});
        links.push_back({1, i, i + 2});
    }
    const std::string whole = agent::buildTreeFile(pages, links);
    // Makes a fresh builder for each write. addLink takes no position, so the links are handed
    // over in the position order in which they were built.
    const auto builder = [&] {
        agent::TreeBuilder b;
        for (const auto& p : pages)
            b.addPage(p.id, p.name, p.flags);
        for (const auto& l : links)
            b.addLink(l.pageId, l.destId);
        return b;
    };

    std::vector<std::string> parts;
    // The file is roughly 200 bytes, so a part size of 40 yields several parts.
    ASSERT_TRUE(builder().write(
        [&](std::string_view part) {
            parts.emplace_back(part);
            return true;
        },
        40));
    ASSERT_GT(parts.size(), 3u);
    std::string joined;
    for (const auto& p : parts) {
        // The longest line here, the starred P19 with its line end, is 11 bytes and so fits the 16
        // allowed beyond the part size.
        EXPECT_LT(p.size(), 40u + 16u); // a part ends at the first pair past its size
        joined += p;
    }
    EXPECT_EQ(joined, whole);

    int calls = 0;
    // The sink accepts the first part and refuses the second. Since the file has more than three
    // parts, a count of 2 proves that writing stopped at the refusal.
    EXPECT_FALSE(builder().write([&](std::string_view) { return ++calls < 2; }, 40));
    EXPECT_EQ(calls, 2);
}

TEST(TreeFileFormat, RoomTakenAheadIsOnlyAHint)
{
    std::vector<agent::PageRow> pages{{1, 'C', "TOP", 0}};
    std::vector<agent::LinkRow> links;
    for (int i = 0; i < 40; ++i) {
        pages.push_back({i + 2, 'C', numbered("PAGE", i), 0});
        // The first 20 pages hang under TOP, id 1, and the other 20 under id 2, the first of them,
        // each at positions 0 to 19.
        links.push_back({1 + i / 20, i % 20, i + 2});
    }
    const std::string whole = agent::buildTreeFile(pages, links);
    // Too little room for pages or names, none at all, and far more than comes.
    for (const auto& [room, nameBytes] : {std::pair<std::size_t, std::size_t>{3, 5}, {0, 0}, {100000, 1500000}}) {
        agent::TreeBuilder b;
        // The first number is room for pages and the second for the bytes of their names; neither
        // may change or cut the output.
        b.reserve(room, nameBytes);
        for (const auto& p : pages)
            b.addPage(p.id, p.name, p.flags);
        for (const auto& l : links)
            b.addLink(l.pageId, l.destId);
        std::string file;
        ASSERT_TRUE(b.write([&](std::string_view part) {
            file += part;
            return true;
        }));
        EXPECT_EQ(file, whole) << room;
    }
}
