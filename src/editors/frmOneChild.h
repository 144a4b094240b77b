#pragma once

#include "records/Records.h"

#include <QWidget>

#include <cstdint>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
struct AppContext;

// The selection editor: one selection of a menu page, handed over by the menu
// page editor in slot EditOwnerSlot through EditSelection and
// EditSelectionIndex, and handed back the same way after a save. An MDI child of
// the main window; there is at most one in the program.
class frmOneChild : public QWidget
{
    Q_OBJECT

public:
    explicit frmOneChild(AppContext& context, QWidget* parent = nullptr);

    // The editor that is open, if any.
    static frmOneChild* loaded();

    // True when the boxes differ from what the window loaded.
    bool hasUnsavedChanges() const;

    QLabel* Label2;
    QLineEdit* txtSelchr;
    QLabel* Label5;
    QLineEdit* txtIconame;
    QPushButton* cmdPick;
    QLabel* Label6;
    QLineEdit* txtKeyreq;
    QLabel* Label1;
    QLineEdit* txtDestpage;
    QPushButton* cmdJump;
    QLabel* Label7;
    QComboBox* cmbOptdsp;
    QLabel* Label3;
    QLineEdit* txtShortd;
    QLabel* Label4;
    QLineEdit* txtLongd;
    QPushButton* cmdOk;
    QPushButton* cmdCancel;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void load();
    void save();
    // The checks, the destination and "sa:setselection "; true when the host took
    // the selection. A refusal is said and leaves the window as it is.
    bool sendSelection();
    // The selection as the boxes have it; the destination as typed.
    SelectionRecord editedSelection() const;
    // Asked before changes are thrown away; false when the window is to stay.
    bool mayClose();
    // False when another selection of the page has the typed character and the
    // user does not want a second one.
    bool confirmSelectionCharacter();
    void jump();
    void pick();
    void closeWindow();
    // False when the destination is refused or the user backs out; on true the
    // record's destpage holds dest.
    bool settleDestination(const std::string& dest);
    void handBack();

    PageRecord ownerPage() const;
    QWidget* ownerWindow() const;
    char ownerMode() const { return ownerPage().mode; }

    AppContext& m_context;
    SelectionRecord m_selection;
    std::int16_t m_ownerSlot = 0;
    std::int16_t m_position = 0;
    SelectionRecord m_loaded; // the boxes as loaded
    bool m_saved = false;
    bool m_asking = false;
    bool m_closed = false;
};

// Closes the selection editor that is open, then opens a new one for
// EditSelection, centred over its owner's window.
void ShowSelectionEditor(AppContext& context);

// Closes the selection editor, if one is open, without saving.
void CloseSelectionEditor();
