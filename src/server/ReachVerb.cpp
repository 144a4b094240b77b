/*
 * Tells which pages a set of keys reaches, or how one page is reached, as lines or as JSON. The
 * agent works out the answer: runReach checks the options, opens the database read-only, sends one
 * or two commands through ask and keeps the replies after the agent is gone. A reply is a list of
 * tab-separated records, a summary first and then records told apart by their first field. With
 * --page both replies go to printAccess; otherwise runReach prints the list itself.
 */
#include "VerbOptions.h"
#include "Verbs.h"

#include "agent/Agent.h"
#include "agent/Json.h"
#include "agent/Names.h"
#include "records/TabFields.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>

namespace {

const char* const Help = R"(Usage: treewright-host reach --db FILE [--view V] [--keys KEY,KEY] [--page NAME] [--json]

Lists the pages a caller holding the given keys can enter: from TOP by one usable
selection after another, by /GO, and by selections below a page /GO reaches. A
selection is usable when its key is empty or held; a disabled page is not
entered; /GO needs the page's "Allow /GO" and its key, if any. Keys compare
without letter case. Only what the records say is counted.
  --db FILE      the menu database (required); it is only read
  --view V       C (client/server, the default) or A (terminal)
  --keys LIST    the caller's keys, comma-separated; "*" is every key; none
                 when left out
  --page NAME    instead of the list: whether these keys reach the page, its
                 path from TOP with the key of each step, and the smallest key
                 sets that reach it
  --json         one JSON document for scripts instead of lines
  --help         this text
Exit status: 0 answered, 1 a missing database or an unknown page, 2 a wrong
command line or a key that is not one.
)";

int fail(const std::string& message)
{
    std::cerr << "treewright-host reach: " << message << '\n';
    return 1;
}

// Each command gets a session of its own, closed before the reply's list is handed on, so nothing
// carries over from one command to the next.
std::vector<std::string> ask(agent::Agent& a, const std::string& command)
{
    const agent::SessionId session = a.openSession("reach");
    agent::Reply reply = a.handle(session, {agent::Channel::List, command, {}, 0, {}});
    a.closeSession(session);
    return std::move(reply.list);
}

using Json = nlohmann::ordered_json;

// Strings pass through agent::json::utf8 because dump() throws on text that is not valid UTF-8.
Json jsonList(const std::vector<std::string>& items)
{
    Json out = Json::array();
    for (const std::string& s : items)
        out.push_back(agent::json::utf8(s));
    return out;
}

// An empty list gives the text in none, so a key set without keys prints as words and not as a
// blank.
std::string joined(const std::vector<std::string>& items, const char* separator, const char* none)
{
    if (items.empty())
        return none;
    std::string out;
    for (const std::string& s : items)
        out += (out.empty() ? "" : separator) + s;
    return out;
}

// The page this key set reaches, and how; empty when it does not.
std::string howReached(const std::vector<std::string>& reach, const std::string& page)
{
    // Names are compared exactly; this works for any case the user typed because runReach has put
    // the page name in upper case.
    for (const std::string& e : reach) {
        const auto f = splitTabs(e);
        if (f.size() == 3 && f[0] == "page" && f[1] == page)
            return f[2];
    }
    return {};
}

int printAccess(const std::vector<std::string>& reach, const std::vector<std::string>& access, const std::string& page,
                bool json)
{
    // An empty reply to the access command stands for an unknown page, which is exit status 1.
    if (access.empty())
        return fail("there is no page " + page);
    // Of the seven fields, 1 to 3 are flags written as "1" when set, and 4 is the key that /GO
    // needs, empty for none.
    const auto summary = splitTabs(access.front());
    if (summary.size() != 7 || summary[0] != "summary")
        return fail("the host gave no answer for " + page);
    const bool orphan = summary[1] == "1";
    const bool disabled = summary[2] == "1";
    const bool go = summary[3] == "1";
    // The access command is sent without the caller's keys, so the path and the key sets are the
    // same for every caller. Whether these keys reach the page is therefore looked up in the other
    // reply.
    const std::string how = howReached(reach, page);
    Json path = Json::array();
    std::vector<std::vector<std::string>> sets;
    std::string pathLine;
    for (std::size_t i = 1; i < access.size(); ++i) {
        auto f = splitTabs(access[i]);
        // The fields used are the page, the selection number, the key and the flags, in that
        // order. A step of another length is passed over.
        if (f[0] == "step" && f.size() == 7) {
            Json step;
            step["page"] = agent::json::utf8(f[1]);
            // A step without a selection becomes null; stoi would throw on the empty text.
            step["selection"] = f[2].empty() ? Json() : Json(std::stoi(f[2]));
            step["key"] = agent::json::utf8(f[3]);
            // One bit of the flags says disabled, so the number is masked and not compared: 33
            // (0x21) has the bit, 16 (0x10) does not.
            step["disabled"] = (std::stoi(f[4]) & 0x20) != 0;
            path.push_back(std::move(step));
            // The steps TOP without a key and SALES with the key S1 give "TOP > SALES [S1]".
            pathLine += (pathLine.empty() ? "" : " > ") + f[1] + (f[3].empty() ? "" : " [" + f[3] + "]") +
                        ((std::stoi(f[4]) & 0x20) ? " (disabled)" : "");
        } else if (f[0] == "keys") {
            // All fields after the tag form one set. A record of the tag alone is an empty set,
            // which means no key is needed; that differs from having no such record at all, which
            // means no set reaches the page.
            sets.emplace_back(f.begin() + 1, f.end());
        }
    }
    if (json) {
        Json doc;
        doc["page"] = agent::json::utf8(page);
        doc["reached"] = !how.empty();
        // When the page is not reached this is null, in step with "reached" being false.
        doc["how"] = how.empty() ? Json() : Json(how);
        doc["orphan"] = orphan;
        doc["disabled"] = disabled;
        doc["go"] = go;
        doc["goKey"] = agent::json::utf8(summary[4]);
        doc["path"] = std::move(path);
        Json keySets = Json::array();
        for (const auto& s : sets)
            keySets.push_back(jsonList(s));
        doc["keySets"] = std::move(keySets);
        std::cout << doc.dump(2) << '\n';
        return 0;
    }
    std::cout << page << ": " << (how.empty() ? std::string("not reached with these keys") : "reached (" + how + ")")
              << '\n';
    std::cout << "Path: " << pathLine << (orphan ? "  (an orphan: TOP does not lead to it)" : "") << '\n';
    std::cout << "/GO: "
              << (go ? (summary[4].empty() ? std::string("allowed, no key") : "allowed with the key " + summary[4])
                     : std::string("not allowed"))
              << '\n';
    if (sets.empty())
        std::cout << "No key set reaches it.\n";
    for (const auto& s : sets)
        std::cout << "Reached with: " << joined(s, ", ", "no key") << '\n';
    return 0;
}

} // namespace

