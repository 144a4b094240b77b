/*
 * Builds gallery pictures of the message box, input box, about window and help viewer. Each
 * GALLERY_PICTURE body is registered under its name during static initialization and hands back a
 * window the caller then owns. The message box pictures share one helper and differ only in text
 * and flags. No picture here puts anything in the scene, so each window must manage without a host
 * or program state.
 */
#include "Gallery.h"

#include <QCoreApplication>
#include <QDir>

#include "dialogs/GInputBox.h"
#include "dialogs/HelpViewer.h"
#include "dialogs/frmAbout.h"
#include "dialogs/ginpbx.h"
#include "dialogs/gmsgbx.h"

namespace {

// The flags are a sum of independent parts: the small number picks the buttons and the multiple of
// 16 the icon, so 1 + 32 gives OK and Cancel with a question mark.
std::unique_ptr<QWidget> messageBox(QString text, int flags)
{
    auto box = std::make_unique<gmsgbx>();
    box->prepare(text, flags, QStringLiteral("Treewright"));
    return box;
}

QString longText()
{
    QString text = QStringLiteral("Unable to save changes: ");
    // The opening has 24 characters and each pass adds 76, so 26 passes end at exactly 2000.
    while (text.size() < 2000)
        text += QStringLiteral("the host could not apply the change because another session holds the page. ");
    return text;
}

} // namespace

GALLERY_PICTURE(gmsgbx_ok_information)
{
    return messageBox(QStringLiteral("Created page ok."), 0 + 64);
}
GALLERY_PICTURE(gmsgbx_okcancel_question)
{
    return messageBox(QStringLiteral("Upload the icon file?"), 1 + 32);
}
GALLERY_PICTURE(gmsgbx_abortretryignore_stop)
{
    return messageBox(QStringLiteral("The icon cache cannot be written."), 2 + 16 + 512);
}
GALLERY_PICTURE(gmsgbx_yesnocancel_question)
{
    return messageBox(QStringLiteral("Save the changes to CHAT?"), 3 + 32);
}
GALLERY_PICTURE(gmsgbx_yesno_exclamation)
{
    return messageBox(QStringLiteral("Are you sure you want to delete the page FORUMS?"), 4 + 48 + 256);
}
GALLERY_PICTURE(gmsgbx_retrycancel_stop)
{
    return messageBox(QStringLiteral("Connection down."), 5 + 16);
}
GALLERY_PICTURE(gmsgbx_ok_plain)
{
    return messageBox(QStringLiteral("Done."), 0);
}
GALLERY_PICTURE(gmsgbx_long_wrapped)
{
    return messageBox(longText(), 48);
}
GALLERY_PICTURE(gmsgbx_line_breaks)
{
    return messageBox(
        QStringLiteral("C:\\ICONS\\NEWICON.ICO\r\nThis file already exists.\r\n\r\nReplace existing file?"),
        4 + 48 + 256);
}
GALLERY_PICTURE(gmsgbx_no_spaces)
{
    // Sixty characters without a space leave word wrapping no place to break.
    return messageBox(QString(60, QLatin1Char('X')), 64);
}

GALLERY_PICTURE(ginpbx)
{
    auto box = std::make_unique<ginpbx>();
    box->prepare(QStringLiteral("Type the name of the new page. Names have at most 15 characters."),
                 QStringLiteral("New page"), QStringLiteral("FORUMS"), InputBoxCentred, 0);
    return box;
}

GALLERY_PICTURE(frmAbout)
{
    return std::make_unique<::frmAbout>();
}

GALLERY_PICTURE(HelpViewer)
{
    auto viewer = std::make_unique<::HelpViewer>();
    // Resolved against the executable's folder, so the current working directory has no effect.
    viewer->openFile(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("zorva000.hlp")));
    viewer->showContext(26);
    return viewer;
}

GALLERY_PICTURE(HelpViewer_search)
{
    auto viewer = std::make_unique<::HelpViewer>();
    viewer->openFile(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("zorva000.hlp")));
    viewer->showContext(1);
    viewer->showSearch(QStringLiteral("page"));
    return viewer;
}

GALLERY_PICTURE(HelpViewer_missing_file)
{
    auto viewer = std::make_unique<::HelpViewer>();
    viewer->openFile(QStringLiteral("/nonexistent/zorva000.hlp"));
    return viewer;
}
