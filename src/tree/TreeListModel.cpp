/*
 * Feeds a tree's rows to a view on demand and works out two marks for them: a background for rows
 * outside the scope, and a shade for pages missing from a set. The outside marks are a bitmap
 * filled in one pass at the first question and kept until the model signals a change of rows, data
 * or tree. The tree is only pointed at; scope and shade set outlast a change of tree. Whoever
 * edits the tree in place must bracket the edit with the begin and end calls, so that views and
 * bitmap follow.
 */
#include "tree/TreeListModel.h"

#include "host/HostText.h"
#include "tree/MenuTree.h"
#include "tree/TreeRowDelegate.h"

#include <QChar>
#include <QColor>

#include <algorithm>

#include <array>

namespace {

// Latin-1 letter case folded once, so the search over millions of names stays in bytes.
const std::array<unsigned char, 256>& foldTable()
{
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> t{};
        for (int c = 0; c < 256; ++c) {
            const QChar lower = QChar(c).toLower();
            // A lower case that does not fit one byte would be cut to another character, so such a
            // code stands for itself. For example 65 (A) folds to 97 (a).
            t[static_cast<std::size_t>(c)] = static_cast<unsigned char>(lower.unicode() < 256 ? lower.unicode() : c);
        }
        return t;
    }();
    return table;
}

bool startsWithFolded(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    const auto& fold = foldTable();
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // The casts matter: where char is signed, a byte above 127 would otherwise become a huge
        // index.
        if (fold[static_cast<unsigned char>(text[i])] != fold[static_cast<unsigned char>(prefix[i])])
            return false;
    }
    return true;
}

} // namespace

TreeListModel::TreeListModel(QObject* parent) : QAbstractListModel(parent)
{
    // Rows changed in place move pages across the boundary too.
    const auto forget = [this] { m_outsideKnown = false; };
    // Connected before a view can be, so these run first and a view that repaints on the same
    // signal finds the old bitmap already forgotten.
    connect(this, &QAbstractItemModel::modelReset, this, forget);
    connect(this, &QAbstractItemModel::rowsInserted, this, forget);
    connect(this, &QAbstractItemModel::rowsRemoved, this, forget);
    connect(this, &QAbstractItemModel::rowsMoved, this, forget);
    connect(this, &QAbstractItemModel::dataChanged, this, forget);
}

std::vector<std::string> TreeListModel::TopsOf(const std::string& branches, char view)
{
    std::vector<std::string> tops;
    for (std::size_t at = 0; at < branches.size();) {
        // Without a further blank find gives npos, which min turns into the end of the string.
        // Doubled blanks yield an empty branch, which the length test drops.
        const std::size_t end = std::min(branches.find(' ', at), branches.size());
        const std::string_view branch = std::string_view(branches).substr(at, end - at);
        if (branch.size() > 2 && branch[0] == view && branch[1] == ':')
            tops.emplace_back(branch.substr(2));
        at = end + 1;
    }
    return tops;
}

void TreeListModel::setScope(bool wholeTree, const std::string& branches, char view)
{
    m_wholeTree = wholeTree;
    m_tops = TopsOf(branches, view);
    // Cleared by hand as well, because an empty model emits no dataChanged below.
    m_outsideKnown = false;
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1), {Qt::BackgroundRole});
}

std::vector<std::uint64_t> TreeListModel::OutsideRows(const MenuTree& tree, const std::vector<std::string>& tops)
{
    // In tree order a page's branch is the run of deeper rows after it. One pass
    // over the names as they lie, the levels' state kept in a word, so millions
    // of rows take a few milliseconds.
    const std::size_t n = tree.entryCount();
    std::vector<std::uint64_t> outside((n + 63) / 64, 0);
    std::uint64_t inside = 0; // bit L: the last row at level L lies inside
    std::uint64_t word = 0;
    tree.forEachEntry([&](std::size_t i, std::string_view name, int level) {
        const auto L = static_cast<unsigned>(level);
        // A level 0 row has no parent to inherit from, and its shift would be negative. One word
        // serves levels 0 to 63 only.
        bool in = L > 0 && ((inside >> (L - 1)) & 1) != 0;
        // With top B and rows A (level 0), B (1), C (2), D (1): A is outside, B matches, C
        // inherits from B, and D finds neither, so bits 0 and 3 are set and the word is 9.
        for (std::size_t t = 0; !in && t < tops.size(); ++t)
            in = name == tops[t];
        // Only this level's bit is replaced. Stale deeper bits do no harm, since a parent comes
        // before its children and rewrites the bit they read.
        inside = (inside & ~(std::uint64_t{1} << L)) | (std::uint64_t{in} << L);
        word |= std::uint64_t{!in} << (i % 64);
        if (i % 64 == 63) {
            outside[i / 64] = word;
            word = 0;
        }
    });
    // The last, partly filled word: with 70 rows, word 0 is stored at row 63 and word 1, holding 6
    // rows, here.
    if (n % 64 != 0)
        outside[n / 64] = word;
    return outside;
}

