#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

// "About Treewright": the program's pictures and six lines about it.
class frmAbout : public QDialog
{
    Q_OBJECT
public:
    explicit frmAbout(QWidget* parent = nullptr);

    // Shows the box modally, centred over the main window (or the screen).
    static void showOver(QWidget* mainWindow);

    QFrame* Frame3D1;
    QLabel* Image1;
    QLabel* Image2;
    QLabel* Label1; // name
    QLabel* Label2; // what it is
    QLabel* Label3; // version
    QLabel* Label4; // toolkit
    QLabel* Label5; // support
    QLabel* Label6; // how it reaches a host
    QPushButton* cmdOk;

protected:
    void showEvent(QShowEvent* event) override;
};
