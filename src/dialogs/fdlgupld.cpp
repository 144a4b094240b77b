// The file dialog's controls and their layout, filled from the request, and the lists of
// drives, directories and files it moves between.
#include "dialogs/fdlgupld.h"

#include "dialogs/FileDialog.h"
#include "dialogs/FilePathParts.h"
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
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>

using namespace filedialog;

namespace {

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

// The root of the file system that holds path: the longest of QDir::drives()
// it starts with.
QString driveOf(const QString& path)
{
    QString best = QDir::rootPath();
    for (const QFileInfo& drive : QDir::drives()) {
        // The slash at the end stops a root such as "/data" from matching "/database/x".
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
    // "*.txt; *.*" becomes "*.txt" and "*". An empty pattern, as a filter description without its
    // partner has, also ends up as "*".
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
    // Both lists lie in the same place and start hidden; prepare() shows the one that suits the
    // request, and fileList() names it for the other methods.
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
    // activated comes only from a choice by the user, so prepare() can set the index without
    // running chooseType().
    connect(filtdescs, &QComboBox::activated, this, &fdlgupld::chooseType);

    fraDirectory = named(new QFrame(this), "fraDirectory");
    fraDirectory->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    twips::place(fraDirectory, 2850, 0, 2790, 3240);
    lblDirectories = label(fraDirectory, "lblDirectories", QStringLiteral("&Directories:"), 180, 135, 2445);
    curdirec = label(fraDirectory, "curdirec", QString(), 180, 375, 2445);
    // Directory names are shown literally, even when they look like markup.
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
        // The path is taken out of the item before changeDirectory() clears the tree and deletes
        // that item. When the directory can't be opened, the tree is rebuilt to put the selection
        // back on the current one.
        if (item && !changeDirectory(item->data(0, Qt::UserRole).toString()))
            fillDirectories();
    });
    lblDrives = label(fraDirectory, "lblDrives", QStringLiteral("Dri&ves:"), 180, 2610, 2445);
    drivelist = named(new QComboBox(fraDirectory), "drivelist");
    placeComboBox(drivelist, 180, 2850, 2445);
    lblDrives->setBuddy(drivelist);
    // The item data ends with a slash like the result of driveOf(), because findData() has to
    // match the two.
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
    // With autoDefault off, these buttons don't take over Enter from OK when they get the focus.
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
    // This is the live request, not a copy: what the dialog stores here is seen by the rest of the
    // program at once.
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
    // Cancel and Escape both come through here. prepare() clears the mark again for the next use.
    m_cancelled = true;
    QDialog::reject();
}

bool fdlgupld::navigate(const QString& dir, const QString& pattern)
{
    const QString previous = m_pattern;
    // changeDirectory() fills the file list from m_pattern, so the new pattern has to be in place
    // first. It's put back when the directory can't be opened.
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
        // The box already shows the drive that failed, so it's set back to the one still in use.
        drivelist->setCurrentIndex(std::max(0, drivelist->findData(m_drive)));
    }
}

void fdlgupld::fillDirectories()
{
    direclist->clear();
    QStringList chain;
    // Walks up to the root and puts each step in front: "/usr/share/doc" gives "/", "/usr",
    // "/usr/share", "/usr/share/doc".
    for (QDir d(m_directory);;) {
        chain.prepend(d.absolutePath());
        if (d.isRoot() || !d.cdUp())
            break;
    }
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    QTreeWidgetItem* parent = nullptr;
    for (const QString& path : chain) {
        // The root shows its whole path, as it has no file name of its own; deeper levels show
        // only their last part.
        const QString text = parent ? QFileInfo(path).fileName() : path;
        auto* item = parent ? new QTreeWidgetItem(parent, {text}) : new QTreeWidgetItem(direclist, {text});
        item->setIcon(0, open);
        item->setData(0, Qt::UserRole, path);
        parent = item;
    }
    // After the loop above, parent is the current directory's item, so its subdirectories are hung
    // below it. It can't be null, because the chain holds at least one path.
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
    // Keeps copySelection() from running while the list is emptied and filled.
    const QSignalBlocker blocker(list);
    list->clear();
    list->addItems(QDir(m_directory).entryList(nameFilters(m_pattern), QDir::Files, QDir::Name | QDir::IgnoreCase));
}

void fdlgupld::chooseType(int index)
{
    if (index < 0 || index >= m_patterns.size())
        return;
    m_pattern = m_patterns[index];
    // The choice goes into the request at once, so it stays there even if the dialog is then
    // cancelled.
    request().FilterIndex = static_cast<std::int16_t>(index);
    fillFiles();
    // A typed file name is kept; only an empty box or an old pattern takes the new one.
    if (filename->text().isEmpty() || hasWildcard(filename->text()))
        filename->setText(m_pattern);
}

void fdlgupld::copySelection()
{
    QStringList names;
    // Names are joined in list order, not in the order they were clicked, with the spaces that
    // ok() splits on when several files are allowed.
    QListWidget* list = fileList();
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->isSelected())
            names << list->item(row)->text();
    }
    // Losing the selection doesn't wipe what stands in the box.
    if (!names.isEmpty())
        filename->setText(names.join(QLatin1Char(' ')));
}
