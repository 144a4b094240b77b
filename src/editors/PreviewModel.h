#pragma once

#include "records/KeySet.h"
#include "records/Records.h"

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// What a caller holding a set of keys sees of one page, from its records alone:
// which selections are listed and which can be used, and what the page says
// about itself. No widgets, so the rules can be read and tested on their own.
namespace preview {

// The caller's keys. Their letters compare as the host's own reach and access
// answers compare them, so the preview, the shading and Access always agree.
using CallerKeys = KeySet;
constexpr KeySet::Letters CallerLetters = KeySet::Letters::Ascii;

enum class LineState
{
    Usable, // the caller can take it
    Dimmed, // shown dimmed, not usable
    Listed, // shown, not usable
};

struct Line
{
    int position = 0; // 0..24
    char selchr = ' ';
    std::string text; // view "A": the short description; view "C": the long one (the short when empty)
    std::string icon; // view "C": the icon name, without ".ICO"
    std::string key;  // the key the selection needs; empty when none
    std::string destination;
    LineState state = LineState::Usable;
};

struct PagePreview
{
    char view = 'C';
    std::string name;
    std::string title;       // menu pages
    std::string displayFile; // view "A" menu pages that show one
    bool disabled = false;
    bool menu = false;
    bool asIcons = false; // view "C": "Show as icons"
    bool autoSelect = false;
    std::vector<Line> lines;        // the listed selections, in position order
    std::vector<std::string> notes; // what else the records say about the page
};

PagePreview previewPage(const PageRecord& page, const std::array<SelectionRecord, 25>& selections,
                        const CallerKeys& keys);

// The tooltip of a line the caller cannot use; empty for a usable one.
std::string neededKeyText(const Line& line);

// Who can reach a page, as the host's "sa:access" entries tell it.
struct AccessStep
{
    std::string page;
    int selection = 0; // 1..25 on the page above; 0 for the first page of the path
    std::string key;
    bool disabled = false;
};

struct AccessInfo
{
    bool orphan = false;
    bool disabled = false;
    bool go = false;
    std::string goKey;
    std::vector<AccessStep> path;
    std::vector<std::vector<std::string>> keySets; // smallest first
    std::size_t keySetCount = 0;                   // as the host counts them
    std::size_t pathLength = 0;
};

// Takes one entry after another; false for one that is not of such a list.
class AccessReader
{
public:
    static constexpr std::size_t MaxPath = 20000;
    static constexpr std::size_t MaxKeySets = 200;
    bool add(const std::string& entry);
    bool started() const { return m_started; }
    const AccessInfo& info() const { return m_info; }

private:
    bool m_started = false;
    AccessInfo m_info;
};

// "TOP > FORUMS > CHAT [MEMBER]": each page with the key of the step into it; a
// long chain shortened in its middle.
std::string pathText(const AccessInfo& info);
std::string goText(const AccessInfo& info);
// "MEMBER + SYSOP"; "No key" for the empty set.
std::string keySetText(const std::vector<std::string>& keys);

} // namespace preview
