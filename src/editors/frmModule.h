#pragma once

#include "editors/PageEditor.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
struct AppContext;

// The module page editor: one window per open module page. The page names the
// application it starts (a module, or on a client/server page an agent) and
// its command string; "Pick..." chooses the application from the host's list.
class frmModule : public PageEditor
{
    Q_OBJECT

public:
    explicit frmModule(AppContext& context, QWidget* parent = nullptr);

    QLabel* lblGoKey;
    QGroupBox* Frame3D1;
    QCheckBox* chkPageHeader;
    QCheckBox* chkCSModule;
    QLabel* Label2;
    QLineEdit* txtModuleName;
    QPushButton* cmdPick;
    QLabel* Label3;
    QLineEdit* txtCommandString;

private:
    void load();
    void fillPage() override;
    void pick();
};
