#pragma once

#include "tree/MenuTree.h"

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QGroupBox;
class QLabel;
class QMdiSubWindow;
class QPushButton;
class QRadioButton;
class TreeListModel;
class TreeListView;
class TreeShade;
struct AppContext;

// The Menu Tree window: every page of the host's tree as one drawn row, the
// choice of view, Refresh, and the way into the editors (Edit, Jump). An MDI
// child of the main window.
class frmView : public QWidget
{
    Q_OBJECT

public:
    explicit frmView(AppContext& context, QWidget* parent = nullptr);

    // Restores the placement kept on the host and loads the tree; run once the
    // window is in its sub-window. The window may close itself on the way.
    void open();

    void LoadTree();
    void RequestTree();
    void EditSelectedPage();
    // "Preview as caller...": the selected row's page in the preview.
    void PreviewSelectedPage();
    // "Shade what KEYS cannot reach": asks for the keys, then shades.
    void ShadeUnreached();
    TreeShade* shade() const { return m_shade; }

    const MenuTree& tree() const { return m_tree; }
    TreeListModel* rows() const { return m_rows; }

    TreeListView* lstTree;
    QGroupBox* Frame3D1;
    QRadioButton* optClient;
    QRadioButton* optTerminal;
    QPushButton* cmdOk;
    QPushButton* cmdJump;
    QPushButton* cmdRefresh;
    QPushButton* cmdPreview;
    QLabel* lblShade;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // "C" for the client/server view, "A" for the terminal view.
    char SelectedViewCode() const;
    std::string selectedPageName() const; // empty when no row is selected
    void showTreeMenu(const QPoint& at);
    // False when the file could not be read, nothing when the window went meanwhile.
    std::optional<bool> showTree(const std::string& path);
    // What the host says of its changes: "Tree changed" and the number it is at.
    void applyNotice(const std::string& text);
    // A whole tree is due: fetched once from the event loop, or once the running fetch ends.
    void refetchLater();
    std::optional<std::int64_t> hostChangeNumber();
    // The row of that page, else the first row.
    void selectPageName(const std::string& name);
    void jump();
    void closeWindow();

    AppContext& m_context;
    MenuTree m_tree;
    TreeListModel* m_rows;
    std::int64_t m_changeNumber = -1; // the host's change the rows show; -1 unknown
    bool m_loading = false;           // a tree file is being read
    std::vector<std::string> m_noticesWhileLoading;
    bool m_fetching = false;      // RequestTree is under way
    bool m_refetchDue = false;    // a notice asked for the whole tree again
    bool m_refetchPosted = false; // and its fetch waits in the event loop
    TreeShade* m_shade;
};

// Opens the Menu Tree window when it is not open, shows and restores it, and
// gives it the focus.
void ShowTreeWindow(AppContext& context);
