#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
struct AppContext;

// "Rename page": asks for a page's new name and hands it back in DialogReturn,
// empty when cancelled.
class frmRename : public QDialog
{
    Q_OBJECT

public:
    explicit frmRename(AppContext& context, QWidget* parent = nullptr);

    // Shows the dialog centred over the main window.
    static void ask(AppContext& context);

    QLabel* Label1;
    QLineEdit* txtPagename;
    QPushButton* cmdOk;
    QPushButton* cmdCancel;

private:
    void accept() override;
    void reject() override;

    AppContext& m_context;
};
