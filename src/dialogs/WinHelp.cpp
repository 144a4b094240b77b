#include "dialogs/HelpViewer.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QWindow>

// Apart from the viewer, so that a test program can put a WinHelp of its own in
// this one's place.

namespace {

constexpr int HelpContext = 1;
constexpr int HelpQuit = 2;
constexpr int HelpContents = 3;
constexpr int HelpSetContents = 5;
constexpr int HelpContextPopup = 8;
constexpr int HelpKey = 0x101;
constexpr int HelpPartialKey = 0x105;

// A relative name lies beside the program. Names keep the letter case the
// program's file name gave them, so a file that differs only in case is found too.
QString resolveHelpFile(const QString& name)
{
    const QFileInfo given(name);
    const QDir dir = given.isAbsolute() ? given.absoluteDir() : QDir(QCoreApplication::applicationDirPath());
    const QString path = dir.filePath(given.fileName());
    if (QFileInfo::exists(path))
        return path;
    for (const QString& entry : dir.entryList(QDir::Files)) {
        if (entry.compare(given.fileName(), Qt::CaseInsensitive) == 0)
            return dir.filePath(entry);
    }
    return path;
}

QPointer<HelpViewer>& programViewer()
{
    static QPointer<HelpViewer> viewer;
    return viewer;
}

int contentsContext = 0; // set by HELP_SETCONTENTS; 0 = the first topic

} // namespace

void WinHelp(QWidget* window, const QString& helpFile, int command, const QVariant& data)
{
    Q_UNUSED(window);
    QPointer<HelpViewer>& viewer = programViewer();
    if (command == HelpQuit) {
        delete viewer;
        return;
    }
    if (command == HelpSetContents) {
        contentsContext = data.toInt();
        if (viewer)
            viewer->setContentsContext(contentsContext);
        return;
    }
    // A closed viewer is about to be deleted: a request right after the close
    // gets a new one rather than that one.
    if (viewer && viewer->isHidden())
        viewer = nullptr;
    if (!viewer) {
        viewer = new HelpViewer;
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, viewer, &QObject::deleteLater);
        viewer->setContentsContext(contentsContext);
    }
    const QString path = resolveHelpFile(helpFile);
    // A file that could not be read is tried again: it may have been put back.
    if (path != viewer->filePath() || !viewer->helpFile())
        viewer->openFile(path);

    switch (command) {
    case HelpContext:
    case HelpContextPopup:
        viewer->showContext(data.toInt());
        break;
    case HelpContents:
        viewer->showContents();
        break;
    case HelpKey: {
        // One topic with that keyword opens at once; otherwise the search shows the choice.
        const QString key = data.toString();
        viewer->showSearch(key);
        if (const HelpFile* file = viewer->helpFile(); file && file->exact(key).size() == 1)
            viewer->showContext(file->exact(key).front()->context);
        break;
    }
    case HelpPartialKey:
        viewer->showSearch(data.toString());
        break;
    default:
        viewer->showContents();
        break;
    }
    // A modal dialog blocks every window but its own: the help it asked for is made
    // one of them, so that it can be read, scrolled and searched.
    viewer->winId();
    QWidget* modal = QApplication::activeModalWidget();
    viewer->windowHandle()->setTransientParent(modal && modal != viewer ? modal->windowHandle() : nullptr);
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
}
