#pragma once

#include <QWidget>

#include <string>

class HostEventReceiver;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
struct AppContext;

// "Check tree...": what the host's check of its menu tree found, one line per
// finding (broken selections, unknown applications, missing icons, orphan
// pages, menus too deep for the tree file). A double-click, or Open, opens the
// page in the editor of its type. An MDI child of the main window.
class frmCheck : public QWidget
{
    Q_OBJECT

public:
    // The most findings listed; the summary tells how many there are in all.
    static constexpr int MaxListed = 10000;

    explicit frmCheck(AppContext& context, QWidget* parent = nullptr);

    // Asks the host to check the tree; its findings come as list replies.
    void RunCheck();
    void OpenSelectedPage();

    QTreeWidget* lstFindings;
    QLabel* lblSummary;
    QPushButton* cmdOpen;
    QPushButton* cmdRecheck;
    QPushButton* cmdClose;
    HostEventReceiver* cbkCheck = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onHostEvent(const QString& eventText);
    void addEntry(const std::string& entry);

    AppContext& m_context;
    int m_total = 0; // findings the host reported
};

// Opens the check window when it is not open (and checks), or brings it forward
// and checks again.
void ShowCheckWindow(AppContext& context);
