#pragma once

#include <QString>
#include <QVariant>

#include <vector>

class QWidget;

// Every WinHelp call of the test program, in order.
struct WinHelpCall
{
    QWidget* window;
    QString helpFile;
    int command;
    QVariant data;
};
std::vector<WinHelpCall>& winHelpCalls();
