#pragma once

#include "tree/PodArray.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class HostLibrary;

// The menu tree as the host writes it: one entry per page in tree order, and one
// display row per entry whose leading characters encode the tree lines. Standard
// library only, so it can be fuzzed and benchmarked without a window.

inline constexpr int MaxTreeLevel = 50;
inline constexpr std::size_t PageNameLength = 16;
// Far beyond any real host; it bounds what a hostile file can make us allocate.
inline constexpr std::size_t MaxTreeRows = 8'000'000;

inline constexpr std::size_t TreeReadBuffer = 256 << 10;

inline constexpr std::string_view PlaceholderRow = "(Building menu tree, please wait)4";

// The local tree file of a view: system name + "." + view + "_T" in the working
// directory, or nothing when the system name would not make a short file name
// (it must never steer the file elsewhere).
std::optional<std::string> TreeFileName(HostLibrary& host, char view);
std::optional<std::string> TreeFileNameFor(std::string_view systemName, char view);

struct TreeEntry
{
    std::string name;
    std::int16_t kind = 0;
    std::int16_t level = 0;
    bool lastSibling = false;
    bool operator==(const TreeEntry&) const = default;
};

// How a read went. A damaged file still gives every row that could be read.
struct TreeFileReport
{
    bool opened = false;
    std::size_t firstDamagedLine = 0; // 1-based; 0 when the file was sound
    bool damaged() const { return firstDamagedLine != 0; }
};

// True for the four characters that draw tree lines.
constexpr bool IsGlyphChar(char c)
{
    return c == '|' || c == '+' || c == '\\' || c == ' ';
}

// The page name a row stands for: the leading glyph characters, trailing blanks,
// and the blank and kind digit taken off.
std::string_view PageNameOfRow(std::string_view rowText);

class MenuTree
{
public:
    MenuTree() = default;
    // A tree read elsewhere (on another thread) is moved in whole; the one moved from is left empty.
    MenuTree(MenuTree&& other) noexcept;
    MenuTree& operator=(MenuTree&& other) noexcept;

    // Reads the file into the entries and rebuilds the rows, readBuffer bytes at a time.
    TreeFileReport ParseTreeFile(const std::string& path, std::size_t readBuffer = TreeReadBuffer);
    // Turns the entries into rows.
    void BuildTreeRows();

    void clear();
    // Room for the entries a file of that size can hold; pages never touched cost no memory.
    void reserveFor(std::uintmax_t fileBytes);
    // Inline: the reader calls it once per page, millions of times on a large host.
    [[gnu::always_inline]] void appendEntry(std::string_view name, int level, int kind, bool lastSibling)
    {
        level = level < 0 ? 0 : level > MaxTreeLevel ? MaxTreeLevel : level;
        kind = kind < 0 ? 0 : kind > 9 ? 9 : kind;
        name = name.substr(0, PageNameLength);
        if (m_meta.size() % NameBlock == 0)
            m_nameStart.push_back(static_cast<std::uint32_t>(m_names.size()));
        m_names.append(name.data(), name.size());
        m_meta.push_back(
            static_cast<std::uint16_t>(level | (kind << 6) | (lastSibling ? 0x400 : 0) | (name.size() << 11)));
    }

    // Gives back the room reserveFor took beyond the entries read.
    void shrinkToFit();

    std::size_t entryCount() const { return m_meta.size(); }
    TreeEntry entry(std::size_t i) const;

    std::size_t rowCount() const { return m_rowCount; }
    std::string rowText(std::size_t i) const;
    void appendRowText(std::size_t i, std::string& out) const;
    // The page name of row i, as PageNameOfRow gives it, without composing the row.
    std::string_view rowPageName(std::size_t i) const;

    // Edits in place, for a change notice: the rows follow at once. A level is
    // kept within 0..MaxTreeLevel and a kind within 0..9, as the reader does.
    void eraseEntries(std::size_t first, std::size_t count);
    void insertEntries(std::size_t at, const std::vector<TreeEntry>& entries);
    void setKind(std::size_t i, int kind);
    // Same row, new name: no row moves and no tree line changes.
    void renameEntry(std::size_t i, std::string_view pageName);
    int entryLevel(std::size_t i) const { return level(i); }
    std::string_view entryName(std::size_t i) const { return name(i); }
    // f(i, name, level) for every entry in order, without looking each name up.
    template <typename F> void forEachEntry(F&& f) const
    {
        std::size_t offset = 0;
        for (std::size_t i = 0; i < m_meta.size(); ++i) {
            const std::size_t length = nameLength(i);
            f(i, std::string_view(m_names.data() + offset, length), level(i));
            offset += length;
        }
    }
    // The entry of that page name, if any.
    std::optional<std::size_t> findEntry(std::string_view pageName) const;
    // One past the last entry of the subtree that entry i heads.
    std::size_t subtreeEnd(std::size_t i) const;

    // Bytes in use, for the memory figures.
    std::size_t memoryUsed() const;

    // True while the last child at that level has been written (the column shows a blank).
    std::array<bool, MaxTreeLevel + 1> ColumnClosed{};

private:
    // Entries are kept in blocks: the offset of a block's first name, and the
    // column state before a block's first row. Anything inside a block is found by
    // walking from its start, so the tree costs little more than the names.
    static constexpr std::size_t NameBlock = 16;
    static constexpr std::size_t RowBlock = 64;

    std::string_view name(std::size_t i) const;
    int level(std::size_t i) const { return m_meta[i] & 0x3f; }
    int kind(std::size_t i) const { return (m_meta[i] >> 6) & 0x0f; }
    bool lastSibling(std::size_t i) const { return (m_meta[i] & 0x400) != 0; }
    std::size_t nameLength(std::size_t i) const { return m_meta[i] >> 11; }
    // After an edit at entry `from`: the name and column indexes from there on.
    void reindexFrom(std::size_t from);
    std::uint64_t indexRowsFrom(std::size_t start, std::uint64_t closed);
    void reindexNamesFrom(std::size_t from);
    // Bit j: column j of row i shows "|".
    std::uint64_t openColumns(std::size_t i) const;
    // The pairs a host writes nearly always, read one after another straight out
    // of the reader's block [from, end), at most `most`; from is left at the first
    // line not read. Gives the number read.
    // The column state of the rows (closed, as indexRowsFrom keeps it) follows.
    std::size_t appendPlainPairs(const char*& from, const char* end, std::size_t most, std::uint64_t& closed);
    // ColumnClosed from the bits after the last row.
    void setColumnClosed(std::uint64_t closed);

    // The names back to back, and per entry level, kind, the last-child mark and
    // the name's length in 16 bits; row texts are composed when they are shown.
    PodArray<char> m_names;
    PodArray<std::uint16_t> m_meta;
    PodArray<std::uint32_t> m_nameStart; // per NameBlock entries
    PodArray<std::uint64_t> m_closedAt;  // per RowBlock rows: bit j, column j closed
    std::size_t m_rowCount = 0;
    bool m_lastRowCorner = false; // the final row's glyph was turned into a corner
};
