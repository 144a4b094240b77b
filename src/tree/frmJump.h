#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
struct AppContext;

// "Jump to page...": asks for a page name and hands it back in the name field
// of CurrentPage, blank when cancelled.
class frmJump : public QDialog
{
    Q_OBJECT

public:
    explicit frmJump(AppContext& context, QWidget* parent = nullptr);

    // Shows the dialog centred over the main window and leaves the typed name
    // (cut or blank-filled to 16 characters) in CurrentPage.
    static void ask(AppContext& context);

    QLabel* Label1;
    QLineEdit* txtJump;
    QPushButton* cmdOk;
    QPushButton* cmdCancel;

private:
    void accept() override;
    void reject() override;

    AppContext& m_context;
};
