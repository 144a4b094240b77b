/*
 * Builds the program's dialogs in fixed states so the gallery can render each one. Every
 * GALLERY_PICTURE body is a factory that returns a finished widget and gives its ownership to the
 * caller. The message box pictures go through one helper and differ only in text and flags, while
 * the input box, about and help pictures build their windows directly. The scene goes unused here,
 * because these dialogs are created without a host or program state.
 */
#include "Gallery.h"

#include <QCoreApplication>
#include <QDir>

#include "dialogs/GInputBox.h"
#include "dialogs/HelpViewer.h"
#include "dialogs/MsgBoxFlags.h"
#include "dialogs/frmAbout.h"
#include "dialogs/ginpbx.h"
#include "dialogs/gmsgbx.h"

namespace {

std::unique_ptr<QWidget> messageBox(QString text, int flags)
{
    auto box = std::make_unique<gmsgbx>();
    box->prepare(text, flags, QStringLiteral("Treewright"));
    return box;
}

QString longText()
{
    QString text = QStringLiteral("Unable to save changes: ");
    // The length is tested before each append. The opening has 24 characters and each sentence 76,
    // so 26 rounds reach 24 + 1976 = 2000 and the loop stops there.
    while (text.size() < 2000)
        text += QStringLiteral("the host could not apply the change because another session holds the page. ");
    return text;
}

} // namespace

GALLERY_PICTURE(gmsgbx_ok_information)
{
    return messageBox(QStringLiteral("Created page ok."), MB_OK | MB_ICONINFORMATION);
}
GALLERY_PICTURE(gmsgbx_okcancel_question)
{
    return messageBox(QStringLiteral("Upload the icon file?"), MB_OKCANCEL | MB_ICONQUESTION);
}
GALLERY_PICTURE(gmsgbx_abortretryignore_stop)
{
    return messageBox(QStringLiteral("The icon cache cannot be written."),
                      MB_ABORTRETRYIGNORE | MB_ICONSTOP | MB_DEFBUTTON3);
}
GALLERY_PICTURE(gmsgbx_yesnocancel_question)
{
    return messageBox(QStringLiteral("Save the changes to CHAT?"), MB_YESNOCANCEL | MB_ICONQUESTION);
}
GALLERY_PICTURE(gmsgbx_yesno_exclamation)
{
    return messageBox(QStringLiteral("Are you sure you want to delete the page FORUMS?"),
                      MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2);
}
GALLERY_PICTURE(gmsgbx_retrycancel_stop)
{
    return messageBox(QStringLiteral("Connection down."), MB_RETRYCANCEL | MB_ICONSTOP);
}
GALLERY_PICTURE(gmsgbx_ok_plain)
{
    return messageBox(QStringLiteral("Done."), MB_OK);
}
GALLERY_PICTURE(gmsgbx_long_wrapped)
{
    return messageBox(longText(), MB_ICONEXCLAMATION);
}
GALLERY_PICTURE(gmsgbx_line_breaks)
{
    return messageBox(
        QStringLiteral("C:\\ICONS\\NEWICON.ICO\r\nThis file already exists.\r\n\r\nReplace existing file?"),
        MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2);
}
GALLERY_PICTURE(gmsgbx_no_spaces)
{
    // Sixty letters without a space leave word wrapping no place to break the line.
    return messageBox(QString(60, QLatin1Char('X')), MB_ICONINFORMATION);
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
    // The help file is looked up beside the executable, not in the current directory, which other
    // gallery scenes change.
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
    // An absolute path into a missing folder fails whatever the current directory is.
    viewer->openFile(QStringLiteral("/nonexistent/zorva000.hlp"));
    return viewer;
}
