/*
 * Runs the menu tree check on a database opened for reading and prints the findings as lines or as
 * one JSON document. The file is first read for damage, and a damaged one ends the run before the
 * tree is looked at. The agent then calls back with findings and progress; Printer writes each
 * finding at once and keeps only a count, which decides between exit status 0 and 1. Its finish
 * must come last, as it closes the document.
 */
#include "ProgressLine.h"
#include "VerbOptions.h"
#include "Verbs.h"

#include "agent/Agent.h"
#include "agent/AgentCheck.h"
#include "agent/Json.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>

namespace {
const char* const Help = R"(Usage: treewright-host check --db FILE [--json]

Checks the menu tree and lists what would trouble its users, one finding a line:
selections whose destination is missing or in the other view, two selections of
a terminal ("A") page with one selection character, module pages whose module or
agent the host does not list, icons that no icon file carries, pages that TOP
does not reach (orphans), and menus deeper than the tree file shows (50 levels).
  --db FILE   the menu database (required); it is only read
  --json      one JSON document for scripts instead of lines
  --quiet     say nothing but the findings
  --verbose   say each phase
  --help      this text
The whole file is read for damage first.
Exit status: 0 nothing found, 1 findings, 2 the check could not be made (or the
file is damaged).
)";

// Gives 2, because 1 already means that the check ran and found something.
int fail(const std::string& message)
{
    std::cerr << "treewright-host check: " << message << '\n';
    return 2;
}

// The findings as they come, in the form one JSON document of them all would
// take (two blanks a level), so that scripts see the same bytes at any size.
class Printer
{
public:
    explicit Printer(bool json) : m_json(json) {}

    // The total has to be known before the first JSON finding, because head writes it ahead of the
    // list and it cannot be changed later.
    void pages(std::int64_t n) { m_pages = n; }

    void add(const agent::Finding& f)
    {
        // Counted before printing, so a count of 1 marks the first finding below.
        ++m_count;
        if (!m_json) {
            std::cout << f.view << ' ' << f.page << ": " << f.detail << '\n';
            return;
        }
        // The ordered kind keeps the keys as added here; the plain one would sort them by name.
        nlohmann::ordered_json o;
        o["view"] = std::string(1, f.view);
        // dump throws on bytes that are not valid UTF-8, so page and detail pass through utf8
        // first.
        o["page"] = agent::json::utf8(f.page);
        o["kind"] = std::string(agent::findingKindName(f.kind));
        // A selection of 0 or less is written as null, as is a missing orphanSince, so each
        // finding has the same six keys.
        o["selection"] = f.selection > 0 ? nlohmann::ordered_json(f.selection) : nlohmann::ordered_json();
        o["detail"] = agent::json::utf8(f.detail);
        o["orphanSince"] = f.orphanSince ? nlohmann::ordered_json(*f.orphanSince) : nlohmann::ordered_json();
        std::string text = o.dump(2);
        // Shifts the lines after the first by four blanks to fit the list's depth: a key that dump
        // indents by two ends up at six. The search resumes behind the LF just handled, so it
        // ends.
        for (auto at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
            text.insert(at + 1, "    ");
        head();
        // The comma goes in front of every finding but the first, so none is left over after the
        // last one.
        std::cout << (m_count == 1 ? "\n    " : ",\n    ") << text;
    }

    // Without findings head has not run yet, so it is called here and the list closes at once as
    // []. With findings that call does nothing, and the bracket gets a line of its own.
    void finish(std::size_t pages)
    {
        m_pages = static_cast<std::int64_t>(pages);
        if (m_json) {
            head();
            std::cout << (m_count == 0 ? "]\n}\n" : "\n  ]\n}\n");
        } else {
            std::cout << (m_count == 0 ? std::string("No findings")
                                       : std::to_string(m_count) + (m_count == 1 ? " finding" : " findings"))
                      << " in " << pages << " pages.\n";
        }
        std::cout << std::flush;
    }

    std::size_t count() const { return m_count; }

private:
    // Writes the opening of the document once, whether the first finding or finish gets here
    // first.
    void head()
    {
        if (m_headed)
            return;
        m_headed = true;
        std::cout << "{\n  \"pages\": " << m_pages << ",\n  \"findings\": [";
    }

    bool m_json;
    bool m_headed = false;
    std::int64_t m_pages = 0;
    std::size_t m_count = 0;
};
} // namespace

int runCheck(const std::vector<std::string>& args)
{
    const VerbOptions o = parseVerbOptions(args, {"--db"}, {"--json", "--quiet", "--verbose"});
    // Any status but 0 becomes 2, since a wrong call must not look like findings to a script.
    if (const auto status = settledByOptions(o, "check", Help))
        return *status == 0 ? 0 : 2;
    const std::string db = o.value("--db");
    if (const auto refused = refusedAsNoMenuDatabase(db, "check"))
        return *refused;
    // Opening a missing file would create an empty database: refuse instead.
    if (!std::filesystem::exists(db))
        return fail("no menu database at " + db);
    Printer printer(o.has("--json"));
    try {
        agent::Agent agent(db, agent::Agent::ReadOnly{});
        ProgressLine progress("treewright-host check: ", "pages", o.has("--quiet"), o.has("--verbose"));
        progress.phase("reading the whole file for damage");
        // Opening reads only the header and schema; a check reads every page of the file.
        if (const std::vector<std::string> problems = agent.damage(); !problems.empty()) {
            for (const std::string& problem : problems)
                std::cerr << "treewright-host check: " << db << ": " << problem << '\n';
            return fail("the database is damaged; restore it from a copy");
        }
        // The editor's own check, so both see the same findings; printed as found, never all held.
        progress.phase("checking the menu tree");
        // Progress hands the total to the printer as well as to the progress line. The returned
        // page count is the one in the closing line.
        const std::size_t pages = agent.check([&printer](const agent::Finding& f) { printer.add(f); },
                                              [&](std::int64_t done, std::int64_t total) {
                                                  printer.pages(total);
                                                  progress.update(done, total);
                                              });
        progress.finish();
        printer.finish(pages);
    } catch (const agent::AgentError& e) {
        // AgentError carries its text in message, so it has a handler apart from the standard
        // errors; both end in status 2.
        return fail(e.message);
    } catch (const std::runtime_error& e) {
        return fail(e.what());
    }
    return printer.count() == 0 ? 0 : 1;
}
