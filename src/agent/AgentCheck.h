#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The tree check: what in the menu database would hurt the host's users or hide
// from the editor, page by page. The database's own rules (docs/host.md) make
// some of it impossible through the commands; the check looks anyway, because a
// file can be changed behind the agent's back.
namespace agent {

class MenuStore;

enum class FindingKind
{
    MissingDestination,     // a selection leads to a page that does not exist
    OtherViewDestination,   // a selection leads to a page of the other view
    DuplicateSelectionChar, // two selections of an "A" page share their character
    UnknownApplication,     // a module page runs a module or agent the host does not list
    MissingIcon,            // a selection of a "C" page shows an icon no icon file carries
    Orphan,                 // TOP does not reach the page
    TooDeep,                // a menu at the tree file's last level whose selections it cannot show
};

struct Finding
{
    char view = 0;
    std::string page;
    FindingKind kind = FindingKind::Orphan;
    int selection = 0; // the selection as the editor numbers it, 1..25; 0 for the page itself
    std::string detail;
    // Since when the page has been an orphan (Unix seconds), when the history still
    // holds the change that made it one; checkTree() alone leaves it empty.
    std::optional<std::int64_t> orphanSince;
};

struct CheckReport
{
    std::size_t pages = 0;
    std::vector<Finding> findings; // by view, page, selection, kind
};

using CheckSink = std::function<void(const Finding&)>;
// Pages checked of all, now and then; first (0, all) before any finding.
using CheckProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// Hands each finding to take as it is made, in the report's order, holding none
// of them; returns the number of pages.
std::size_t checkTree(MenuStore& store, const CheckSink& take, const CheckProgress& progress);
CheckReport checkTree(MenuStore& store);

std::string_view findingKindName(FindingKind kind);
std::optional<FindingKind> findingKindFromName(std::string_view name);

// The entries of "sa:checktree" (List): first "summary", TAB, the number of
// pages, TAB, the number of findings; then one entry per finding: view, page,
// kind, selection (empty for 0), detail and orphan time (empty when unknown),
// separated by TAB.
std::vector<std::string> checkEntries(const CheckReport& report);
// The report back from those entries; empty when they are not such a list.
std::optional<CheckReport> parseCheckEntries(const std::vector<std::string>& entries);

} // namespace agent
