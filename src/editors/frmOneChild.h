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
};

// Closes the selection editor that is open, then opens a new one for
// EditSelection, centred over its owner's window.
void ShowSelectionEditor(AppContext& context);

// Closes the selection editor, if one is open, without saving.
void CloseSelectionEditor();