bool TreeListModel::outside(int row) const
{
    if (m_wholeTree || !m_tree || m_placeholder || row < 0 || row >= rowCount())
        return false;
    if (!m_outsideKnown) {
        m_outside = OutsideRows(*m_tree, m_tops);
        m_outsideKnown = true;
    }
    const auto r = static_cast<std::size_t>(row);
    // A bitmap handed to setTree may be shorter than the rows; rows beyond it count as inside.
    return r / 64 < m_outside.size() && ((m_outside[r / 64] >> (r % 64)) & 1) != 0;
}

void TreeListModel::clear()
{
    beginResetModel();
    m_tree = nullptr;
    m_placeholder = false;
    endResetModel();
}

void TreeListModel::showPlaceholder()
{
    beginResetModel();
    m_tree = nullptr;
    m_placeholder = true;
    endResetModel();
}

void TreeListModel::setTree(const MenuTree* tree)
{
    beginResetModel();
    m_tree = tree;
    m_placeholder = false;
    endResetModel();
}

void TreeListModel::setTree(const MenuTree* tree, std::vector<std::uint64_t> outside)
{
    setTree(tree);
    // After the reset, which forgets what was worked out before.
    m_outside = std::move(outside);
    m_outsideKnown = true;
}

int TreeListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    if (m_placeholder)
        return 1;
    return m_tree ? static_cast<int>(m_tree->rowCount()) : 0;
}

std::string TreeListModel::rowText(int row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    if (m_placeholder)
        return std::string(PlaceholderRow);
    return m_tree->rowText(static_cast<std::size_t>(row));
}

QVariant TreeListModel::data(const QModelIndex& index, int role) const
{
    // Turns away invalid indexes, those of another model and rows out of range, so the tree is
    // asked only for rows it has.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role == Qt::BackgroundRole)
        return outside(index.row()) ? QVariant(TreeOutsideColour) : QVariant();
    if (role == ShadeRole) {
        if (!m_reached || !m_tree || m_placeholder)
            return false;
        return m_reached->count(std::string(m_tree->rowPageName(static_cast<std::size_t>(index.row())))) == 0;
    }
    if (role != Qt::DisplayRole)
        return {};
    return fromHost(rowText(index.row()));
}

void TreeListModel::setShade(std::shared_ptr<const std::unordered_set<std::string>> reached)
{
    // The model shares ownership, so the set lives as long as it is used here; null ends the
    // shading.
    m_reached = std::move(reached);
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1), {ShadeRole});
}

int TreeListModel::findPageName(const QString& prefix, int start) const
{
    const auto bytes = toHost(prefix);
    // Text that toHost cannot give finds nothing, and an empty prefix is refused because it would
    // match every row.
    if (!m_tree || !bytes || bytes->empty())
        return -1; // the placeholder stands for no page
    const int n = rowCount();
    if (n == 0)
        return -1;
    start = start < 0 || start >= n ? 0 : start;
    // Tries each row once: with 5 rows and start 3 the order is 3, 4, 0, 1, 2.
    for (int k = 0; k < n; ++k) {
        const int row = (start + k) % n;
        if (startsWithFolded(m_tree->rowPageName(static_cast<std::size_t>(row)), *bytes))
            return row;
    }
    return -1;
}

void TreeListModel::beginErase(std::size_t first, std::size_t count)
{
    // Qt wants the last row, not a count: first 4 and count 3 give 4 to 6, so count must be at
    // least 1. The tree must still hold the rows here and have lost them by endErase.
    beginRemoveRows(QModelIndex(), static_cast<int>(first), static_cast<int>(first + count - 1));
}

void TreeListModel::endErase()
{
    endRemoveRows();
}

void TreeListModel::beginInsert(std::size_t at, std::size_t count)
{
    beginInsertRows(QModelIndex(), static_cast<int>(at), static_cast<int>(at + count - 1));
}

void TreeListModel::endInsert()
{
    endInsertRows();
}

void TreeListModel::rowChanged(std::size_t i)
{
    const QModelIndex row = index(static_cast<int>(i));
    // The constructor's hook on this signal also drops the bitmap, as a new name or level can
    // change which rows are outside.
    emit dataChanged(row, row, {Qt::DisplayRole});
}
