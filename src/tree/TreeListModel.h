#pragma once

#include "tree/TreeNotice.h"

#include <QAbstractListModel>

#include <string>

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

private:
    const MenuTree* m_tree = nullptr;
    bool m_placeholder = false;
};
