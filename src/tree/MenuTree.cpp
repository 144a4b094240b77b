#include "tree/MenuTree.h"

#include "host/HostLibrary.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {
// Room kept after a read for what change notices add.
constexpr std::size_t NameHeadroom = 64 * 1024;
constexpr std::size_t EntryHeadroom = 8 * 1024;
} // namespace

namespace {

// A short file name: up to 8 characters, a dot, up to 3; none of the characters
// that separate paths or fields.
bool isShortFileName(std::string_view name)
{
    constexpr std::string_view forbidden = " /\\:;,><|+=\"[]*?";
    if (name.find_first_of(forbidden) != std::string_view::npos)
        return false;
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return false;
    const auto dot = name.find('.');
    if (dot == std::string_view::npos)
        return !name.empty() && name.size() <= 8;
    if (name.find('.', dot + 1) != std::string_view::npos)
        return false;
    return dot >= 1 && dot <= 8 && name.size() - dot - 1 <= 3;
}

} // namespace

std::optional<std::string> TreeFileNameFor(std::string_view systemName, char view)
{
    std::string name(systemName);
    name += '.';
    name += view;
    name += "_T";
    if (!isShortFileName(name))
        return std::nullopt;
    return name;
}

std::optional<std::string> TreeFileName(HostLibrary& host, char view)
{
    return TreeFileNameFor(host.sysrno(""), view);
}

