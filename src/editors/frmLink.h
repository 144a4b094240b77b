#pragma once

#include <QDialog>
#include <QString>

#include <string>

class HostEventReceiver;
class QLabel;
class QListWidget;
class QPushButton;
struct AppContext;

// "Module link": the host's modules, or its agents, to pick a module page's
// application from. The request comes in through state.DialogReturn ("AGENT"
// lists agents, anything else modules) and the chosen name goes out through it,
// empty when nothing was chosen. The host sends the names one by one as events,
// so the list grows while the dialog is open.
class frmLink : public QDialog
{
    Q_OBJECT

public:
    static const QString ModulePrompt;
    static const QString AgentPrompt;

    explicit frmLink(AppContext& context, QWidget* parent = nullptr);

    // Shows the dialog modally over the main window.
    static void ask(AppContext& context);

    QLabel* Label1;
    QListWidget* lstModules;
    QPushButton* cmdOk;
    QPushButton* cmdCancel;
    HostEventReceiver* cbkLinks;

private:
    void onHostEvent(const QString& eventText);
    void addLine(const std::string& name);
    void choose();

    AppContext& m_context;
};
