#pragma once

#include "tree/TreeNotice.h"

#include <QAbstractListModel>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class MenuTree;

// The rows of lstTree: the rows of a MenuTree, or the one placeholder row while
// a download runs. Its display text is the row text; rows are composed when
// asked for, so a tree of millions of rows costs no strings.
class TreeListModel : public QAbstractListModel, public TreeEditSink
{
    Q_OBJECT

public:
    explicit TreeListModel(QObject* parent = nullptr);

    void clear();
    void showPlaceholder();
    // Shows the tree's rows; the tree must outlive the model or the next reset.
    void setTree(const MenuTree* tree);
    // The same, with the rows outside the scope already worked out (OutsideRows
    // of that tree and of the scope set).
    void setTree(const MenuTree* tree, std::vector<std::uint64_t> outside);

    // The branches ("C:FORUMS A:FORUMS") the account may change, and the view
    // shown: the rows of other pages get a background of their own
    // (Qt::BackgroundRole). A whole-tree account marks none.
    void setScope(bool wholeTree, const std::string& branches, char view);
    // The pages that head the account's branches in that view.
    static std::vector<std::string> TopsOf(const std::string& branches, char view);
    // Bit i % 64 of word i / 64: row i lies outside the branches those pages head.
    // Touches nothing but its arguments, so it may run on the thread that read
    // the tree.
    static std::vector<std::uint64_t> OutsideRows(const MenuTree& tree, const std::vector<std::string>& tops);

    // True (ShadeRole) for the rows whose page is not in reached; no row is shaded
    // without a set. Looked up as rows are drawn, so a set costs nothing up front.
    static constexpr int ShadeRole = Qt::UserRole + 1;
    void setShade(std::shared_ptr<const std::unordered_set<std::string>> reached);
    bool shading() const { return m_reached != nullptr; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    std::string rowText(int row) const;

    // The tree's rows change in place (TreeEditSink).
    void beginErase(std::size_t first, std::size_t count) override;
    void endErase() override;
    void beginInsert(std::size_t at, std::size_t count) override;
    void endInsert() override;
    void rowChanged(std::size_t i) override;
    // The first row from start on (wrapping) whose page name starts with prefix,
    // ignoring letter case; -1 when none does.
    int findPageName(const QString& prefix, int start) const;

    // Whether the page of a row lies outside the account's branches.
    bool outside(int row) const;

private:
    const MenuTree* m_tree = nullptr;
    bool m_placeholder = false;
    bool m_wholeTree = true;
    std::vector<std::string> m_tops; // of the view shown
    // Worked out in one pass when first painted, anew after any change of rows.
    mutable std::vector<std::uint64_t> m_outside; // bit i % 64 of word i / 64: row i

    mutable bool m_outsideKnown = false;
    std::shared_ptr<const std::unordered_set<std::string>> m_reached;
};
