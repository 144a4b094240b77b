/*
 * Shows help topics beside a searchable contents list. Requests from outside go through
 * showContext or showContents and may clear the search to make the topic's row visible, while list
 * choices and links go through openContext and leave the search alone. Both ways end in showTopic
 * or showMissing, which keep m_current, the text and the highlighted row in step. Code that moves
 * the row blocks the list's signals, so that only a user's choice, or Return in the search field,
 * opens a topic through the list.
 */
#include "dialogs/HelpViewer.h"

#include "dialogs/ProgramIcon.h"
#include "ui/WindowUtil.h"

#include <QDir>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Focus alone chooses nothing. A list without a current row makes its first row
// current when it gains the focus, and the viewer would show that topic in place
// of the one a request (or a notice) put there.
class ContentsList : public QListWidget
{
public:
    using QListWidget::QListWidget;

protected:
    void focusInEvent(QFocusEvent* event) override
    {
        // The current row has to be read before the base class handles the focus, since that call
        // may set one. The blocker covers both the setting and the clearing, so the viewer hears
        // of neither.
        const bool chosen = currentItem() != nullptr;
        const QSignalBlocker quiet(this);
        QListWidget::focusInEvent(event);
        if (!chosen)
            selectionModel()->clearCurrentIndex();
    }
};

} // namespace

HelpViewer::HelpViewer(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("HelpViewer"));
    setWindowTitle(QStringLiteral("Treewright Help"));
    setWindowIcon(TreewrightIcon());
    CenterOnScreen(this, QSize(720, 480)); // placed by us, so never partly off the screen

    auto* searchLabel = new QLabel(QStringLiteral("&Search:"), this);
    txtSearch = new QLineEdit(this);
    txtSearch->setObjectName(QStringLiteral("txtSearch"));
    txtSearch->setPlaceholderText(QStringLiteral("Type a word"));
    txtSearch->setClearButtonEnabled(true);
    searchLabel->setBuddy(txtSearch);

    lstContents = new ContentsList(this);
    lstContents->setObjectName(QStringLiteral("lstContents"));

    txtTopic = new QTextBrowser(this);
    txtTopic->setObjectName(QStringLiteral("txtTopic"));
    // The browser would otherwise try to load a clicked link itself; this way followLink alone
    // decides what happens.
    txtTopic->setOpenLinks(false);

    auto* side = new QVBoxLayout;
    side->addWidget(searchLabel);
    side->addWidget(txtSearch);
    side->addWidget(lstContents, 1);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(side, 0);
    layout->addWidget(txtTopic, 1);
    lstContents->setFixedWidth(230);

    connect(txtSearch, &QLineEdit::textChanged, this, &HelpViewer::fillList);
    connect(txtSearch, &QLineEdit::returnPressed, this, [this] {
        if (lstContents->count() > 0)
            lstContents->setCurrentRow(0);
    });
    connect(lstContents, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (item)
            openContext(item->data(Qt::UserRole).toInt());
    });
    connect(txtTopic, &QTextBrowser::anchorClicked, this, &HelpViewer::followLink);
}

void HelpViewer::keyPressEvent(QKeyEvent* event)
{
    // Esc closes the window, as it closes the program's dialogs.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool HelpViewer::openFile(const QString& path)
{
    m_path = path;
    // Context numbers belong to one file, so the old one is dropped before fillList, which would
    // otherwise highlight a topic of the new file that merely has the same number.
    m_current = 0;
    QString error;
    m_file = HelpFile::load(path, &error);
    fillList(txtSearch->text());
    if (!m_file) {
        showNotice(QStringLiteral("Help is not available"),
                   QStringLiteral("The help file %1 cannot be read: %2.").arg(QDir::toNativeSeparators(path), error));
        return false;
    }
    return true;
}

void HelpViewer::fillList(const QString& filter)
{
    // Refilling must not look like a choice: without the blocker, clearing the list and restoring
    // the current row would reopen topics while the user types. If the filter hides the shown
    // topic, no row is current, but its text stays on the right.
    const QSignalBlocker quiet(lstContents);
    lstContents->clear();
    if (!m_file)
        return;
    for (const HelpTopic* topic : m_file->search(filter)) {
        auto* item = new QListWidgetItem(topic->title, lstContents);
        item->setData(Qt::UserRole, topic->context);
        if (topic->context == m_current)
            lstContents->setCurrentItem(item);
    }
}

void HelpViewer::showContext(int context)
{
    if (!m_file) {
        m_current = 0;
        return; // the notice about the file stays
    }
    if (context == 0) {
        showContents(); // a window without a context of its own
        return;
    }
    if (const HelpTopic* topic = m_file->topic(context))
        showRequested(*topic);
    else
        showMissing(context);
}

void HelpViewer::showContents()
{
    if (!m_file) {
        m_current = 0;
        return;
    }
    // A contents number the file does not have falls back to the first topic, just as 0 does.
    const HelpTopic* own = m_contents != 0 ? m_file->topic(m_contents) : nullptr;
    showRequested(own ? *own : m_file->topics().front());
}

void HelpViewer::openContext(int context)
{
    if (!m_file)
        return;
    if (const HelpTopic* topic = m_file->topic(context))
        showTopic(*topic);
    else
        showMissing(context);
}

void HelpViewer::showRequested(const HelpTopic& topic)
{
    // The contents list the topic too: a search that hides it was for an earlier question.
    if (!rowOf(topic.context))
        txtSearch->clear();
    showTopic(topic);
}

void HelpViewer::showMissing(int context)
{
    // With m_current at 0, a later refill highlights no row beside the notice.
    m_current = 0;
    const QSignalBlocker quiet(lstContents);
    lstContents->setCurrentItem(nullptr);
    showNotice(
        QStringLiteral("No help for this item"),
        QStringLiteral("The help file has no topic for context number %1. Choose a topic from the list.").arg(context));
}

QListWidgetItem* HelpViewer::rowOf(int context) const
{
    for (int row = 0; row < lstContents->count(); ++row) {
        if (lstContents->item(row)->data(Qt::UserRole).toInt() == context)
            return lstContents->item(row);
    }
    return nullptr;
}

void HelpViewer::showSearch(const QString& text)
{
    // Changed text filters the list through textChanged. Unchanged text sends no signal, but the
    // list already matches it. Selecting it all lets the next key typed replace it.
    txtSearch->setText(text);
    txtSearch->selectAll();
    txtSearch->setFocus();
}

void HelpViewer::showTopic(const HelpTopic& topic)
{
    m_current = topic.context;
    txtTopic->setMarkdown(QStringLiteral("# ") + topic.title + QStringLiteral("\n\n") + topic.body);
    const QSignalBlocker quiet(lstContents);
    // A link can lead to a topic the search hides. rowOf then returns null, which clears the
    // current row instead of leaving the previous topic marked.
    lstContents->setCurrentItem(rowOf(topic.context));
}

void HelpViewer::showNotice(const QString& title, const QString& text)
{
    txtTopic->setMarkdown(QStringLiteral("# ") + title + QStringLiteral("\n\n") + text);
}

void HelpViewer::followLink(const QUrl& url)
{
    // Only links between topics; nothing in a help file opens anything else.
    if (url.scheme() == QLatin1String("topic")) {
        bool isNumber = false;
        // For topic:12 the path is "12", which opens context 12; topic:abc is not a number and is
        // ignored.
        const int context = url.path().toInt(&isNumber);
        if (isNumber)
            openContext(context);
    }
}