int runReach(const std::vector<std::string>& args)
{
    const VerbOptions o = parseVerbOptions(args, {"--db", "--view", "--keys", "--page"}, {"--json"});
    if (const auto status = settledByOptions(o, "reach", Help))
        return *status;
    const std::string db = o.value("--db");
    if (const auto refused = refusedAsNoMenuDatabase(db, "reach"))
        return *refused;
    const std::string view = o.value("--view", "C");
    // The view is put before the keys or the page with nothing between them, so it must be exactly
    // one letter: C with the keys K1,K2 is sent as "sa:reach CK1,K2".
    if (view != "A" && view != "C" && view != "a" && view != "c")
        return usageError("reach", "the view is A or C");
    const std::string keys = o.value("--keys");
    // Checked before the agent opens the file, so a missing database gets its own message.
    if (!std::filesystem::exists(db))
        return fail("no menu database at " + db);
    std::vector<std::string> reach;
    std::vector<std::string> access;
    const std::string page = agent::upperLatin1(o.value("--page"));
    try {
        agent::Agent a(db, agent::Agent::ReadOnly{});
        // The editor's own commands, so both see the same answer.
        reach = ask(a, "sa:reach " + view + keys);
        if (o.values.count("--page"))
            access = ask(a, "sa:access " + view + page);
    } catch (const agent::AgentError& e) {
        return fail(e.message);
    }
    // A valid answer has at least its summary record, even when no page is reached. An empty one
    // means the keys were refused, and this is reported as a wrong command line.
    if (reach.empty())
        return usageError("reach", "a key is at most 15 printable characters: " + keys);
    if (o.values.count("--page"))
        return printAccess(reach, access, page, o.has("--json"));

    // The counts are, from field 1 on: all pages, those reached by selections, those reached by
    // /GO, and those reached in total.
    const auto summary = splitTabs(reach.front());
    if (summary.size() != 6)
        return fail("the host gave no answer");
    std::vector<std::pair<std::string, std::string>> pages;
    std::vector<std::string> used;
    for (std::size_t i = 1; i < reach.size(); ++i) {
        const auto f = splitTabs(reach[i]);
        if (f[0] == "key" && f.size() == 2)
            used.push_back(f[1]);
        else if (f[0] == "page" && f.size() == 3)
            pages.emplace_back(f[1], f[2]);
    }
    if (o.has("--json")) {
        Json doc;
        doc["view"] = std::string(1, static_cast<char>(std::toupper(view[0])));
        doc["keys"] = agent::json::utf8(keys);
        // The counts arrive as text and are converted so that scripts get JSON numbers.
        doc["pages"] = std::stoll(summary[1]);
        doc["bySelections"] = std::stoll(summary[2]);
        doc["byGo"] = std::stoll(summary[3]);
        doc["reached"] = std::stoll(summary[4]);
        doc["keysUsed"] = jsonList(used);
        Json list = Json::array();
        for (const auto& [name, how] : pages)
            list.push_back(Json{{"page", agent::json::utf8(name)}, {"how", how}});
        doc["list"] = std::move(list);
        std::cout << doc.dump(2) << '\n';
        return 0;
    }
    // Names are padded to a column of 16, so TOP gets 13 spaces. A name of 16 characters or more
    // still gets one, which keeps it apart from the next column.
    for (const auto& [name, how] : pages)
        std::cout << name << std::string(name.size() < 16 ? 16 - name.size() : 1, ' ') << how << '\n';
    std::cout << summary[4] << " of " << summary[1] << " pages reached: " << summary[2] << " by selections from TOP, "
              << summary[3] << " by /GO. Keys the tree uses: " << joined(used, ", ", "none") << ".\n"
              << std::flush;
    return 0;
}
