#pragma once

#include "agent/MenuStore.h"

#include <string>
#include <vector>

// The tree file of one view, as the editor's tree reader takes it: one pair
// "NAME,LL K" per line (CR LF), TOP first, every page followed by its subtree in
// selection order, "*" before each parent's last child; then each orphan page as
// a root of its own, by name. Levels stop at MaxTreeLevel: deeper pages are left
// out.
namespace agent {

inline constexpr int MaxTreeLevel = 50;

std::string buildTreeFile(const std::vector<PageRow>& pages, const std::vector<LinkRow>& links);

} // namespace agent
