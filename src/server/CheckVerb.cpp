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

int fail(const std::string& message)
{
    std::cerr << "treewright-host check: " << message << '\n';
    return 2;
}

void printJson(const agent::CheckReport& report)
{
    nlohmann::ordered_json findings = nlohmann::ordered_json::array();
    for (const agent::Finding& f : report.findings) {
        nlohmann::ordered_json o;
        o["view"] = std::string(1, f.view);
        o["page"] = agent::json::utf8(f.page);
        o["kind"] = std::string(agent::findingKindName(f.kind));
        o["selection"] = f.selection > 0 ? nlohmann::ordered_json(f.selection) : nlohmann::ordered_json();
        o["detail"] = agent::json::utf8(f.detail);
        o["orphanSince"] = f.orphanSince ? nlohmann::ordered_json(*f.orphanSince) : nlohmann::ordered_json();
        findings.push_back(std::move(o));
    }
    nlohmann::ordered_json doc;
    doc["pages"] = report.pages;
    doc["findings"] = std::move(findings);
    std::cout << doc.dump(2) << '\n';
}
} // namespace

int runCheck(const std::vector<std::string>& args)
{
    const VerbOptions o = parseVerbOptions(args, {"--db"}, {"--json", "--quiet", "--verbose"});
    if (const auto status = settledByOptions(o, "check", Help))
        return *status == 0 ? 0 : 2;
    const std::string db = o.value("--db");
    // Opening a missing file would create an empty database: refuse instead.
    if (!std::filesystem::exists(db))
        return fail("no menu database at " + db);
    std::optional<agent::CheckReport> report;
    try {
        agent::Agent agent(db);
        ProgressLine progress("treewright-host check: ", "pages", o.has("--quiet"), o.has("--verbose"));
        progress.phase("reading the whole file for damage");
        // Opening reads only the header and schema; a check reads every page of the file.
        if (const std::vector<std::string> problems = agent.damage(); !problems.empty()) {
            for (const std::string& problem : problems)
                std::cerr << "treewright-host check: " << db << ": " << problem << '\n';
            return fail("the database is damaged; restore it from a copy");
        }
        // The editor's own command, so both see the same findings.
        progress.phase("checking the menu tree");
        const agent::SessionId session = agent.openSession("check");
        const agent::Reply reply = agent.handle(session, {agent::Channel::List, "sa:checktree", {}, 0, {}});
        agent.closeSession(session);
        report = agent::parseCheckEntries(reply.list);
    } catch (const agent::AgentError& e) {
        return fail(e.message);
    }
    if (!report)
        return fail("the host could not check the tree");
    if (o.has("--json")) {
        printJson(*report);
    } else {
        for (const agent::Finding& f : report->findings)
            std::cout << f.view << ' ' << f.page << ": " << f.detail << '\n';
        const std::size_t n = report->findings.size();
        std::cout << (n == 0 ? std::string("No findings") : std::to_string(n) + (n == 1 ? " finding" : " findings"))
                  << " in " << report->pages << " pages.\n";
    }
    std::cout << std::flush;
    return report->findings.empty() ? 0 : 1;
}
