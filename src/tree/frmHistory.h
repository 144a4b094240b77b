#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;
struct AppContext;

// "History...": the host's recent changes, newest first, and Undo for the one
// picked. Undo asks first, then has the host put the change back, closes the
// editors of its pages and refreshes the Menu Tree.
class frmHistory : public QDialog
{
    Q_OBJECT

public:
    explicit frmHistory(AppContext& context, QWidget* parent = nullptr);

    // Asks the host for its history and lists it; a refusal is told and leaves the list empty.
    void load();
    // The change picked in the list: its number, 0 when none.
    long long selectedChange() const;
    void undoSelected();

    // Shows the dialog, loaded, centred over the main window.
    static void ask(AppContext& context);

    QLabel* Label1;
    QTreeWidget* lstHistory;
    QPushButton* cmdUndo;
    QPushButton* cmdRefresh;
    QPushButton* cmdClose;

private:
    AppContext& m_context;
};

// How many of the newest changes the window lists.
inline constexpr int HistoryListed = 500;
