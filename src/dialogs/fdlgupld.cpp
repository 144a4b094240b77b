#include "dialogs/fdlgupld.h"

#include "dialogs/FileDialog.h"
#include "dialogs/GMsgBox.h"
#include "dialogs/ShowHelp.h"
#include "host/HostText.h"
#include "ui/AppContext.h"
#include "ui/DesignFont.h"
#include "ui/HostTextValidator.h"
#include "ui/ProgramState.h"
#include "ui/SystemMenu.h"
#include "ui/Twips.h"
#include "ui/WindowUtil.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>

#include <climits>

using namespace filedialog;

namespace {

const QString CrLf = QStringLiteral("\r\n");

QLabel* label(QWidget* parent, const char* name, const QString& text, double left, double top, double width)
{
    auto* l = named(new QLabel(text, parent), name);
    l->setAttribute(Qt::WA_TranslucentBackground);
    twips::place(l, left, top, width, 225);
    return l;
}

// A drop-down list keeps the height its style needs.
void placeComboBox(QComboBox* box, double left, double top, double width)
{
    box->setGeometry(twips::toPixels(left), twips::toPixels(top), twips::toPixels(width), box->sizeHint().height());
}

bool hasWildcard(const QString& name)
{
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

QString filePart(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The directory of an absolute path, without a final "/" unless it is a root.
QString directoryPart(const QString& path)
{
    return QFileInfo(path).path();
}

QString withSlash(const QString& directory)
{
    return directory.endsWith(QLatin1Char('/')) ? directory : directory + QLatin1Char('/');
}

// The root of the file system that holds path: the longest of QDir::drives()
// it starts with.
QString driveOf(const QString& path)
{
    QString best = QDir::rootPath();
    for (const QFileInfo& drive : QDir::drives()) {
        const QString root = withSlash(drive.absoluteFilePath());
        if (path.startsWith(root) && root.size() > best.size())
            best = root;
    }
    return best;
}

// "*.*" means every file, also one without a dot.
QStringList nameFilters(const QString& pattern)
{
    QStringList filters;
    for (QString p : pattern.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        p = p.trimmed();
        if (p == QStringLiteral("*.*"))
            p = QStringLiteral("*");
        if (!p.isEmpty())
            filters << p;
    }
    if (filters.isEmpty())
        filters << QStringLiteral("*");
    return filters;
}

} // namespace

fdlgupld::fdlgupld(AppContext& context, const QString& caption, QWidget* parent)
    : QDialog(parent, FixedDialogFlags() | Qt::MSWindowsFixedSizeDialogHint), m_context(context)
{
    setObjectName(QStringLiteral("fdlgupld"));
    setWindowTitle(caption);
    setFont(designFont(8.25));
    setFormGrey(this);
    setFixedSize(twips::toPixels(6960), twips::toPixels(3330));

    fraFile = named(new QFrame(this), "fraFile");
    fraFile->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    twips::place(fraFile, 75, 0, 2640, 3240);
    lblFileName = label(fraFile, "lblFileName", QStringLiteral("File &Name:"), 120, 135, 2400);
    filename = named(new QLineEdit(fraFile), "filename");
    filename->setValidator(new HostTextValidator(filename));
    twips::place(filename, 120, 375, 2400, 300);
    lblFileName->setBuddy(filename);
    filelist = named(new QListWidget(fraFile), "filelist");
    filelistm = named(new QListWidget(fraFile), "filelistm");
    filelistm->setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (QListWidget* list : {filelist, filelistm}) {
        twips::place(list, 120, 750, 2400, 1590);
        list->setUniformItemSizes(true);
        list->hide();
        connect(list, &QListWidget::itemSelectionChanged, this, &fdlgupld::copySelection);
        connect(list, &QListWidget::itemDoubleClicked, this, &fdlgupld::ok);
    }
    lblFileType = label(fraFile, "lblFileType", QStringLiteral("List Files of &Type:"), 120, 2610, 2400);
    filtdescs = named(new QComboBox(fraFile), "filtdescs");
    placeComboBox(filtdescs, 120, 2850, 2400);
    lblFileType->setBuddy(filtdescs);
    connect(filtdescs, &QComboBox::activated, this, &fdlgupld::chooseType);

    fraDirectory = named(new QFrame(this), "fraDirectory");
    fraDirectory->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    twips::place(fraDirectory, 2850, 0, 2790, 3240);
    lblDirectories = label(fraDirectory, "lblDirectories", QStringLiteral("&Directories:"), 180, 135, 2445);
    curdirec = label(fraDirectory, "curdirec", QString(), 180, 375, 2445);
    curdirec->setTextFormat(Qt::PlainText);
    twips::place(curdirec, 180, 375, 2445, 300);
    direclist = named(new QTreeWidget(fraDirectory), "direclist");
    direclist->setHeaderHidden(true);
    direclist->setRootIsDecorated(false);
    direclist->setItemsExpandable(false);
    direclist->setIndentation(twips::toPixels(150));
    direclist->setUniformRowHeights(true);
    // Every level is always open: the indentation shows the path, no branch marks.
    direclist->setStyleSheet(QStringLiteral("QTreeView::branch { image: none; border-image: none; }"));
    direclist->header()->setStretchLastSection(false);
    direclist->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    twips::place(direclist, 180, 750, 2445, 1830);
    lblDirectories->setBuddy(direclist);
    // A double-click (or Enter) opens a directory, as a click only selects it.
    connect(direclist, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        if (item && !changeDirectory(item->data(0, Qt::UserRole).toString()))
            fillDirectories();
    });
    lblDrives = label(fraDirectory, "lblDrives", QStringLiteral("Dri&ves:"), 180, 2610, 2445);
    drivelist = named(new QComboBox(fraDirectory), "drivelist");
    placeComboBox(drivelist, 180, 2850, 2445);
    lblDrives->setBuddy(drivelist);
    for (const QFileInfo& drive : QDir::drives())
        drivelist->addItem(drive.absoluteFilePath(), withSlash(drive.absoluteFilePath()));
    connect(drivelist, &QComboBox::activated, this, &fdlgupld::changeDrive);

    cmdOk = named(new QPushButton(QStringLiteral("OK"), this), "cmdOk");
    twips::place(cmdOk, 5700, 75, 1200, 345);
    cmdOk->setDefault(true);
    cmdOk->setAutoDefault(true);
    cmdCancel = named(new QPushButton(QStringLiteral("Cancel"), this), "cmdCancel");
    twips::place(cmdCancel, 5700, 480, 1200, 345);
    cmdHelp = named(new QPushButton(QStringLiteral("Help"), this), "cmdHelp");
    twips::place(cmdHelp, 5700, 1005, 1200, 345);
    cmdHelp->hide();
    for (QPushButton* button : {cmdCancel, cmdHelp})
        button->setAutoDefault(false);
    connect(cmdOk, &QPushButton::clicked, this, &fdlgupld::ok);
    connect(cmdCancel, &QPushButton::clicked, this, &fdlgupld::reject);
    connect(cmdHelp, &QPushButton::clicked, this, [this] { ShowHelp(m_context.state, cmdHelp, help::Context); });

    setTabOrder(filename, filelist);
    setTabOrder(filelist, filelistm);
    setTabOrder(filelistm, filtdescs);
    setTabOrder(filtdescs, direclist);
    setTabOrder(direclist, drivelist);
    setTabOrder(drivelist, cmdOk);
    setTabOrder(cmdOk, cmdCancel);
    setTabOrder(cmdCancel, cmdHelp);
}

FileDialogRequest& fdlgupld::request()
{
    return m_context.state.FileDialog;
}

QListWidget* fdlgupld::fileList() const
{
    return (m_flags & AllowMultiSelect) ? filelistm : filelist;
}

bool fdlgupld::prepare()
{
    FileDialogRequest& r = request();
    m_cancelled = false;
    const QString caption = windowTitle();
    m_tag = caption == QStringLiteral("Open")          ? QStringLiteral("O")
            : caption == QStringLiteral("Save As")     ? QStringLiteral("S")
            : caption == QStringLiteral("Upload")      ? QStringLiteral("U")
            : caption == QStringLiteral("Download As") ? QStringLiteral("D")
                                                       : QString();
    if (!r.DialogTitle.empty())
        setWindowTitle(fromHost(r.DialogTitle));

    m_flags = r.Flags;
    if (m_flags & CreatePrompt)
        m_flags |= FileMustExist;
    if (m_flags & FileMustExist)
        m_flags |= PathMustExist;
    const bool typeList = !(m_flags & NoTypeList);

    filtdescs->clear();
    m_patterns.clear();
    if (typeList && !r.Filter.empty()) {
        const QStringList parts = fromHost(r.Filter).split(QLatin1Char('|'));
        for (qsizetype i = 0; i < parts.size(); i += 2) {
            filtdescs->addItem(parts[i]);
            m_patterns << (i + 1 < parts.size() ? parts[i + 1] : QString());
        }
    }

    const QString& last = m_context.state.FileDialogDirectory;
    m_directory = last.isEmpty() ? QDir::currentPath() : last;
    QString name = fromHost(r.FileName);
    const QString lastPart = filePart(name);
    if (name.endsWith(QLatin1Char('.')) && lastPart != QStringLiteral(".") && lastPart != QStringLiteral(".."))
        name.chop(1);
    const Classified file = classify(name);
    if (file.fileClass == 0 || file.fileClass == 1)
        return false;
    // The directory comes from the host, which keeps what this dialog stored:
    // it is taken when it exists, whatever its names look like.
    const Classified init = classify(fromHost(r.InitDir), false);

    m_pattern = QStringLiteral("*.*");
    if (typeList && r.FilterIndex >= 0 && r.FilterIndex < m_patterns.size()) {
        m_pattern = m_patterns[r.FilterIndex];
        filtdescs->setCurrentIndex(r.FilterIndex);
    }

    filelist->setVisible(!(m_flags & AllowMultiSelect));
    filelistm->setVisible(m_flags & AllowMultiSelect);
    lblFileType->setVisible(typeList);
    filtdescs->setVisible(typeList);
    if (!typeList) {
        const double margin = ControlEdge(filtdescs, fraFile, place::Inside | place::HeightToBottom);
        PlaceControl(fileList(), fraFile, place::Inside | place::HeightToBottom, margin);
    }

    QString directory = m_directory;
    QString pattern = m_pattern;
    for (const Classified& c : {init, file}) {
        if (c.fileClass == 2) {
            directory = directoryPart(c.absolute);
            pattern = filePart(c.absolute);
        } else if (c.fileClass == 6) {
            directory = c.absolute;
        }
    }
    if (!navigate(directory, pattern))
        navigate(m_directory, pattern);
    if (!name.isEmpty() && file.fileClass != 2 && file.fileClass != 6)
        filename->setText(name);

    cmdHelp->setVisible(m_flags & ShowHelpButton);
    filename->setMaxLength(r.MaxFileSize > 0 ? r.MaxFileSize : 32767);
    TrimSystemMenu(this, 1);
    FitTitle(this);
    CenterWindow(this, nullptr);
    filename->selectAll();
    filename->setFocus();
    return true;
}

void fdlgupld::showEvent(QShowEvent* event)
{
    // The frame is known only once the window exists; centre again with it.
    QDialog::showEvent(event);
    CenterWindow(this, nullptr);
}

void fdlgupld::reject()
{
    m_cancelled = true;
    QDialog::reject();
}

namespace {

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

bool fdlgupld::navigate(const QString& dir, const QString& pattern)
{
    const QString previous = m_pattern;
    m_pattern = pattern;
    if (!changeDirectory(dir)) {
        m_pattern = previous;
        return false;
    }
    filename->setText(pattern);
    return true;
}

bool fdlgupld::changeDirectory(const QString& dir)
{
    const QDir target(dir);
    if (!target.exists() || !target.isReadable())
        return false;
    m_directory = QDir::cleanPath(target.absolutePath());
    m_drive = driveOf(withSlash(m_directory));
    drivelist->setCurrentIndex(std::max(0, drivelist->findData(m_drive)));
    fillDirectories();
    fillFiles();
    curdirec->setText(curdirec->fontMetrics().elidedText(m_directory, Qt::ElideMiddle, curdirec->width()));
    curdirec->setToolTip(m_directory);
    // The process's own folder never moves (the tree files and the icon cache lie
    // relative to it); the next dialog starts where this one was left.
    if (!(m_flags & NoChangeDir))
        m_context.state.FileDialogDirectory = m_directory;
    return true;
}

void fdlgupld::changeDrive(int index)
{
    const QString root = drivelist->itemData(index).toString();
    if (root == m_drive)
        return;
    if (!changeDirectory(root)) {
        message(QStringLiteral("Drive ") + drivelist->itemText(index) + QStringLiteral(" is invalid!"));
        drivelist->setCurrentIndex(std::max(0, drivelist->findData(m_drive)));
    }
}

void fdlgupld::fillDirectories()
{
    direclist->clear();
    QStringList chain;
    for (QDir d(m_directory);;) {
        chain.prepend(d.absolutePath());
        if (d.isRoot() || !d.cdUp())
            break;
    }
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    QTreeWidgetItem* parent = nullptr;
    for (const QString& path : chain) {
        const QString text = parent ? QFileInfo(path).fileName() : path;
        auto* item = parent ? new QTreeWidgetItem(parent, {text}) : new QTreeWidgetItem(direclist, {text});
        item->setIcon(0, open);
        item->setData(0, Qt::UserRole, path);
        parent = item;
    }
    const auto subdirectories =
        QDir(m_directory).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& sub : subdirectories) {
        auto* item = new QTreeWidgetItem(parent, {sub.fileName()});
        item->setIcon(0, closed);
        item->setData(0, Qt::UserRole, sub.absoluteFilePath());
    }
    direclist->expandAll();
    direclist->setCurrentItem(parent);
    direclist->scrollToItem(parent);
}

void fdlgupld::fillFiles()
{
    QListWidget* list = fileList();
    const QSignalBlocker blocker(list);
    list->clear();
    list->addItems(QDir(m_directory).entryList(nameFilters(m_pattern), QDir::Files, QDir::Name | QDir::IgnoreCase));
}

void fdlgupld::chooseType(int index)
{
    if (index < 0 || index >= m_patterns.size())
        return;
    m_pattern = m_patterns[index];
    request().FilterIndex = static_cast<std::int16_t>(index);
    fillFiles();
    if (filename->text().isEmpty() || hasWildcard(filename->text()))
        filename->setText(m_pattern);
}

void fdlgupld::copySelection()
{
    QStringList names;
    QListWidget* list = fileList();
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->isSelected())
            names << list->item(row)->text();
    }
    if (!names.isEmpty())
        filename->setText(names.join(QLatin1Char(' ')));
}

void fdlgupld::message(const QString& text)
{
    GMsgBox(text, 48, windowTitle());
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
                            4 + 32) == 6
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
                        4 + 48 + 256) == 6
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
