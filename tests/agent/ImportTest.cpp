#include "AgentFixture.h"

#include "agent/Json.h"
#include "agent/JsonText.h"
#include "agent/demo/DemoTree.h"
#include "support/CaseName.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>

namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The document with its selections before its pages, or "" when it has no whole
// sections of both: an importer must not need the pages first.
std::string selectionsFirst(const std::string& document)
{
    const auto pages = document.find("\n  \"pages\": [");
    const auto selections = document.find("\n  \"selections\": [");
    const auto after = document.find("\n  \"", selections + 1);
    if (pages == std::string::npos || selections == std::string::npos || after == std::string::npos ||
        selections < pages)
        return {};
    std::string out = document.substr(0, pages);
    out += document.substr(selections, after - selections);
    out += document.substr(pages, selections - pages);
    out += document.substr(after);
    return out;
}

class ImportTest : public AgentFixture
{
protected:
    std::string exportOf(const std::filesystem::path& path)
    {
        agent::Agent other(path.string());
        return other.exportJson();
    }

    // Every table and index as SQL, so two files can be told to have the same schema.
    static std::string schemaOf(const std::filesystem::path& path)
    {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT type, name, sql FROM sqlite_schema ORDER BY name", -1, &s, nullptr),
                  SQLITE_OK);
        std::string out;
        while (sqlite3_step(s) == SQLITE_ROW) {
            for (int i = 0; i < 3; ++i) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
                out += text ? text : "";
                out += '\t';
            }
            out += '\n';
        }
        sqlite3_finalize(s);
        sqlite3_close(db);
        return out;
    }

    // The error text of a refused import, or "" when it went in.
    std::string importInto(const std::filesystem::path& path, const std::string& document, bool replace = false)
    {
        try {
            agent::json::importDocument(path.string(), document, replace);
        } catch (const agent::ImportError& e) {
            return e.message.empty() ? "(no message)" : e.message;
        }
        return {};
    }

    // TOP, M1, M2 and a file page in view A, a menu in view C: each rule below breaks it once.
    std::string smallDocument()
    {
        spawn('A', "TOP", 0, "M1", 1);
        spawn('A', "M1", 0, "M2", 1);
        spawn('A', "M2", 4, "LEAF", 3);
        spawn('C', "TOP", 0, "CM", 1);
        return m_agent->exportJson();
    }
};

TEST_F(ImportTest, TheDemoHostComesBackByteForByte)
{
    ASSERT_EQ(send("sa:unlock"), "Access released");
    demo::SeedDemo(*m_agent);
    PageRecord top = *getPage('C', "TOP");
    // What no editor writes still travels: NULs, Latin-1, carried bytes, the sign bit.
    WriteField(top.title, std::string("Caf\xe9 \"x\"\\\0end", 14));
    top.carried17[3] = '\x7f';
    top.carried259 = -2;
    top.carried261 = -123456789;
    top.flags = static_cast<std::int16_t>(top.flags | 0x8000);
    ASSERT_EQ(send("sa:lock"), "Access granted");
    ASSERT_EQ(sendRecord("sa:setpage " + page('C', "TOP"), top.toBytes()), "Update successful");
    const std::string first = m_agent->exportJson();

    const auto fresh = m_dir / "fresh.db";
    ASSERT_EQ(importInto(fresh, first), "");
    EXPECT_EQ(exportOf(fresh), first);
    // Replacing a database that holds something else gives the same bytes too.
    const auto other = m_dir / "other.db";
    {
        agent::Agent a(other.string());
    }
    // A new file is built its own way, and ends with the schema of any other.
    EXPECT_EQ(schemaOf(fresh), schemaOf(other));
    ASSERT_EQ(importInto(other, first), "") << "a database with only its two TOP pages counts as empty";
    EXPECT_EQ(exportOf(other), first);
}

TEST_F(ImportTest, ReplacesOnlyWhenAskedAndKeepsWhatIsNotMenuData)
{
    const std::string small = smallDocument();
    ASSERT_EQ(send("sa:unlock"), "Access released");
    m_agent.reset();
    agent::Agent demoHost((m_dir / "demo.db").string());
    demo::SeedDemo(demoHost);
    const std::string demoDoc = demoHost.exportJson();

    EXPECT_NE(importInto(dbPath(), demoDoc).find("already holds a menu tree"), std::string::npos);
    EXPECT_EQ(exportOf(dbPath()), small);
    EXPECT_EQ(importInto(dbPath(), demoDoc, true), "");
    EXPECT_EQ(exportOf(dbPath()), demoDoc);
}

