#pragma once

#include "agent/MenuStore.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The change number of a menu database and the notice that tells the editors what
// one change did to a view's tree, so that they can redraw only what moved. The
// text of a notice is described in docs/protocol.md ("Change notices").
namespace agent {

// A notice whose rows would pass this asks for the whole tree instead.
inline constexpr std::size_t MaxNoticeRows = 2000;

// What the handlers of one write note about it as they go.
struct ChangeNotes
{
    char view = 0;
    bool whole = false; // the change is not described piece by piece (an undo)
    std::vector<std::string> created, deleted;
    std::vector<std::pair<std::string, std::string>> renamed; // old, new
    std::vector<std::pair<std::string, int>> retyped;         // name, new kind
    std::vector<std::int64_t> menus;                          // pages whose selections changed
    std::vector<std::int64_t> roots;                          // pages that may head a tree of their own now
    std::vector<std::string> unrooted;                        // pages that may have stopped heading one
};

// The number of changes the file has seen, kept in a table of its own
// (host_changes) that export and import leave alone, or beside the history
// entries that wait in page rows; 0 before the first. History counts them.
std::int64_t readChangeNumber(sql::Database& db);
// Sets the number to at least `atLeast` + 1 (after a bulk write that may have
// replaced the settings), in a transaction of its own.
std::int64_t countChangeAfter(sql::Database& db, std::int64_t atLeast);

// The notice of change `number` from its notes, read inside its transaction.
std::string noticeText(MenuStore& store, const ChangeNotes& notes, std::int64_t number);
// The notice of changes made elsewhere: the editor fetches the whole tree.
std::string wholeNoticeText(std::int64_t number);

} // namespace agent
