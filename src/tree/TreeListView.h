#pragma once

#include <QElapsedTimer>
#include <QListView>

// lstTree: a list of fixed-height rows drawn by TreeRowDelegate. Typing moves
// to the next row whose page name (without the tree characters) starts with
// what was typed, as list users expect.
class TreeListView : public QListView
{
    Q_OBJECT

public:
    explicit TreeListView(QWidget* parent = nullptr);

    void keyboardSearch(const QString& search) override;

private:
    QString m_typed;
    QElapsedTimer m_lastKey;
};