std::string_view PageNameOfRow(std::string_view text)
{
    while (!text.empty() && IsGlyphChar(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    text.remove_suffix(std::min<std::size_t>(2, text.size()));
    return text;
}

namespace {

constexpr std::uint64_t bitsBelow(int k)
{
    return (std::uint64_t{1} << k) - 1;
}

} // namespace

MenuTree::MenuTree(MenuTree&& other) noexcept
{
    *this = std::move(other);
}

MenuTree& MenuTree::operator=(MenuTree&& other) noexcept
{
    if (this == &other)
        return *this;
    m_names = std::move(other.m_names);
    m_meta = std::move(other.m_meta);
    m_nameStart = std::move(other.m_nameStart);
    m_closedAt = std::move(other.m_closedAt);
    m_rowCount = std::exchange(other.m_rowCount, 0);
    m_lastRowCorner = std::exchange(other.m_lastRowCorner, false);
    ColumnClosed = std::exchange(other.ColumnClosed, {});
    return *this;
}

void MenuTree::clear()
{
    // Given back rather than emptied, so a large tree returns its memory.
    m_names.release();
    m_meta.release();
    m_nameStart.release();
    m_closedAt.release();
    m_rowCount = 0;
    m_lastRowCorner = false;
}

void MenuTree::reserveFor(std::uintmax_t fileBytes)
{
    // A pair takes at least two bytes (",\n"), a name at most PageNameLength; the
    // reader copies names 16 bytes at a time, so 16 more. Room never written is
    // never backed by memory.
    const std::size_t entries = static_cast<std::size_t>(std::min<std::uintmax_t>(fileBytes / 2 + 1, MaxTreeRows));
    m_names.reserveLarge(std::min<std::size_t>(static_cast<std::size_t>(fileBytes), entries * PageNameLength) + 16);
    m_meta.reserveLarge(entries);
    m_nameStart.reserve(entries / NameBlock + 1);
}

void MenuTree::shrinkToFit()
{
    // Room is kept for the pages that change notices add, so that the first of
    // them does not move the whole tree.
    m_names.shrinkToFit(NameHeadroom);
    m_meta.shrinkToFit(EntryHeadroom);
    m_nameStart.shrinkToFit(EntryHeadroom / NameBlock);
    m_closedAt.shrinkToFit(EntryHeadroom / RowBlock);
}

std::string_view MenuTree::name(std::size_t i) const
{
    std::size_t begin = m_nameStart[i / NameBlock];
    for (std::size_t k = i - i % NameBlock; k < i; ++k)
        begin += nameLength(k);
    return std::string_view(m_names.data() + begin, nameLength(i));
}

TreeEntry MenuTree::entry(std::size_t i) const
{
    return TreeEntry{std::string(name(i)), static_cast<std::int16_t>(kind(i)), static_cast<std::int16_t>(level(i)),
                     lastSibling(i)};
}

void MenuTree::BuildTreeRows()
{
    const std::size_t n = entryCount();
    m_closedAt.release();
    m_closedAt.reserve(n / RowBlock + 1);
    // ColumnClosed is kept as bits while the rows are built: bit j is column j.
    setColumnClosed(indexRowsFrom(0, 0));
}

void MenuTree::setColumnClosed(std::uint64_t closed)
{
    for (std::size_t j = 0; j < ColumnClosed.size(); ++j)
        ColumnClosed[j] = (closed >> j) & 1;
}

// Records the closed columns at the start of every row block from start on
// (start begins a block, holding closed), and gives those after the last row.
std::uint64_t MenuTree::indexRowsFrom(std::size_t start, std::uint64_t closed)
{
    const std::size_t n = entryCount();
    int previous = start == 0 || start > n ? 0 : level(start - 1);
    m_closedAt.reserve(n / RowBlock + 1);
    for (std::size_t i = start; i < n; ++i) {
        if (i % RowBlock == 0)
            m_closedAt.push_back(closed);
        // Without branches: whether a row climbs or is a last child is a coin toss.
        const int L = level(i);
        const std::uint64_t opened = L < previous ? bitsBelow(previous + 1) & ~bitsBelow(L) : 0;
        closed = (closed & ~opened) | (std::uint64_t{lastSibling(i)} << L);
        previous = L;
    }
    m_rowCount = n;
    // The tree always ends in a corner, even when the host did not mark its final page.
    m_lastRowCorner = n != 0 && level(n - 1) != 0;
    return closed;
}

std::uint64_t MenuTree::openColumns(std::size_t i) const
{
    // The same steps as BuildTreeRows, from the start of the row's block.
    const std::size_t first = i - i % RowBlock;
    std::uint64_t closed = m_closedAt[i / RowBlock];
    int previous = first == 0 ? 0 : level(first - 1);
    for (std::size_t k = first; k <= i; ++k) {
        const int L = level(k);
        if (L < previous)
            closed &= ~(bitsBelow(previous + 1) & ~bitsBelow(L));
        if (lastSibling(k))
            closed |= std::uint64_t{1} << L;
        previous = L;
    }
    // Columns 1 to L - 1 show "|" unless closed.
    const int L = level(i);
    return L > 1 ? ~closed & bitsBelow(L) & ~std::uint64_t{1} : 0;
}

void MenuTree::appendRowText(std::size_t i, std::string& out) const
{
    const int L = level(i);
    const std::uint64_t open = openColumns(i);
    for (int j = 1; j < L; ++j)
        out += (open >> j) & 1 ? '|' : ' ';
    if (L >= 1) {
        const bool corner = lastSibling(i) || (m_lastRowCorner && i + 1 == m_rowCount);
        out += corner ? '\\' : '+';
    }
    out += name(i);
    out += ' ';
    out += static_cast<char>('0' + kind(i));
}

std::string MenuTree::rowText(std::size_t i) const
{
    std::string out;
    out.reserve(static_cast<std::size_t>(level(i)) + nameLength(i) + 2);
    appendRowText(i, out);
    return out;
}

std::string_view MenuTree::rowPageName(std::size_t i) const
{
    // The row is prefix + glyph + name + " " + digit, so stripping the row comes
    // down to stripping the name's own leading glyph characters.
    std::string_view n = name(i);
    while (!n.empty() && IsGlyphChar(n.front()))
        n.remove_prefix(1);
    return n;
}

std::size_t MenuTree::memoryUsed() const
{
    return m_names.size() + m_meta.size() * sizeof(std::uint16_t) + m_nameStart.size() * sizeof(std::uint32_t) +
           m_closedAt.size() * sizeof(std::uint64_t);
}

void MenuTree::reindexNamesFrom(std::size_t from)
{
    const std::size_t n = entryCount();
    // Entries before `from` are as they were, so the blocks that start there keep
    // their indexes.
    std::size_t block = std::min(from / NameBlock, m_nameStart.size());
    std::size_t offset = 0;
    if (block < m_nameStart.size()) {
        offset = m_nameStart[block];
    } else if (block > 0) {
        offset = m_nameStart[block - 1];
        for (std::size_t k = (block - 1) * NameBlock; k < block * NameBlock; ++k)
            offset += nameLength(k);
    }
    m_nameStart.setSize(block);
    for (std::size_t i = block * NameBlock; i < n; ++i) {
        if (i % NameBlock == 0)
            m_nameStart.push_back(static_cast<std::uint32_t>(offset));
        offset += nameLength(i);
    }
}

void MenuTree::reindexFrom(std::size_t from)
{
    reindexNamesFrom(from);
    // Columns: the same steps as BuildTreeRows, from the start of that row block.
    std::size_t rows = from / RowBlock;
    if (rows >= m_closedAt.size())
        rows = m_closedAt.empty() ? 0 : m_closedAt.size() - 1;
    const std::uint64_t closed = rows < m_closedAt.size() ? m_closedAt[rows] : 0;
    m_closedAt.setSize(rows);
    indexRowsFrom(rows * RowBlock, closed);
}

void MenuTree::eraseEntries(std::size_t first, std::size_t count)
{
    const std::size_t n = entryCount();
    first = std::min(first, n);
    count = std::min(count, n - first);
    if (count == 0)
        return;
    const std::size_t nameFrom =
        first == n ? m_names.size() : static_cast<std::size_t>(name(first).data() - m_names.data());
    std::size_t bytes = 0;
    for (std::size_t k = first; k < first + count; ++k)
        bytes += nameLength(k);
    m_names.erase(nameFrom, bytes);
    m_meta.erase(first, count);
    reindexFrom(first);
}

void MenuTree::insertEntries(std::size_t at, const std::vector<TreeEntry>& entries)
{
    const std::size_t n = entryCount();
    at = std::min(at, n);
    if (entries.empty())
        return;
    const std::size_t nameAt = at == n ? m_names.size() : static_cast<std::size_t>(name(at).data() - m_names.data());
    std::string names;
    std::vector<std::uint16_t> meta;
    meta.reserve(entries.size());
    for (const TreeEntry& e : entries) {
        const int L = std::clamp<int>(e.level, 0, MaxTreeLevel);
        const int kind = std::clamp<int>(e.kind, 0, 9);
        const std::string_view nm = std::string_view(e.name).substr(0, PageNameLength);
        names.append(nm);
        meta.push_back(static_cast<std::uint16_t>(L | (kind << 6) | (e.lastSibling ? 0x400 : 0) | (nm.size() << 11)));
    }
    m_names.insert(nameAt, names.data(), names.size());
    m_meta.insert(at, meta.data(), meta.size());
    reindexFrom(at);
}

void MenuTree::setKind(std::size_t i, int kind)
{
    kind = std::clamp(kind, 0, 9);
    m_meta[i] = static_cast<std::uint16_t>((m_meta[i] & ~(0x0f << 6)) | (kind << 6));
}

std::optional<std::size_t> MenuTree::findEntry(std::string_view pageName) const
{
    std::size_t offset = 0;
    for (std::size_t i = 0; i < entryCount(); ++i) {
        const std::size_t length = nameLength(i);
        if (length == pageName.size() && std::string_view(m_names.data() + offset, length) == pageName)
            return i;
        offset += length;
    }
    return std::nullopt;
}

std::size_t MenuTree::subtreeEnd(std::size_t i) const
{
    const int L = level(i);
    std::size_t j = i + 1;
    while (j < entryCount() && level(j) > L)
        ++j;
    return j;
}

void MenuTree::renameEntry(std::size_t i, std::string_view pageName)
{
    pageName = pageName.substr(0, PageNameLength);
    const std::size_t offset = static_cast<std::size_t>(name(i).data() - m_names.data());
    const std::size_t old = nameLength(i);
    if (pageName.size() > old)
        m_names.insert(offset + old, pageName.data() + old, pageName.size() - old);
    else
        m_names.erase(offset + pageName.size(), old - pageName.size());
    std::memcpy(m_names.data() + offset, pageName.data(), std::min(old, pageName.size()));
    m_meta[i] = static_cast<std::uint16_t>((m_meta[i] & 0x07ff) | (pageName.size() << 11));
    reindexNamesFrom(i);
}
