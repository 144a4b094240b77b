/*
 * Runs the file dialog from preparation to result, with the request in context.state.FileDialog as
 * both input and output. With a key, the start directory is first asked of the host, and after an
 * accepted choice the chosen one is sent back under the same key. When the host cannot keep that
 * directory, its nearest ancestor that can be kept is sent instead and the user is told.
 */
#include "dialogs/FileDialog.h"

#include "dialogs/GMsgBox.h"
#include "dialogs/fdlgupld.h"
#include "host/Exchange.h"
#include "host/HostText.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QSet>

using namespace filedialog;

namespace {

// Upload leaves the switch, so a value outside the enum gets that caption as well.
QString captionOf(FileDialogMode mode)
{
    switch (mode) {
    case FileDialogMode::Open:
        return QStringLiteral("Open");
    case FileDialogMode::SaveAs:
        return QStringLiteral("Save As");
    case FileDialogMode::DownloadAs:
        return QStringLiteral("Download As");
    case FileDialogMode::Upload:
        break;
    }
    return QStringLiteral("Upload");
}

bool printable(const std::string& text)
{
    for (const char ch : text) {
        // Where char is signed, 0xE9 would be negative and fail the test against 0x20. As unsigned
        // it passes, while 0x80 to 0x9F are refused as control codes.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0))
            return false;
    }
    return true;
}

bool rememberable(const QString& directory)
{
    const auto bytes = toHost(directory);
    return bytes && bytes->size() <= MaxRememberedDirectory && printable(*bytes);
}

QString withSlash(const QString& directory)
{
    return directory.endsWith(QLatin1Char('/')) ? directory : directory + QLatin1Char('/');
}

// The nearest directory at or above directory that the host can keep; the root at worst.
QString rememberableAncestor(const QString& directory)
{
    QDir dir(directory);
    // The slash is tested too because it is stored too: a path of 260 characters would need 261.
    // cdUp climbs inside the condition and returns false at the root, which ends the loop even if
    // nothing fits.
    while (!rememberable(withSlash(dir.absolutePath())) && dir.cdUp()) {
    }
    return withSlash(dir.absolutePath());
}

// The directories the user was told the host cannot keep: each is told once.
QSet<QString>& toldAbout()
{
    static QSet<QString> told;
    return told;
}

void remember(AppContext& context, const std::string& key, const QString& directory, const QString& title)
{
    const std::string command = RememberCommand + key;
    QString stored = directory;
    if (!rememberable(directory))
        stored = rememberableAncestor(directory);
    const std::string reply = SendRecord(context.host, command, *toHost(stored), -1);
    const bool kept = reply == "Stored";
    if (stored == directory && kept)
        return;
    // The host has already been sent the directory by now; only the message is held back.
    if (toldAbout().contains(directory))
        return;
    toldAbout().insert(directory);
    if (kept) {
        GMsgBox(QStringLiteral("The host cannot remember the directory\r\n") + directory +
                    QStringLiteral("\r\n\r\nIt keeps up to %1 printable characters. This dialog will next start "
                                   "in\r\n")
                        .arg(MaxRememberedDirectory) +
                    stored,
                MB_ICONINFORMATION, title);
    } else {
        GMsgBox(QStringLiteral("The host did not remember the directory") + QStringLiteral("\r\n") + stored +
                    QStringLiteral("\r\n\r\n") + fromHost(reply),
                MB_ICONEXCLAMATION, title);
    }
}

} // namespace

void ShowFileDialog(AppContext& context, const std::string& key, QWidget* parent)
{
    ShowFileDialog(context, key, FileDialogMode::Upload, parent);
}

void ShowFileDialog(AppContext& context, const std::string& key, FileDialogMode mode, QWidget* parent)
{
    FileDialogRequest& request = context.state.FileDialog;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (!key.empty()) {
        const std::string remembered = RequestText(context.host, RememberCommand + key);
        // Without one, the root of the current directory's file system.
        request.InitDir = !remembered.empty() ? remembered : toHost(QDir(QDir::currentPath()).rootPath()).value_or("/");
    }

    // The parent may be destroyed during exec and take the dialog with it. The guarded pointer
    // then turns null, and the function returns without touching request.
    QPointer<fdlgupld> dialog = new fdlgupld(context, captionOf(mode), parent ? parent : QApplication::activeWindow());
    const bool prepared = dialog->prepare();
    QApplication::restoreOverrideCursor();
    if (!prepared) {
        delete dialog;
        context.host.rterr(InvalidNameError, "Invalid file name!");
        return;
    }
    dialog->exec();
    if (!dialog)
        return;
    // These are copied out before the delete, because remember can still show a box under the
    // dialog's title.
    const bool cancelled = dialog->cancelled();
    const QString directory = dialog->chosenDirectory();
    const QString title = dialog->windowTitle();
    delete dialog;

    if (cancelled) {
        if (request.CancelError)
            context.host.rterr(CancelledError, "Cancel was selected.");
        return;
    }
    if (!key.empty() && !request.FileName.empty() && !directory.isEmpty())
        remember(context, key, directory, title);
}
