#pragma once

#include <QShortcut>

struct ProgramState;

// F1: help on the control that has the focus (in an open menu, on its highlighted
// command), or on the form that holds it, in every window of the program. The key
// is an application shortcut of the main window, which a modal dialog blocks; the
// key press that then reaches the dialog is taken as the same request.
class HelpKey : public QShortcut
{
    Q_OBJECT
public:
    // The help file is the one state names at the time of the key press.
    HelpKey(const ProgramState& state, QWidget* mainWindow);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showHelp();

    const ProgramState& m_state;
};
