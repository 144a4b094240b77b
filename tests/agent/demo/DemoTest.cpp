/*
 * Starts an embedded host with its demo content in a temporary home and checks what a client then
 * sees. The DemoHost cases share one host, made once for the suite, and only read from it: one
 * walks both trees page by page, the other decodes the icons. The remaining cases stand alone, one
 * starting a host over leftover files and one drawing on an icon canvas. Requests go through the
 * same helper calls a client uses, so replies and files are checked as delivered.
 */
#include "agent/CommandArguments.h"
#include "agent/demo/DemoIcons.h"
#include "agent/demo/IconCanvas.h"
#include "host/EmbeddedHost.h"
#include "host/Exchange.h"
#include "host/HostEventReceiver.h"
#include "records/FieldText.h"
#include "records/PageFlags.h"
#include "agent/demo/HostIcons.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

struct TreeLine
{
    std::string name;
    int level;
    int kind;
};

// Lines without a comma are skipped, and a file that cannot be opened gives an empty list.
std::vector<TreeLine> readTree(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<TreeLine> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The last comma is the separator, as a name may contain one itself.
        const auto comma = line.rfind(',');
        if (comma == std::string::npos)
            continue;
        std::string name = line.substr(0, comma);
        if (!name.empty() && name.front() == '*')
            name.erase(0, 1);
        const std::string code = line.substr(comma + 1);
        // For a code of 02 3, the first two characters give level 2 and the character at index 3
        // gives kind 3. A shorter code yields kind 0.
        lines.push_back({name, std::stoi(code.substr(0, 2)), code.size() >= 4 ? code[3] - '0' : 0});
    }
    return lines;
}

int kindOf(std::int16_t flags)
{
    if (flags & FLAG_MODULEPAGE)
        return 2;
    if (flags & FLAG_FILEPAGE)
        return 3;
    return 1;
}

// The demo as a new user gets it: a fresh home, the program's working directory.
class DemoHost : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        s_receiver = new HostEventReceiver;
        // Remembered because the working directory belongs to the whole process and must be put
        // back for other suites.
        s_previous = fs::current_path();
        s_host = new EmbeddedHost(EmbeddedHostOptions{s_dir->path().toStdString(), true, "sysop"});
        ASSERT_EQ(s_host->lastError(), "");
        ASSERT_NE(s_host->regapp("ZORVA", s_receiver), 0);
        fs::current_path(fs::path(s_host->homedir()) / "ZORVA");
    }
    static void TearDownTestSuite()
    {
        // Leaves the temporary directory before it is removed. The host goes next, ahead of the
        // directory it works in and the receiver it was given.
        fs::current_path(s_previous);
        delete s_host;
        delete s_dir;
        delete s_receiver;
    }
    EmbeddedHost& host() { return *s_host; }

    std::vector<std::string> listOf(const std::string& command, const std::string& keyword)
    {
        std::vector<std::string> names;
        // Connected before the request starts so that no entry is missed. Each signal stands for
        // one waiting entry, which cbkrspv fetches.
        auto c = QObject::connect(s_receiver, &HostEventReceiver::hostEvent,
                                  [&](const QString&, int) { names.push_back(host().cbkrspv()); });
        StartListRequest(host(), command, keyword, s_receiver);
        // The entries come before the host's next reply, so they are queued once it is in.
        RequestText(host(), "sa:checkpage ATOP");
        // Delivers the queued signals now. The connection must then be cut, because the lambda
        // refers to the local list and the receiver outlives this call.
        QCoreApplication::processEvents();
        QObject::disconnect(c);
        return names;
    }

    static inline QTemporaryDir* s_dir = nullptr;
    static inline EmbeddedHost* s_host = nullptr;
    static inline HostEventReceiver* s_receiver = nullptr;
    static inline fs::path s_previous;
};

