#pragma once

#include "editors/PageEditor.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
struct AppContext;

// The file page editor: one window per open file page, which shows a text file
// of the host.
class frmFile : public PageEditor
{
    Q_OBJECT

public:
    explicit frmFile(AppContext& context, QWidget* parent = nullptr);

    QLabel* lblGoKey;
    QGroupBox* Frame3D1;
    QCheckBox* chkPageHeader;
    QLabel* Label1;
    QLineEdit* txtFile;

private:
    void load();
    void fillPage() override;
};
