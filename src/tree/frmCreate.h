#pragma once

#include <QDialog>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
struct AppContext;

// "Create orphan page": a new page, of a chosen type and view, that no selection
// leads to yet.
class frmCreate : public QDialog
{
    Q_OBJECT

public:
    explicit frmCreate(AppContext& context, QWidget* parent = nullptr);

    // Shows the dialog modally, centred over the main window, with the view of
    // the Menu Tree window when it is open.
    static void ask(AppContext& context);

    QGroupBox* Frame3D1;
    QRadioButton* optClient;
    QRadioButton* optTerminal;
    QLabel* Label1;
    QLineEdit* txtPagename;
    QLabel* Label2;
    QComboBox* cmbType;
    QPushButton* cmdOk;
    QPushButton* cmdCancel;

private:
    void create();

    AppContext& m_context;
};