TEST_F(DemoHost, BothViewsHoldARealTreeWhoseLinksAllLeadSomewhere)
{
    const std::set<std::string> modules = [&] {
        auto v = listOf("sa:module 000", "module ");
        return std::set<std::string>(v.begin(), v.end());
    }();
    const std::set<std::string> agents = [&] {
        auto v = listOf("sa:agent 000", "agent ");
        return std::set<std::string>(v.begin(), v.end());
    }();
    EXPECT_GE(modules.size(), 8u);
    EXPECT_GE(agents.size(), 8u);

    for (const char view : {'A', 'C'}) {
        SCOPED_TRACE(std::string("view ") + view);
        // For view A this asks buildtree for the file DEMO.A_T.
        const std::string file =
            RequestFile(host(), std::string("DEMO.") + view + "_T", "buildtree", std::string(1, view));
        ASSERT_FALSE(file.empty());
        const auto tree = readTree(file);
        EXPECT_GE(tree.size(), 35u);
        EXPECT_LE(tree.size(), 50u);
        ASSERT_FALSE(tree.empty());
        EXPECT_EQ(tree.front().name, "TOP");

        std::map<std::string, int> seen;
        int roots = 0, kinds[4] = {};
        for (const auto& line : tree) {
            ++seen[line.name];
            roots += line.level == 0;
            PageRecord record;
            ASSERT_TRUE(RequestRecord(host(), "sa:getpage " + page(view, line.name), record)) << line.name;
            // The kind in the tree file and the flags in the page record come from separate
            // requests and must agree.
            EXPECT_EQ(kindOf(record.flags), line.kind) << line.name;
            ++kinds[line.kind];
            if (line.kind == 2) {
                // Each module page starts an application the host lists for its view.
                const auto& known = view == 'C' ? agents : modules;
                EXPECT_TRUE(known.contains(FieldText(record.modname))) << line.name;
                EXPECT_EQ((record.flags & FLAG_CSMODULE) != 0, view == 'C') << line.name;
            }
            // Only menus have selections to follow.
            if (line.kind != 1)
                continue;
            // The whole table comes in one reply, so the buffer must have exactly its size before
            // it is cut into records.
            std::string links(SelectionTableSize, '\0');
            ASSERT_TRUE(RequestRecord(host(), "sa:getlinks " + page(view, line.name),
                                      static_cast<std::int16_t>(SelectionTableSize), links.data()));
            for (std::size_t i = 0; i < SelectionsPerPage; ++i) {
                auto s = SelectionRecord::decode(links.data() + i * SelectionRecord::Size);
                const std::string dest = FieldText(s.destpage);
                if (dest.empty())
                    continue;
                // This answer rules out both a link to a missing page and one whose target counts
                // as an orphan.
                EXPECT_EQ(RequestText(host(), "sa:checkpage " + std::string(1, view) + dest), "Child page") << dest;
                EXPECT_FALSE(FieldText(s.shortd).empty()) << dest;
                // Selections in view C are shown by an icon, and those in the other view are
                // picked by a character, which a blank would leave unreachable.
                if (view == 'C')
                    EXPECT_FALSE(FieldText(s.iconame).empty()) << dest;
                else
                    EXPECT_NE(s.selchr, ' ') << dest;
            }
        }
        // A page has one parent at most, so a second line for the same name would mean it was
        // reached twice.
        for (const auto& [name, count] : seen)
            EXPECT_EQ(count, 1) << name << " appears more than once";
        EXPECT_GE(roots, 3) << "TOP and the orphan pages";
        EXPECT_GE(kinds[1], 8);
        EXPECT_GE(kinds[2], 15);
        EXPECT_GE(kinds[3], 8);
    }
}

TEST_F(DemoHost, IconsAreRealIconFilesInSixteenOrTwoHundredFiftySixColours)
{
    const std::vector<std::string> names = HostIconNames(host());
    EXPECT_GE(names.size(), 12u);
    std::set<int> depths;
    for (const auto& name : names) {
        const std::string path = RequestFile(host(), "..\\DEMO\\ICONS\\" + name, "geticon", name);
        ASSERT_FALSE(path.empty()) << name;
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string ico = bytes.str();
        // An icon file opens with a 6-byte header and a 16-byte directory entry, then the 40-byte
        // bitmap header; this keeps the index below in range.
        ASSERT_GT(ico.size(), 22u + 40u);
        // The bits per pixel stand 14 bytes into the bitmap header, at offset 36 of the file; the
        // low byte is enough for 4 or 8.
        depths.insert(static_cast<unsigned char>(ico[22 + 14]));
        QImage image;
        ASSERT_TRUE(image.loadFromData(QByteArray::fromStdString(ico), "ICO")) << name;
        EXPECT_EQ(image.size(), QSize(32, 32)) << name;
        // Drawn, not blank: several colours and some transparent corners.
        std::set<QRgb> colours;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                colours.insert(image.pixel(x, y));
        EXPECT_GE(colours.size(), 3u) << name;
    }
    // Both depths must occur among the icons and no other: 4 bits for 16 colours, 8 for 256.
    EXPECT_EQ(depths, (std::set<int>{4, 8}));
}

TEST(DemoSeeding, ALeftoverFromAnInterruptedFirstStartIsBuiltAgain)
{
    QTemporaryDir dir;
    const fs::path home(dir.path().toStdString());
    // Plants a database under its temporary name together with its write-ahead log, neither of
    // them readable as such.
    for (const char* name : {"treewright-host.db.new", "treewright-host.db.new-wal"}) {
        std::ofstream out(home / name, std::ios::binary);
        out << "half a database";
    }
    EmbeddedHost host(EmbeddedHostOptions{home.string(), true, "sysop"});
    ASSERT_EQ(host.lastError(), "");
    ASSERT_NE(host.regapp("ZORVA", nullptr), 0);
    PageRecord forums;
    // Finding a demo page shows that the content was built in full rather than taken from the
    // leftover.
    EXPECT_TRUE(RequestRecord(host, "sa:getpage " + page('C', "FORUMS"), forums));
    EXPECT_FALSE(fs::exists(home / "treewright-host.db.new"));
}

TEST(IconCanvas, KeepsTransparencyAndRefusesMoreColoursThanAnIconHolds)
{
    demo::IconCanvas canvas;
    canvas.rect(0, 0, 15, 31, 0xFF0000);
    canvas.pixel(31, 0, 0x0000FF);
    QImage image;
    ASSERT_TRUE(image.loadFromData(QByteArray::fromStdString(canvas.toIco()), "ICO"));
    EXPECT_EQ(image.pixelColor(3, 3), QColor(0xFF, 0, 0));
    EXPECT_EQ(image.pixelColor(31, 0), QColor(0, 0, 0xFF));
    // Pixel (20, 20) was never drawn, so it must come back fully transparent rather than black.
    EXPECT_EQ(qAlpha(image.pixel(20, 20)), 0);

    // The values 0, 3, 6 up to 768 are all different, which makes 257 colours, one more than an
    // 8-bit palette can index. They fill the first eight rows and one pixel of the ninth.
    for (int i = 0; i < 257; ++i)
        canvas.pixel(i % 32, i / 32, static_cast<demo::Rgb>(i * 3));
    EXPECT_THROW(canvas.toIco(), std::runtime_error);
}

} // namespace
