// The file dialog's name classes and the checks that OK makes on a typed name.
#include "dialogs/fdlgupld.h"

#include "dialogs/FileDialog.h"
#include "dialogs/FilePathParts.h"
#include "dialogs/GMsgBox.h"
#include "host/HostText.h"
#include "ui/ProgramState.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>

#include <climits>

using namespace filedialog;

namespace {

const QString CrLf = QStringLiteral("\r\n");

// A name as this platform's file system takes it: no NUL, no part longer than
// the system allows, and wildcards only in the last part. The short names of
// the host's own files (8 + 3) would refuse nearly every directory here, such
// as a home directory's "Documents".
bool isValidLocalName(const QString& name)
{
    if (name.contains(QChar(u'\0')))
        return false;
    const QStringList parts = name.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (QFile::encodeName(parts[i]).size() > NAME_MAX)
            return false;
        if (i + 1 < parts.size() && hasWildcard(parts[i]))
            return false;
    }
    return QFile::encodeName(name).size() < PATH_MAX;
}

} // namespace

std::optional<QString> fdlgupld::absoluteName(QString name) const
{
    // No file system here has drive letters, so a drive named so does not exist.
    if (name.size() >= 2 && name[1] == QLatin1Char(':') && name[0].isLetter() && name[0].unicode() < 0x80)
        return std::nullopt;
    if (name == QStringLiteral("/"))
        return name;
    if (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    return QDir::cleanPath(QDir(m_directory).absoluteFilePath(name));
}

fdlgupld::Classified fdlgupld::classify(const QString& name, bool checkSyntax) const
{
    if (name.isEmpty())
        return {4, {}};
    if (checkSyntax && !(m_flags & NoValidate)) {
        if (!isValidLocalName(name))
            return {0, {}};
    }
    const auto absolute = absoluteName(name);
    if (!absolute)
        return {1, {}};
    const QFileInfo info(*absolute);
    if (hasWildcard(info.fileName()))
        return {QFileInfo(info.path()).isDir() ? 2 : 3, *absolute};
    if (!info.exists()) {
        if (QFileInfo(info.path()).isDir() && !name.endsWith(QLatin1Char('/')))
            return {5, *absolute};
        return {4, *absolute};
    }
    if (info.isDir())
        return {6, *absolute};
    // The owner's write bit, as the read-only attribute: a user who may write
    // anyway (the superuser) still sees the file as read-only.
    if (!(info.permissions() & QFileDevice::WriteOwner))
        return {7, *absolute};
    return {8, *absolute};
}

void fdlgupld::message(const QString& text)
{
    GMsgBox(text, MB_ICONEXCLAMATION, windowTitle());
}

int fdlgupld::question(const QString& text, std::int16_t flags)
{
    return GMsgBox(text, flags, windowTitle());
}

void fdlgupld::refuse()
{
    filename->selectAll();
    filename->setFocus();
}

bool fdlgupld::carried(const QString& name, const QString& shown)
{
    if (firstNonHostChar(name) < 0)
        return true;
    message(shown.toUpper() + CrLf + QStringLiteral("This name holds characters that the host cannot carry.") + CrLf +
            CrLf + QStringLiteral("Rename the file or use a different filename."));
    return false;
}

fdlgupld::Outcome fdlgupld::check(const QString& name)
{
    const Classified c = classify(name);
    const QString upper = name.toUpper() + CrLf;
    const bool openMode = m_tag == QStringLiteral("O") || m_tag == QStringLiteral("U");
    switch (c.fileClass) {
    case 0:
        message(upper + QStringLiteral("This filename is not valid."));
        return Outcome::Refuse;
    case 1:
        message(QStringLiteral("Drive ") + name.left(2).toUpper() + QStringLiteral(" does not exist.") + CrLf + CrLf +
                QStringLiteral("Please verify that the correct drive is given."));
        return Outcome::Refuse;
    case 2:
    case 3:
        if (navigate(directoryPart(c.absolute), filePart(c.absolute)))
            return Outcome::Navigated;
        [[fallthrough]];
    case 4:
        if (c.fileClass == 4 && !(m_flags & PathMustExist))
            return Outcome::Accept;
        message(upper + QStringLiteral("Path does not exist.") + CrLf + CrLf +
                QStringLiteral("Please verify that the correct path is given."));
        return Outcome::Refuse;
    case 5:
        if (!openMode || !(m_flags & FileMustExist))
            return Outcome::Accept;
        if (m_flags & CreatePrompt) {
            return question(upper + QStringLiteral("This file does not exist.") + CrLf + CrLf +
                                QStringLiteral("Create the file?"),
                            MB_YESNO | MB_ICONQUESTION) == IDYES
                       ? Outcome::Accept
                       : Outcome::Refuse;
        }
        message(upper + QStringLiteral("Cannot find this file.") + CrLf + CrLf +
                QStringLiteral("Please verify that the correct path and filename are given."));
        return Outcome::Refuse;
    case 6:
        if (navigate(c.absolute, QStringLiteral("*.*")))
            return Outcome::Navigated;
        message(upper + QStringLiteral("Cannot access this file.") + CrLf + CrLf +
                QStringLiteral("Please verify security priviledges on the network drive."));
        return Outcome::Refuse;
    default:
        if (c.fileClass == 7 && (m_flags & NoReadOnly)) {
            message(upper + QStringLiteral("This file exists and is read-only.") + CrLf + CrLf +
                    QStringLiteral("Use a different filename."));
            return Outcome::Refuse;
        }
        if (openMode || !(m_flags & OverwritePrompt))
            return Outcome::Accept;
        return question(upper + QStringLiteral("This file already exists.") + CrLf + CrLf +
                            QStringLiteral("Replace existing file?"),
                        MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) == IDYES
                   ? Outcome::Accept
                   : Outcome::Refuse;
    }
}

void fdlgupld::ok()
{
    QString name = filename->text();
    while (name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    if (name.isEmpty())
        return;
    if (!carried(name, name))
        return refuse();

    // A new name without an extension takes that of the selected type.
    if (!filePart(name).contains(QLatin1Char('.')) && !(m_flags & NoTypeList) && classify(name).fileClass == 5) {
        const int index = filtdescs->currentIndex();
        const QString first = index >= 0 && index < m_patterns.size()
                                  ? m_patterns[index].section(QLatin1Char(';'), 0, 0).trimmed()
                                  : QString();
        const qsizetype dot = first.indexOf(QLatin1Char('.'));
        const QString extension = dot >= 0 ? first.mid(dot + 1) : QString();
        if (!hasWildcard(extension) && extension.size() >= 1 && extension.size() <= 3)
            name += QLatin1Char('.') + extension;
    }

    FileDialogRequest& r = request();
    QString chosen;
    QString title;
    QString directory;
    if (m_flags & NoValidate) {
        chosen = name;
        title = filePart(name);
        directory = withSlash(directoryPart(absoluteName(name).value_or(m_directory + QStringLiteral("/."))));
    } else {
        const QStringList names = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const bool several = (m_flags & AllowMultiSelect) && names.size() > 1;
        for (const QString& one : several ? names : QStringList{name}) {
            const Outcome outcome = check(one);
            if (outcome == Outcome::Refuse)
                return refuse();
            if (outcome == Outcome::Navigated) {
                // The pattern now shown is replaced by whatever the user types next.
                filename->selectAll();
                filename->setFocus();
                return;
            }
        }
        if (several) {
            chosen = m_directory + QLatin1Char(' ') + names.join(QLatin1Char(' '));
            directory = withSlash(m_directory);
        } else {
            const QString absolute = classify(name).absolute;
            chosen = absolute;
            title = filePart(absolute);
            directory = withSlash(directoryPart(absolute));
        }
    }
    const auto chosenBytes = toHost(chosen);
    if (!chosenBytes) {
        carried(chosen, chosen);
        return refuse();
    }
    r.FileName = *chosenBytes;
    r.FileTitle = toHost(title).value_or(std::string());
    m_chosenDirectory = directory;
    accept();
}
