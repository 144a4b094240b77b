#pragma once

#include "records/KeySet.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// What a caller holding a set of keys can reach in one view, read from the
// records alone: selection keys, the disabled flag, /GO and its key. The host's
// own runtime may do more; this says what the records say.
namespace agent {

class MenuStore;

// The agent's names upper-case ASCII letters only, so its keys do too.
using KeySet = ::KeySet;
constexpr KeySet::Letters KeyLetters = KeySet::Letters::Ascii;

// A key as KeySet compares it.
inline std::string normalKey(std::string_view key)
{
    return ::normalKey(key, KeyLetters);
}

// One view's pages and selections, indexed from 0.
struct ReachGraph
{
    struct Page
    {
        std::string name;
        std::int16_t flags = 0;
        std::string gokey; // trimmed
    };
    struct Link
    {
        int owner = 0;
        int number = 0;     // 0..24
        int dest = -1;      // -1: a page of no use here (missing, another view)
        std::string keyreq; // trimmed
    };
    std::vector<Page> pages;
    std::vector<Link> links;
    int top = -1;
};

enum ReachHow : std::uint8_t
{
    ReachedNot = 0,
    ReachedBySelections = 1, // from TOP, one usable selection after another
    ReachedByGo = 2,         // /GO to the page itself
    ReachedBelowGo = 4,      // by selections from a page /GO reaches
};

struct ReachResult
{
    std::vector<std::uint8_t> how; // per page, ReachHow bits
    std::size_t bySelections = 0;
    std::size_t byGo = 0;
    std::size_t reached = 0; // any way
};

ReachResult computeReach(const ReachGraph& graph, const KeySet& keys);

// Who can reach one page: its one path from TOP with the key of each step, /GO,
// and the smallest key sets that get there.
struct AccessStep
{
    std::string page;
    int selection = 0; // of the step into this page, 1..25; 0 for the first page of the path
    std::string key;   // that selection's key; empty when none is needed
    std::int16_t flags = 0;
    bool go = false; // the page has /GO allowed
    std::string gokey;
};

struct AccessReport
{
    std::vector<AccessStep> path; // from TOP (or the topmost page above an orphan) down to the page
    bool orphan = false;          // no chain of selections from TOP leads to it
    bool disabled = false;        // the page itself is disabled: nobody enters it
    bool go = false;              // /GO reaches the page itself
    std::string gokey;
    // Minimal key sets (each sorted), smallest first; empty when nobody reaches it.
    std::vector<std::vector<std::string>> keySets;
};

// Empty when the graph has no such page.
std::optional<AccessReport> computeAccess(const ReachGraph& graph, std::string_view page);

// Reads one view of the store in one snapshot.
ReachGraph readReachGraph(MenuStore& store, char view);

// The entries of "sa:reach" and "sa:access" (List); see docs/host.md.
std::vector<std::string> reachEntries(MenuStore& store, std::string_view args);
std::vector<std::string> accessEntries(MenuStore& store, std::string_view args);

} // namespace agent