// A valid icon file of one image, in base64.
constexpr const char* OneImageIcon = "AAABAAEAICAAAAAAAAABAAAAFgAAABE=";

struct Refusal
{
    const char* label;
    std::function<std::string(const std::string&)> mutate;
    const char* message;
    // When the selections come before the pages, where that puts another fault first.
    const char* reorderedMessage = nullptr;
    friend void PrintTo(const Refusal& r, std::ostream* os) { *os << r.label; }
};

class ImportRefusals : public ImportTest, public ::testing::WithParamInterface<Refusal>
{
};

// A document that breaks a rule is refused whole, naming the first page at
// fault; neither a new file nor a replaced database keeps any of it.
TEST_P(ImportRefusals, NameTheFirstOffenderAndWriteNothing)
{
    const std::string good = smallDocument();
    const std::string bad = GetParam().mutate(good);
    ASSERT_NE(bad, good);

    const std::string expected = GetParam().message;
    const auto fresh = m_dir / "fresh.db";
    const std::string message = importInto(fresh, bad);
    EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
    EXPECT_FALSE(std::filesystem::exists(fresh)) << "a refused import left a new file behind";
    EXPECT_FALSE(std::filesystem::exists(fresh.string() + "-wal"));

    // The same refusal when the selections come before the pages they name.
    if (const std::string reordered = selectionsFirst(bad); !reordered.empty()) {
        const char* other = GetParam().reorderedMessage;
        EXPECT_EQ(importInto(m_dir / "reordered.db", reordered), other ? std::string(other) : message);
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir / "reordered.db"));

    const std::string before = m_agent->exportJson();
    m_agent.reset();
    EXPECT_EQ(importInto(dbPath(), bad, true), message);
    EXPECT_EQ(exportOf(dbPath()), before);
    reopen();
}

