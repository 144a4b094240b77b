#pragma once

#include "records/Records.h"
#include "ui/ChildMenus.h"

#include <QMdiSubWindow>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
struct AppContext;
struct EditorRegistry;

// What the menu, module and file page editors share: an MDI child of the main
// window with a fixed border, holding a copy of CurrentPage taken when it is
// made; the Access frame (Disabled, Allow /GO and the /GO key), Save and Close;
// the editor menus; sending the page back on Save; and freeing the window's slot
// in its registry when it goes away.
class PageEditor : public QWidget, public ChildMenus
{
    Q_OBJECT

public:
    // Where the editors differ in the shared parts; positions in twips, those of
    // the Access frame's controls inside the frame. Unless a design says
    // otherwise, the parts sit where the module and file page editors have them.
    struct Design
    {
        const char* objectName;
        int width;
        int height;
        QString treeItem; // the captions of the menu items that differ
        QString deleteItem;
        QString renameItem;
        QRect accessFrame{120, 120, 4215, 1695};
        QPoint disabled{240, 360};
        QPoint allowGo{240, 720};
        QPoint keyLabel{240, 1080};
        const char* keyLabelName = "lblGoKey";
        QPoint goKey{240, 1320};
        int saveTop = 240;         // Save's top; Close is at 720
        bool saveIsDefault = true; // Enter presses Save; otherwise Close
    };

    ~PageEditor() override;

    QList<QMenu*> childMenus() const override;

    const PageRecord& page() const { return m_page; }

    // True when Save would send a page other than the one loaded: what the boxes
    // hold, not whether Save is enabled.
    bool hasUnsavedChanges();

    QGroupBox* SSFrame1;
    QCheckBox* chkDisabled;
    QCheckBox* chkAllowGO;
    QLineEdit* txtGoKey;
    QPushButton* cmdOk;
    QPushButton* cmdCancel;

    QMenu* mnuMenu;
    QAction* mnuView;
    QAction* mnuCreate;
    QAction* mnuPreview;
    QAction* mnuAccess;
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
    PageEditor(AppContext& context, EditorRegistry& registry, const Design& design, QWidget* parent);

    QLabel* goKeyLabel() const { return m_goKeyLabel; }

    // The caption ("A/A " or "C/S " + kind + the name as stored) and the Access
    // frame from the page; "Disabled" is unavailable on a client/server page.
    void loadAccess(const QString& kind);
    void markChanged();
    // The boxes as loaded: what hasUnsavedChanges compares with. Loading calls it last.
    void markLoaded();
    // Closing also closes the windows that depend on this one; false when one of
    // them stays open (its user cancelled), and this one stays too.
    virtual bool closeDependents() { return true; }
    // The Access frame into the page: its two flags, and the /GO key as typed.
    void saveAccess();
    // Save: the boxes into the page, before it is sent.
    virtual void fillPage() = 0;
    // Also done once when the window goes away, after its slot is freed. It may
    // run while the window is being destroyed: it must not touch the window.
    void alsoWhenGone(std::function<void()> action) { m_whenGone = std::move(action); }

    // Another session changed this menu page's selections; the editor may offer
    // to show them.
    virtual void selectionsChangedElsewhere() {}
    bool deletedElsewhere() const { return m_deletedElsewhere; }

    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    AppContext& m_context;
    PageRecord m_page;

private:
    void buildMenus(const Design& design);
    void fillWindowMenu();
    // "sa:setpage " with the page: the window closes when the host took it, and
    // otherwise says why and stays open with its edits.
    void save();
    // The same without closing; true when the host took the page.
    bool sendPage();
    // The page a Save would send, left out of m_page.
    PageRecord editedPage();
    // Asked before changes are thrown away; false when the window is to stay.
    bool mayClose();
    void goAway();
    // A change notice of the host: the page deleted (Save is disabled and the
    // caption says so), renamed (the caption and the registry take the new name)
    // or its selections changed.
    void followChange(const std::string& notice);

    EditorRegistry& m_registry;
    QLabel* m_goKeyLabel;
    QPushButton* m_defaultButton;
    std::function<void()> m_whenGone;
    QPointer<QMdiSubWindow> m_opener; // the window active when this one was opened
    const PageRecord m_original;      // CurrentPage as the window was made
    PageRecord m_loaded;              // what a Save of the untouched boxes would send
    bool m_saved = false;             // the host took the page: the window closes without asking
    bool m_asking = false;
    bool m_gone = false;
    bool m_deletedElsewhere = false;
};
