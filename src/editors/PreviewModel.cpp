/*
 * Turns a page's stored records and a caller's keys into what that caller would see, and the
 * host's tab-separated access answer into a path, key sets and their wording. previewPage works
 * from its arguments alone. AccessReader is the part that keeps state: it takes one entry at a
 * time, the summary first, and the text functions then put what it gathered into words. Those
 * functions accept a partly filled AccessInfo, so a window can call them between entries.
 */
#include "editors/PreviewModel.h"

#include "records/FieldText.h"
#include "records/PageFlags.h"
#include "records/TabFields.h"

#include <cstdlib>

namespace preview {

namespace {

// Passes the array together with its size, so the end of the field does not depend on a closing
// NUL.
template <std::size_t N> std::string fieldText(const Field<N>& field)
{
    return FieldTextOf(std::span<const char>(field.data(), field.size()));
}

} // namespace

// The page kinds are tried in order: module, file, then menu. The first two return early with
// their notes, so title, lines and the menu flag keep their defaults, and a page with both flags
// set reads as a module page.
PagePreview previewPage(const PageRecord& page, const std::array<SelectionRecord, 25>& selections,
                        const CallerKeys& keys)
{
    PagePreview p;
    p.view = page.mode == 'A' ? 'A' : 'C';
    p.name = fieldText(page.name);
    const auto flags = static_cast<std::uint16_t>(page.flags);
    p.disabled = (flags & FLAG_DISABLED) != 0;
    if (p.disabled)
        p.notes.push_back("Disabled: callers cannot enter this page.");
    if (flags & FLAG_MODULEPAGE) {
        const bool agent = p.view == 'C' && (flags & FLAG_CSMODULE);
        const std::string name = fieldText(page.modname);
        const std::string command = fieldText(page.cmdstr);
        p.notes.push_back(std::string(agent ? "Starts the agent " : "Starts the module ") +
                          (name.empty() ? std::string("(none named)") : name) +
                          (command.empty() ? std::string(" with no command string.")
                                           : " with the command string \"" + command + "\"."));
        if (p.view == 'A')
            p.notes.push_back((flags & FLAG_NOMODHDR) ? "No module page header is shown."
                                                      : "The module page header is shown.");
        return p;
    }
    if (flags & FLAG_FILEPAGE) {
        const std::string file = fieldText(page.dispfile);
        p.notes.push_back("Shows the file " + (file.empty() ? std::string("(none named)") : file) + ".");
        if (p.view == 'A')
            p.notes.push_back((flags & FLAG_NOFILEHDR) ? "No file page header is shown."
                                                       : "The file page header is shown.");
        return p;
    }
    p.menu = true;
    p.title = fieldText(page.title);
    // FLAG_FILEICONS acts differently per view: on an "A" page it leaves displayFile empty, on a
    // "C" page it asks for icons.
    if (p.view == 'A' && !(flags & FLAG_FILEICONS))
        p.displayFile = fieldText(page.dispfile);
    p.asIcons = p.view == 'C' && (flags & FLAG_FILEICONS);
    p.autoSelect = (flags & FLAG_AUTOSELECT) != 0;
    for (int i = 0; i < 25; ++i) {
        const SelectionRecord& s = selections[static_cast<std::size_t>(i)];
        const std::string dest = fieldText(s.destpage);
        if (dest.empty())
            continue;
        Line line;
        // The index in the record array, not in p.lines: when only slots 0 and 2 have a
        // destination, p.lines has two entries with positions 0 and 2.
        line.position = i;
        line.selchr = s.selchr;
        line.destination = dest;
        // Trimmed so that a key field holding only blanks becomes the empty key, meaning none is
        // needed.
        line.key = std::string(trimBlanks(fieldText(s.keyreq)));
        line.icon = fieldText(s.iconame);
        line.text = fieldText(s.shortd);
        if (p.view == 'C') {
            const std::string longd = fieldText(s.longd);
            if (!longd.empty())
                line.text = longd;
        }
        // With the key held the line keeps its default state, Usable. Without it optdsp decides: 1
        // dims the line, 2 lists it, and 0 drops it from the preview.
        if (!keys.holds(line.key)) {
            // Any other value is no choice the editor offers: nothing is shown.
            if (s.optdsp == 1)
                line.state = LineState::Dimmed;
            else if (s.optdsp == 2)
                line.state = LineState::Listed;
            else
                continue;
        }
        p.lines.push_back(std::move(line));
    }
    if (p.autoSelect)
        p.notes.push_back("Auto-select is set for this page.");
    return p;
}

std::string neededKeyText(const Line& line)
{
    if (line.state == LineState::Usable)
        return {};
    return "Needs the key " + line.key;
}

// Until a summary of exactly seven fields is accepted, other entries are refused and nothing is
// stored. For example "summary", 0, 0, 1, MEMBER, 3, 2 gives go with the key MEMBER, keySetCount 3
// and pathLength 2. A second summary is refused, leaving the first in force.
bool AccessReader::add(const std::string& entry)
{
    const std::vector<std::string> f = splitTabs(entry);
    if (!m_started) {
        if (f.size() != 7 || f[0] != "summary")
            return false;
        m_started = true;
        m_info.orphan = f[1] == "1";
        m_info.disabled = f[2] == "1";
        m_info.go = f[3] == "1";
        m_info.goKey = f[4];
        m_info.keySetCount = static_cast<std::size_t>(std::strtoull(f[5].c_str(), nullptr, 10));
        m_info.pathLength = static_cast<std::size_t>(std::strtoull(f[6].c_str(), nullptr, 10));
        return true;
    }
    // A hostile host's flood of entries stops at the bounds.
    if (f[0] == "step" && f.size() == 7 && m_info.path.size() < MaxPath) {
        AccessStep step;
        step.page = f[1];
        step.selection = f[2].empty() ? 0 : std::atoi(f[2].c_str());
        step.key = f[3];
        step.disabled = (std::atoi(f[4].c_str()) & FLAG_DISABLED) != 0;
        m_info.path.push_back(std::move(step));
        return true;
    }
    // The word "keys" alone stores an empty set, which keySetText shows as "No key". A step beyond
    // MaxPath also falls through to here and is refused like an unknown entry, without disturbing
    // what is already held.
    if (f[0] == "keys" && m_info.keySets.size() < MaxKeySets) {
        m_info.keySets.emplace_back(f.begin() + 1, f.end());
        return true;
    }
    return false;
}

std::string pathText(const AccessInfo& info)
{
    std::string out;
    const std::size_t n = info.path.size();
    for (std::size_t i = 0; i < n; ++i) {
        // A chain of hundreds of pages: its top, its end, and how many between.
        constexpr std::size_t Head = 3, Tail = 6;
        // Shortens only when at least two pages are left out, so ten pages print in full. With n =
        // 20, the first three print, then "... (11 pages)"; i becomes 13 and the loop's increment
        // moves it to 14, the first of the last six.
        if (n > Head + Tail + 1 && i == Head) {
            out += " > ... (" + std::to_string(n - Head - Tail) + " pages)";
            i = n - Tail - 1;
            continue;
        }
        const AccessStep& s = info.path[i];
        if (!out.empty())
            out += " > ";
        out += s.page;
        if (!s.key.empty())
            out += " [" + s.key + "]";
        if (s.disabled)
            out += " (disabled)";
    }
    return out;
}

std::string goText(const AccessInfo& info)
{
    // A refusal gives the disabled page as its reason before the plain "not allowed".
    if (!info.go)
        return info.disabled ? "/GO: no, the page is disabled." : "/GO: not allowed.";
    return info.goKey.empty() ? "/GO: allowed, no key needed." : "/GO: allowed with the key " + info.goKey + ".";
}

std::string keySetText(const std::vector<std::string>& keys)
{
    if (keys.empty())
        return "No key";
    std::string out;
    for (const std::string& k : keys)
        out += (out.empty() ? "" : " + ") + k;
    return out;
}

} // namespace preview
