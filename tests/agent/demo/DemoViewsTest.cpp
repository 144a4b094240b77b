/*
 * Builds the demo's menu tree once per view on one embedded host and compares the two. The suite
 * set-up asks the host for a tree file of each view and keeps its text. The tests take the page
 * names from those texts and go back to the same host for page records, selection tables and icon
 * names. The set-up also moves the process into a directory of the host, so the tear-down has to
 * leave it again before the directory is removed.
 */
#include "host/EmbeddedHost.h"
#include "host/Exchange.h"
#include "records/FieldText.h"
#include "records/PageFlags.h"
#include "agent/demo/HostIcons.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

// Switching the Menu Tree between the terminal and the client/server view of
// the demo must show two different trees, each dressed as its view is.
namespace {

// The view letter, then the name as a field of 16. sa:getpage and sa:getlinks are asked this way,
// while sa:checkpage below gets the bare name.
std::string pageArgument(char view, const std::string& name)
{
    return std::string(1, view) + PadField(name, 16);
}

// Binary mode keeps line ends as they are, so that comparing two trees compares their bytes. A
// file that cannot be opened gives an empty string, not an error.
std::string readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The page names of a tree file, in file order.
std::vector<std::string> namesIn(const std::string& file)
{
    std::vector<std::string> names;
    std::istringstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // The last comma ends the name, so a name may hold commas itself: "*A,B,3" gives "A,B". A
        // line without a comma is not a page and is skipped.
        const auto comma = line.rfind(',');
        if (comma == std::string::npos)
            continue;
        std::string name = line.substr(0, comma);
        // One leading star is no part of the name: "*FORUM,2" gives "FORUM".
        if (!name.empty() && name.front() == '*')
            name.erase(0, 1);
        names.push_back(name);
    }
    return names;
}

class DemoViews : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        // Noted before the move below, since the tear-down returns here.
        s_previous = fs::current_path();
        s_host = new EmbeddedHost(EmbeddedHostOptions{s_dir->path().toStdString(), true, "sysop"});
        ASSERT_EQ(s_host->lastError(), "");
        ASSERT_NE(s_host->regapp("ZORVA", nullptr), 0);
        // The path that buildtree hands back is opened as it stands, so a relative one would be
        // looked up from this directory.
        fs::current_path(fs::path(s_host->homedir()) / "ZORVA");
        for (const char view : {'A', 'C'}) {
            const std::string path =
                RequestFile(*s_host, std::string("DEMO.") + view + "_T", "buildtree", std::string(1, view));
            ASSERT_FALSE(path.empty()) << view;
            // The comparison is the index: 'A' is slot 0 and 'C' slot 1, the same rule as in
            // tree().
            s_trees[view == 'C'] = readWhole(path);
        }
    }
    static void TearDownTestSuite()
    {
        // The order matters: first out of the host's directory, then the host goes, and last the
        // temporary directory it lives in.
        fs::current_path(s_previous);
        delete s_host;
        delete s_dir;
    }
    static EmbeddedHost& host() { return *s_host; }
    static const std::string& tree(char view) { return s_trees[view == 'C']; }

    static PageRecord page(char view, const std::string& name)
    {
        PageRecord record;
        // A failed request is reported but does not stop the caller, which then works on a record
        // that was not filled.
        EXPECT_TRUE(RequestRecord(host(), "sa:getpage " + pageArgument(view, name), record)) << view << name;
        return record;
    }

    // The used selections of a menu page.
    static std::vector<SelectionRecord> selections(char view, const std::string& name)
    {
        std::string links(SelectionTableSize, '\0');
        EXPECT_TRUE(RequestRecord(host(), "sa:getlinks " + pageArgument(view, name),
                                  static_cast<std::int16_t>(SelectionTableSize), links.data()));
        std::vector<SelectionRecord> used;
        for (std::size_t i = 0; i < SelectionsPerPage; ++i) {
            // The table is an array of fixed-size slots: slot 2 starts at byte 2 *
            // SelectionRecord::Size.
            const auto s = SelectionRecord::decode(links.data() + i * SelectionRecord::Size);
            // A slot without a destination page is unused. It is passed over and does not end the
            // loop, so gaps between used slots do no harm.
            if (!FieldTextOf(s.destpage).empty())
                used.push_back(s);
        }
        return used;
    }

    // The icon files the host holds, "FORUM.ICO" and so on.
    static std::set<std::string> icons()
    {
        const std::vector<std::string> names = HostIconNames(host());
        return {names.begin(), names.end()};
    }

    static inline QTemporaryDir* s_dir = nullptr;
    static inline EmbeddedHost* s_host = nullptr;
    static inline fs::path s_previous;
    static inline std::string s_trees[2];
};

