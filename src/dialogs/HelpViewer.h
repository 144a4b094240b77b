#pragma once

#include <QString>
#include <QVariant>

class QWidget;

// Our help viewer over a help file of ours: a window with contents, search and
// the topic of a context number. command 1 (context), 5 (contents), 8 (popup)
// take the context number in data; 0x101 (key), 0x105 (partial key: opens the
// search) take a text.
void WinHelp(QWidget* window, const QString& helpFile, int command, const QVariant& data);
