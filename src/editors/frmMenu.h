#pragma once

#include "records/Records.h"
#include "ui/ChildMenus.h"

#include <QWidget>

#include <array>
#include <cstdint>

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
struct AppContext;

// The menu page editor: one window per open menu page, an MDI child of the main
// window. It copies CurrentPage and reads the page's 25 selections while it is
// made, sends the whole page back on Save, swaps selections on the host, and
// hands one selection at a time to the selection editor.
class frmMenu : public QWidget, public ChildMenus
{
    Q_OBJECT

public:
    explicit frmMenu(AppContext& context, QWidget* parent = nullptr);
    ~frmMenu() override;

    QList<QMenu*> childMenus() const override;

    const PageRecord& page() const { return m_page; }
    const std::array<SelectionRecord, SelectionsPerPage>& selections() const { return m_selections; }
    bool swapPending() const { return m_swapMode != 0; }

    QGroupBox* SSFrame1;
    QCheckBox* chkDisabled;
    QCheckBox* chkAllowGO;
    QLabel* Label1;
    QLineEdit* txtGoKey;
    QPushButton* cmdOk;
    QPushButton* cmdCancel;
    QGroupBox* Frame3D1;
    QCheckBox* chkShowFile;
    QCheckBox* chkAutoSelect;
    QLabel* Label2;
    QLineEdit* txtDisplayFile;
    QLabel* Label3;
    QLineEdit* txtTitle;
    QGroupBox* Frame3D2;
    QListWidget* lstKids;
    QPushButton* cmdEdit;
    QPushButton* cmdSwap;
    QLineEdit* txtHack;

    QMenu* mnuMenu;
    QAction* mnuView;
    QAction* mnuCreate;
    QAction* cmdExit;
    QMenu* mnuAdvanced;
    QAction* mnuDelete;
    QAction* mnuRename;
    QAction* mnuType;
    QMenu* mnuWindow;
    QMenu* mnuHelp;
    QAction* mnuHelpContents;
    QAction* mnuHelpSearch;
    QAction* mnuAbout;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenus();
    void fillWindowMenu();
    void load();
    void readSelections();
    void fillList();
    void markChanged();
    void save();
    void startSwap();
    void listClicked(int position);
    void editSelection();
    void goAway();

    AppContext& m_context;
    PageRecord m_page;
    std::array<SelectionRecord, SelectionsPerPage> m_selections{};
    std::int16_t m_swapMode = 0;
    std::int16_t m_swapFirst = 0;
    bool m_hintShown = false;
    bool m_gone = false;
};