const Refusal Refusals[] = {
    {"loop",
     [](const std::string& d) {
         return replaced(d, R"({"view":"A","page":"TOP","number":0)", R"({"view":"A","page":"M2","number":0)");
     },
     "page A M1: the selections that lead to it form a loop"},
    {"duplicate name", [](const std::string& d) { return replaced(d, R"("name":"LEAF")", R"("name":"M1")"); },
     "page A M1: a page by that name is already in the document"},
    // Names are found in the file as the pages go in: a later fault must not hide the first.
    {"duplicate name before a bad page",
     [](const std::string& d) {
         return replaced(replaced(d, R"("name":"LEAF")", R"("name":"M1")"), R"("name":"CM")", R"("name":"cm")");
     },
     "page A M1: a page by that name is already in the document"},
    {"duplicate name before a bad selection",
     [](const std::string& d) {
         return replaced(replaced(d, R"("name":"LEAF")", R"("name":"M1")"), R"("selchr":")", R"("selchr":"X)");
     },
     "page A M1: a page by that name is already in the document",
     "page A M1, selection number 0: selchr is not one character"},
    {"a position given twice, and its destination missing",
     [](const std::string& d) {
         return replaced(replaced(d, R"({"view":"A","page":"M1","number":0)", R"({"view":"A","page":"TOP","number":0)"),
                         R"("destpage":"M1")", R"("destpage":"NOWHERE")");
     },
     "page A TOP, selection number 0: the position is given twice"},
    {"destination in the other view",
     [](const std::string& d) { return replaced(d, R"("destpage":"CM")", R"("destpage":"M1")"); },
     "page C TOP, selection number 0: the destination M1 is a page of the other view"},
    {"missing destination",
     [](const std::string& d) { return replaced(d, R"("destpage":"CM")", R"("destpage":"NOWHERE")"); },
     "page C TOP, selection number 0: the destination page NOWHERE does not exist"},
    {"two parents", [](const std::string& d) { return replaced(d, R"("destpage":"LEAF")", R"("destpage":"M1")"); },
     "page A TOP, selection number 0: M1 is already the child of another selection"},
    {"a page that leads to itself",
     [](const std::string& d) { return replaced(d, R"("destpage":"M2")", R"("destpage":"M1")"); },
     "page A M1, selection number 0: a page cannot lead to itself"},
    {"TOP as a destination",
     [](const std::string& d) { return replaced(d, R"("destpage":"LEAF")", R"("destpage":"TOP")"); },
     "page A M2, selection number 4: TOP cannot be a destination page"},
    {"selections of a file page",
     [](const std::string& d) {
         return replaced(d, R"({"view":"A","page":"M2","number":4)", R"({"view":"A","page":"LEAF","number":4)");
     },
     "page A LEAF, selection number 4: only a menu page has selections"},
    {"no TOP",
     [](const std::string& d) { return replaced(d, R"("mode":"C","name":"TOP")", R"("mode":"C","name":"TOQ")"); },
     "view C has no TOP page"},
    {"lower-case name", [](const std::string& d) { return replaced(d, R"("name":"LEAF")", R"("name":"leaf")"); },
     "page A leaf: not a valid page name"},
    {"text beyond Latin-1",
     [](const std::string& d) { return replaced(d, R"("title":"")", "\"title\":\"\xe2\x82\xac\""); },
     "page A LEAF: title holds a character the host's character set cannot hold"},
    {"text wider than its field",
     [](const std::string& d) { return replaced(d, R"("gokey":"")", R"("gokey":"ABCDEFGHIJKLMNOPQ")"); },
     "page A LEAF: gokey is longer than 16 characters"},
    {"field given twice",
     [](const std::string& d) { return replaced(d, R"("gokey":"")", R"("gokey":"","gokey":"X")"); },
     "page A LEAF: the field gokey is given twice"},
    {"unknown field", [](const std::string& d) { return replaced(d, R"("gokey":"")", R"("gokey":"","colour":1)"); },
     "page A LEAF: unknown field colour"},
    {"newer format", [](const std::string& d) { return replaced(d, R"("formatVersion": 1)", R"("formatVersion": 2)"); },
     "the document was written by a newer version (format 2)"},
    {"not JSON", [](const std::string& d) { return d.substr(0, d.size() / 2); }, "not a valid JSON document"},
    {"a position given twice",
     [](const std::string& d) {
         return replaced(d, R"({"view":"A","page":"M1","number":0)", R"({"view":"A","page":"TOP","number":0)");
     },
     "page A TOP, selection number 0: the position is given twice"},
    {"selections of a page not in the document",
     [](const std::string& d) {
         return replaced(d, R"({"view":"C","page":"TOP","number":0)", R"({"view":"C","page":"GONE","number":0)");
     },
     "page C GONE, selection number 0: the document holds no such page"},
    {"selchr of two characters", [](const std::string& d) { return replaced(d, R"("selchr":")", R"("selchr":"X)"); },
     "page A M1, selection number 0: selchr is not one character"},
    {"carried bytes of the wrong length",
     [](const std::string& d) {
         return replaced(d, R"("carried17":"00000000000000000000000000000000")", R"("carried17":"0000")");
     },
     "page A LEAF: carried17 is not 16 bytes in hex"},
    {"a setting name beyond Latin-1",
     [](const std::string& d) { return replaced(d, R"("settings": {)", "\"settings\": {\"\xe2\x82\xac\": \"x\""); },
     "setting \xe2\x82\xac: not a valid setting name"},
    {"an application listed twice",
     [](const std::string& d) {
         return replaced(d, R"("applications": [)",
                         R"("applications": [{"kind":"agent","name":"Chat"},{"kind":"agent","name":"Chat"})");
     },
     "application 2: the application is listed twice"},
    {"an application of no known kind",
     [](const std::string& d) {
         return replaced(d, R"("applications": [)", R"("applications": [{"kind":"game","name":"Chat"})");
     },
     "application 1: kind is not \"agent\" or \"module\""},
    {"an icon listed twice",
     [](const std::string& d) {
         const std::string icon = R"({"name":"X.ICO","stamp":0,"content":")" + std::string(OneImageIcon) + "\"}";
         return replaced(d, R"("icons": [)", R"("icons": [)" + icon + "," + icon);
     },
     "icon X.ICO: the icon is listed twice"},
    {"icon content that is not base64",
     [](const std::string& d) {
         return replaced(d, R"("icons": [)", R"("icons": [{"name":"X.ICO","stamp":0,"content":"no base64!"})");
     },
     "icon X.ICO: content is not base64"},
    {"a placement record that is not 33 bytes",
     [](const std::string& d) {
         return replaced(d, R"("userSettings": [)",
                         R"("userSettings": [{"user":"sysop","kind":"placement","key":"frmView","record":"AAAA"})");
     },
     "user setting 1: record is not 33 bytes in base64"},
    {"a user setting of no known kind",
     [](const std::string& d) {
         return replaced(d, R"("userSettings": [)",
                         R"("userSettings": [{"user":"sysop","kind":"colour","key":"frmView","text":"red"})");
     },
     "user setting 1: kind is not \"placement\" or \"directory\""},
};

