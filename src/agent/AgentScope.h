#pragma once

#include "agent/Agent.h"

#include <functional>
#include <vector>

namespace agent {

class MenuStore;

// Sees what a write of a scoped session changed, inside the write's own
// transaction, and refuses the write when it reaches outside the session's
// branches. It judges the rows the write changed, not the command, so no command
// (undo included) can reach a page unseen.
class ScopeWatch
{
public:
    explicit ScopeWatch(MenuStore& store) : m_store(store) {}

    // Inside the write's transaction, before the change: starts noting the rows
    // of pages and selections it changes.
    void begin();
    // After the change, still inside: stops noting, and throws Refusal when the
    // change reaches outside scope. allBranches gives every account's branches.
    void check(const Scope& scope, const std::function<std::vector<Branch>()>& allBranches);

private:
    MenuStore& m_store;
};

// Whether two scopes may reach the same page: a whole-tree one reaches all; two
// branches overlap when one's top lies in the other (or they name the same page).
bool scopesOverlap(MenuStore& store, const Scope& a, const Scope& b);

// "sa:scope": "Whole tree" or "Branches C:FORUMS A:FORUMS"; with a page,
// "Inside" when the session may change it, else the refusal it would get.
std::string scopeReply(MenuStore& store, const Scope& scope, const std::string& page);

// The refusal of a page outside scope: "Outside your branch C:FORUMS".
std::string outsideText(const Scope& scope);

} // namespace agent