TEST_F(DemoViews, EachViewHasPagesOfItsOwn)
{
    EXPECT_FALSE(tree('A') == tree('C')) << "the two views' tree files are byte for byte the same";
    auto terminal = namesIn(tree('A'));
    auto client = namesIn(tree('C'));
    // The set algorithms below need sorted ranges, and namesIn gives file order.
    std::sort(terminal.begin(), terminal.end());
    std::sort(client.begin(), client.end());
    std::vector<std::string> terminalOnly, clientOnly, both;
    std::set_difference(terminal.begin(), terminal.end(), client.begin(), client.end(),
                        std::back_inserter(terminalOnly));
    std::set_difference(client.begin(), client.end(), terminal.begin(), terminal.end(), std::back_inserter(clientOnly));
    std::set_intersection(terminal.begin(), terminal.end(), client.begin(), client.end(), std::back_inserter(both));
    // With the least allowed here, 2 and 2, the shared names must number more than 3 * (2 + 2) =
    // 12.
    EXPECT_GE(terminalOnly.size(), 2u);
    EXPECT_GE(clientOnly.size(), 2u);
    // Still one service: most of it is in both.
    EXPECT_GT(both.size(), 3 * (terminalOnly.size() + clientOnly.size()));

    // A page of one view is on a menu of that view, and unknown to the other.
    for (const auto& [view, other, names] : {std::tuple{'A', 'C', terminalOnly}, std::tuple{'C', 'A', clientOnly}}) {
        for (const std::string& name : names) {
            EXPECT_EQ(RequestText(host(), "sa:checkpage " + std::string(1, view) + name), "Child page") << name;
            EXPECT_EQ(RequestText(host(), "sa:checkpage " + std::string(1, other) + name), "No such page") << name;
        }
    }
}

TEST_F(DemoViews, TerminalMenusShowDisplayFilesAndSelectionCharactersClientServerMenusIcons)
{
    const std::set<std::string> iconFiles = icons();
    // With no icon names to look in, each client selection below would fail, so the test stops
    // here.
    ASSERT_FALSE(iconFiles.empty());
    for (const char view : {'A', 'C'}) {
        const bool client = view == 'C';
        int menus = 0, modules = 0, files = 0;
        for (const std::string& name : namesIn(tree(view))) {
            SCOPED_TRACE(std::string(1, view) + name);
            const PageRecord record = page(view, name);
            // The module flag is asked first, then the file flag; a page with neither counts as a
            // menu and goes on to the selection checks.
            if (record.flags & FLAG_MODULEPAGE) {
                ++modules;
                EXPECT_EQ((record.flags & FLAG_CSMODULE) != 0, client);
                EXPECT_EQ((record.flags & FLAG_NOMODHDR) != 0, client) << "only the terminal shows headers";
                continue;
            }
            if (record.flags & FLAG_FILEPAGE) {
                ++files;
                EXPECT_FALSE(FieldTextOf(record.dispfile).empty());
                EXPECT_EQ((record.flags & FLAG_NOFILEHDR) != 0, client) << "only the terminal shows headers";
                continue;
            }
            ++menus;
            EXPECT_EQ((record.flags & FLAG_FILEICONS) != 0, client);
            // Both sides are booleans: a client menu must have no display file, a terminal menu
            // must have one.
            EXPECT_EQ(FieldTextOf(record.dispfile).empty(), client);
            // Made anew for each menu, so the same character may serve on two different menus.
            std::set<char> keys;
            for (const SelectionRecord& s : selections(view, name)) {
                const std::string icon = FieldTextOf(s.iconame);
                if (client) {
                    // The record holds the icon's name without its extension: "FORUM" is looked up
                    // as "FORUM.ICO".
                    EXPECT_TRUE(iconFiles.contains(icon + ".ICO")) << FieldTextOf(s.destpage) << ": " << icon;
                    EXPECT_FALSE(FieldTextOf(s.longd).empty()) << FieldTextOf(s.destpage);
                    EXPECT_EQ(s.selchr, ' ') << FieldTextOf(s.destpage);
                } else {
                    EXPECT_EQ(icon, "") << FieldTextOf(s.destpage);
                    EXPECT_NE(s.selchr, ' ') << FieldTextOf(s.destpage);
                    EXPECT_TRUE(keys.insert(s.selchr).second)
                        << FieldTextOf(s.destpage) << ": a selection character used twice on one menu";
                }
            }
        }
        // Lower bounds, because the loop above would also pass on an empty tree.
        EXPECT_GE(menus, 8) << view;
        EXPECT_GE(modules, 15) << view;
        EXPECT_GE(files, 8) << view;
    }
}

} // namespace