INSTANTIATE_TEST_SUITE_P(Documents, ImportRefusals, ::testing::ValuesIn(Refusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return caseName(info.param.label); });

} // namespace

// A failure while the pages go in (here SQLite's memory running out) refuses the
// import with SQLite's reason and leaves no file; the next import works.
TEST_F(ImportTest, AFailureWhileThePagesGoInWritesNothing)
{
    ASSERT_EQ(send("sa:unlock"), "Access released");
    m_agent.reset();
    const std::string header = R"({"formatVersion":1,"schemaVersion":2,"settings":{},"pages":[)";
    const std::string blank = R"(,"carried17":"00000000000000000000000000000000","dispfile":"","modname":"",)"
                              R"("cmdstr":"","gokey":"","flags":0,"title":"","carried259":0,"carried261":0})";
    std::string document = header + R"({"mode":"A","name":"TOP")" + blank + R"(,{"mode":"C","name":"TOP")" + blank;
    const int pages = 40000;
    for (int i = 0; i < pages; ++i)
        document += R"(,{"mode":"C","name":"P)" + std::to_string(i) + '"' + blank;
    document += R"(],"selections":[],"applications":[],"icons":[],"userSettings":[]})";

    const std::filesystem::path fresh = m_dir / "fresh.db";
    const sqlite3_int64 before = sqlite3_hard_heap_limit64(sqlite3_memory_used() + 2 * 1024 * 1024);
    const std::string refused = importInto(fresh, document);
    sqlite3_hard_heap_limit64(before);
    EXPECT_NE(refused.find("out of memory"), std::string::npos) << refused;
    EXPECT_FALSE(std::filesystem::exists(fresh));

    EXPECT_EQ(importInto(fresh, document), "");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(fresh.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*), max(id) FROM pages", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), pages + 2);
    EXPECT_EQ(sqlite3_column_int(s, 1), pages + 2) << "ids run from 1 in the document's order";
    sqlite3_finalize(s);
    sqlite3_close(db);
}

namespace {

// A document of view A's TOP and the given menus, each entry of links leading
// from the first page to the second; view C holds only its TOP.
std::string treeDocument(const std::vector<std::string>& menus,
                         const std::vector<std::pair<std::string, std::string>>& links)
{
    const auto page = [](const char* mode, const std::string& name) {
        return std::string(R"({"mode":")") + mode + R"(","name":")" + name +
               R"(","carried17":"00000000000000000000000000000000","dispfile":"","modname":"","cmdstr":"","gokey":"",)"
               R"("flags":0,"title":"","carried259":0,"carried261":0})";
    };
    std::string d =
        R"({"formatVersion":1,"schemaVersion":2,"settings":{},"pages":[)" + page("A", "TOP") + "," + page("C", "TOP");
    for (const auto& name : menus)
        d += "," + page("A", name);
    d += R"(],"selections":[)";
    std::map<std::string, int> used;
    for (std::size_t i = 0; i < links.size(); ++i) {
        d += std::string(i ? "," : "") + R"({"view":"A","page":")" + links[i].first + R"(","number":)" +
             std::to_string(used[links[i].first]++) + R"(,"selchr":"A","iconame":"","destpage":")" + links[i].second +
             R"(","optdsp":0,"keyreq":"","shortd":"","longd":""})";
    }
    return d + R"(],"applications":[],"icons":[],"userSettings":[]})";
}

} // namespace

