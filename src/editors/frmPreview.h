#pragma once

#include "editors/PreviewModel.h"

#include <QString>
#include <QWidget>

#include <array>

#include <map>
#include <string>
#include <vector>

class HostEventReceiver;
class QComboBox;
class QGroupBox;
class QIcon;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;
struct AppContext;

// "Preview": a page as a caller holding a set of keys sees it, in either view,
// from the records alone. A usable selection leads on to its page; Back goes up
// the path from TOP. An MDI child of the main window; there is one.
class frmPreview : public QWidget
{
    Q_OBJECT

public:
    explicit frmPreview(AppContext& context, QWidget* parent = nullptr);

    // Shows page (blank-filled or not) of view, as the caller's keys typed so far.
    void ShowPage(char view, const std::string& page);
    // Into the destination of the selection on the line, when the caller can use it.
    void TakeLine(int row);
    void GoBack();
    // "Access..." for the page shown.
    void ShowAccess();

    const preview::PagePreview& shown() const { return m_shown; }
    const std::vector<std::string>& path() const { return m_path; }
    preview::CallerKeys callerKeys() const;

    QGroupBox* fraView;
    QRadioButton* optClient;
    QRadioButton* optTerminal;
    QLabel* Label1;
    QComboBox* cmbKeys;
    QLabel* lblPath;
    QLabel* lblTitle;
    QLabel* lblFile;
    QListWidget* lstLines;
    QLabel* lblNotes;
    QPushButton* cmdBack;
    QPushButton* cmdAccess;
    QLabel* lblStatus;
    QPushButton* cmdClose;

    static constexpr const char* NoKeys = "(no keys)";
    static constexpr const char* AllKeys = "(all keys)";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    char view() const;
    // Reads the page and its selections; false when the host has no such page.
    bool load(const std::string& name);
    void render();
    void askKeys();
    void askPath();
    void keyChosen(int index);
    QIcon iconFor(const std::string& name);
    QIcon blankIcon() const;
    // Puts the icons of the lines drawn in render pass generation in, fetched as needed.
    void fillIcons(int generation);
    // Backspace goes up; in the terminal view a selection character takes its line.
    bool handleKey(QKeyEvent* event);

    AppContext& m_context;
    PageRecord m_page;
    std::array<SelectionRecord, 25> m_selections{};
    preview::PagePreview m_shown;
    std::vector<std::string> m_path; // from TOP (or an orphan's topmost page) to the page shown
    HostEventReceiver* cbkKeys = nullptr;
    HostEventReceiver* cbkPath = nullptr;
    std::vector<std::string> m_pendingPath;
    // The keys' text now and before its last change, so a key picked joins the others.
    QString m_keysNow;
    QString m_keysBefore;
    std::string m_systemName;
    std::map<std::string, QIcon> m_icons;
    int m_generation = 0;
};

// Opens the preview window, or brings it forward, on page of view.
void ShowPreviewWindow(AppContext& context, char view, const std::string& page);
