#pragma once

#include "dialogs/HelpFile.h"

#include <QString>
#include <QVariant>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QTextBrowser;
class QUrl;

// Our help viewer over a help file of ours: a window with contents, search and
// the topic of a context number. command 1 (context), 5 (contents), 8 (popup)
// take the context number in data; 0x101 (key), 0x105 (partial key: opens the
// search) take a text.
void WinHelp(QWidget* window, const QString& helpFile, int command, const QVariant& data);

// The help window: the contents (or the topics a search finds) on the left, the
// topic on the right. WinHelp keeps one for the whole program and reuses it.
class HelpViewer : public QWidget
{
    Q_OBJECT
public:
    explicit HelpViewer(QWidget* parent = nullptr);

    // Reads the help file; on failure the window says so and lists nothing.
    bool openFile(const QString& path);
    QString filePath() const { return m_path; }
    const HelpFile* helpFile() const { return m_file ? &*m_file : nullptr; }

    // A help request: the topic is shown, and chosen in the contents list.
    void showContext(int context); // 0: the contents
    void showContents();
    void showSearch(const QString& text);                          // the search field focused, holding text
    int currentContext() const { return m_current; }               // 0 when no topic is shown
    void setContentsContext(int context) { m_contents = context; } // 0: the first topic

    QLineEdit* txtSearch;
    QListWidget* lstContents;
    QTextBrowser* txtTopic;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fillList(const QString& filter);
    void openContext(int context); // a choice in the list or a link: the search stays
    void showRequested(const HelpTopic& topic);
    void showMissing(int context);
    QListWidgetItem* rowOf(int context) const;
    void showTopic(const HelpTopic& topic);
    void showNotice(const QString& title, const QString& text);
    void followLink(const QUrl& url);

    std::optional<HelpFile> m_file;
    QString m_path;
    int m_current = 0;
    int m_contents = 0;
};