// A chain whose every page sorts before the page that leads to it settles one
// page a pass in the pages' order, so the rest is followed a page at a time:
// it goes in whole, and a loop hanging below it is still found and named.
TEST_F(ImportTest, ALongChainAgainstTheOrderOfNamesGoesInAndALoopBesideItIsNamed)
{
    std::vector<std::string> menus;
    std::vector<std::pair<std::string, std::string>> links;
    std::string above = "TOP";
    for (int i = 400; i >= 1; --i) {
        char name[8];
        std::snprintf(name, sizeof name, "N%04d", i);
        menus.push_back(name);
        links.emplace_back(above, name);
        above = name;
    }
    const std::string chain = treeDocument(menus, links);
    ASSERT_EQ(importInto(m_dir / "chain.db", chain), "");
    ASSERT_EQ(importInto(m_dir / "first.db", selectionsFirst(exportOf(m_dir / "chain.db"))), "");
    EXPECT_EQ(exportOf(m_dir / "first.db"), exportOf(m_dir / "chain.db"));

    // A loop of three under a page of the chain's, and a chain that hangs below the loop.
    menus.insert(menus.end(), {"L1", "L2", "L3", "M9", "M8"});
    links.insert(links.end(), {{"L3", "L2"}, {"L2", "L1"}, {"L1", "L3"}, {"L2", "M9"}, {"M9", "M8"}});
    EXPECT_EQ(importInto(m_dir / "loop.db", treeDocument(menus, links)),
              "page A L1: the selections that lead to it form a loop");
    EXPECT_FALSE(std::filesystem::exists(m_dir / "loop.db"));
}

TEST(ExportText, QuotesEveryLatin1ByteAsTheJsonLibraryWould)
{
    // The document's bytes must not change with the writer: the library's own dump is the oracle.
    for (int c = 0; c < 256; ++c) {
        const std::string text = std::string("a") + static_cast<char>(c) + "b";
        std::string quoted;
        agent::json::appendQuoted(quoted, text);
        EXPECT_EQ(quoted, nlohmann::ordered_json(agent::json::utf8(text))
                              .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict))
            << "byte " << c;
    }
}

TEST_F(ImportTest, TheStreamedExportIsTheDocumentAndCountsEveryRow)
{
    ASSERT_EQ(send("sa:unlock"), "Access released");
    demo::SeedDemo(*m_agent);
    const std::string whole = m_agent->exportJson();
    std::string streamed;
    std::int64_t done = -1;
    std::int64_t total = -1;
    m_agent->exportJson([&](std::string_view part) { streamed += part; },
                        [&](std::int64_t d, std::int64_t t) {
                            EXPECT_GE(d, done);
                            done = d;
                            total = t;
                        });
    EXPECT_EQ(streamed, whole);
    const auto count = [&](const std::string& key) {
        std::size_t n = 0;
        for (auto at = whole.find(key); at != std::string::npos; at = whole.find(key, at + 1))
            ++n;
        return static_cast<std::int64_t>(n);
    };
    EXPECT_EQ(total, count("{\"mode\":") + count("{\"view\":"));
    EXPECT_EQ(done, total);

    // A write that fails ends the export with its error, and leaves the host as it was.
    struct Full
    {
    };
    EXPECT_THROW(m_agent->exportJson([](std::string_view) { throw Full{}; }, {}), Full);
    EXPECT_EQ(m_agent->exportJson(), whole);
    ASSERT_EQ(send("sa:lock"), "Access granted");
    spawn('C', "TOP", 0, "AFTER", 1);
    EXPECT_NE(m_agent->exportJson(), whole);
}

TEST_F(ImportTest, AStreamedDocumentGoesInAsTheWholeOneAndAShortOneWritesNothing)
{
    ASSERT_EQ(send("sa:unlock"), "Access released");
    demo::SeedDemo(*m_agent);
    const std::string document = m_agent->exportJson();
    std::istringstream in(document);
    std::int64_t pages = -1;
    agent::json::importDocument((m_dir / "streamed.db").string(), in, false,
                                [&pages](std::int64_t done, std::int64_t) { pages = done; });
    EXPECT_EQ(exportOf(m_dir / "streamed.db"), document);
    EXPECT_EQ(pages, 90);

    // Cut off mid-way, as when a pipe breaks: refused, and no file is left.
    std::istringstream cut(document.substr(0, document.size() / 2));
    EXPECT_THROW(agent::json::importDocument((m_dir / "cut.db").string(), cut, false), agent::ImportError);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "cut.db"));
}
