#include "editors/frmIconView.h"

#include "editors/IconCache.h"

#include "dialogs/FileDialog.h"
#include "dialogs/GMsgBox.h"
#include "host/Exchange.h"
#include "host/HostText.h"
#include "records/FieldText.h"
#include "records/Records.h"
#include "ui/AppContext.h"
#include "ui/Beep.h"
#include "ui/DesignFont.h"
#include "ui/FileNames.h"
#include "ui/Help.h"
#include "ui/ProgramState.h"
#include "ui/Twips.h"
#include "ui/WindowUtil.h"

#include <QGroupBox>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>

#include <algorithm>
#include <optional>

namespace {

// The name exactly as the host sent it, blanks and all.
constexpr int HostBytesRole = Qt::UserRole;
// More batches than this and the rest of the host's icons stay unlisted.
constexpr int MaxIconRequests = 20;
constexpr std::size_t MaxBatchNames = 64;
constexpr int IconPixels = 32;

const QString Title = QStringLiteral("Treewright");

// Adds the batch's names to names; true when it was the last batch. The walk
// ends at "!" or on the reply's last character, which is never part of a name.
bool parseBatch(const std::string& batch, std::vector<std::string>& names)
{
    // With tabs between names, "A.ICO", tab, "B.ICO", tab, "!" gives two names and true. With a
    // line feed in place of the last tab and "!", the walk stops on the line feed, B.ICO is added
    // after the loop, and the result is false, so another batch is requested.
    std::string name;
    std::size_t at = 0;
    for (; at < batch.size(); ++at) {
        const char c = batch[at];
        if (c == '!' || at + 1 == batch.size())
            break;
        if (c == '\t') {
            names.push_back(name);
            name.clear();
        } else {
            name += c;
        }
    }
    if (!name.empty())
        names.push_back(name);
    return at < batch.size() && batch[at] == '!';
}

std::string entryText(const QListWidgetItem* item)
{
    // Read from the stored bytes, not the displayed text, so a name goes back to the host without
    // a round trip through the character conversion.
    return std::string(TrimRight(item->data(HostBytesRole).toByteArray().toStdString()));
}

std::string upperAscii(std::string text)
{
    // Only a to z change; bytes outside that range, such as accented letters in the host's
    // character set, stay as they are whatever the locale.
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

bool equalIgnoringCase(const std::string& a, const std::string& b)
{
    return QString::compare(fromHost(a), fromHost(b), Qt::CaseInsensitive) == 0;
}

// The icon's 32 x 32 picture: the image of that size when the file holds one,
// else its largest, scaled. A null image when the file is no icon.
QImage readIcon(const QString& path)
{
    QImageReader reader(path, "ico");
    QImage best;
    // An icon file can hold several sizes. The first one of exactly 32 x 32 ends the search;
    // otherwise the largest area wins, and of two equal areas the earlier one stays.
    do {
        const QImage image = reader.read();
        if (image.isNull())
            break;
        if (image.size() == QSize(IconPixels, IconPixels))
            return image;
        if (best.isNull() || image.width() * image.height() > best.width() * best.height())
            best = image;
    } while (reader.jumpToNextImage());
    if (best.isNull())
        return best;
    // The proportions are kept, so a 48 x 24 image becomes 32 x 16 and the label centres it.
    return best.scaled(IconPixels, IconPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

const QString frmIconView::NoIcons = QStringLiteral("<No icons available>");

frmIconView::frmIconView(AppContext& context, QWidget* parent)
    : QDialog(parent, FixedDialogFlags() | Qt::MSWindowsFixedSizeDialogHint), m_context(context)
{
    setObjectName(QStringLiteral("frmIconView"));
    setWindowTitle(QStringLiteral("Icon Browser"));
    SetHelpContext(this, 3);
    setFont(designFont(8.25));
    setFormGrey(this);
    setFixedSize(twips::toPixels(4875), twips::toPixels(3120));

    Label1 = new QLabel(QStringLiteral("Please select an icon..."), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    twips::place(Label1, 120, 120, 2295, 255);

    lstIcons = new QListWidget(this);
    lstIcons->setObjectName(QStringLiteral("lstIcons"));
    lstIcons->setSelectionMode(QAbstractItemView::SingleSelection);
    twips::place(lstIcons, 120, 360, 3015, 2565);

    SSFrame1 = new QGroupBox(QStringLiteral("Icon"), this);
    SSFrame1->setObjectName(QStringLiteral("SSFrame1"));
    twips::place(SSFrame1, 3480, 240, 975, 1095);

    imgIcon = new QLabel(SSFrame1);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    imgIcon->setAlignment(Qt::AlignCenter);
    twips::place(imgIcon, 240, 360, 480, 480);

    cmdUpload = new QPushButton(QStringLiteral("&Upload..."), this);
    cmdUpload->setObjectName(QStringLiteral("cmdUpload"));
    cmdUpload->setAutoDefault(false);
    twips::place(cmdUpload, 3360, 1560, 1335, 375);

    cmdOk = new QPushButton(QStringLiteral("&OK"), this);
    cmdOk->setObjectName(QStringLiteral("cmdOk"));
    cmdOk->setDefault(true);
    twips::place(cmdOk, 3360, 2040, 1335, 375);

    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setAutoDefault(false);
    twips::place(cmdCancel, 3360, 2520, 1335, 375);

    setTabOrder(lstIcons, cmdUpload);
    setTabOrder(cmdUpload, cmdOk);
    setTabOrder(cmdOk, cmdCancel);
    lstIcons->setFocus();

    HostStatusRecord status;
    context.host.systat(status);
    m_systemName = context.host.sysrno(FieldTextOf(status.sysname));

    // The signals are connected further down, so choosing the first row here does not run preview;
    // the single call below does it once, after the window is placed.
    loadList();
    preselect();
    CenterWindow(this, context.mainWindow);
    preview();

    connect(lstIcons, &QListWidget::currentItemChanged, this, &frmIconView::preview);
    connect(lstIcons, &QListWidget::itemDoubleClicked, this, &frmIconView::choose);
    connect(cmdOk, &QPushButton::clicked, this, &frmIconView::choose);
    connect(cmdCancel, &QPushButton::clicked, this, &frmIconView::reject);
    connect(cmdUpload, &QPushButton::clicked, this, &frmIconView::upload);
}

void frmIconView::ask(AppContext& context)
{
    frmIconView dialog(context, context.mainWindow);
    dialog.exec();
}

std::string frmIconView::cachePath(const std::string& iconName) const
{
    return iconcache::path(m_systemName, iconName);
}

void frmIconView::loadList()
{
    std::string batch = RequestText(m_context.host, "sa:starticon");
    if (batch.empty()) {
        addEntry(NoIcons.toStdString());
        return;
    }
    // A host that never ends its list still lets the window open.
    for (int requests = 1; !batch.empty(); ++requests) {
        std::vector<std::string> names;
        const bool last = parseBatch(batch, names);
        // A host that sends more than a batch holds is asked for no more.
        const bool tooMany = names.size() > MaxBatchNames;
        if (tooMany)
            names.resize(MaxBatchNames);
        for (const std::string& name : names)
            addEntry(name);
        if (last || tooMany || requests == MaxIconRequests)
            break;
        batch = RequestText(m_context.host, "sa:nexticon");
    }
}

// Sorted as the names read, letter case aside; a name equal to earlier ones goes after them.
int frmIconView::addEntry(const std::string& name)
{
    const QString text = fromHost(name);
    // After the last row not above it: a search, not a walk, since a host may send any order.
    int low = 0;
    int high = lstIcons->count();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (QString::compare(lstIcons->item(middle)->text(), text, Qt::CaseInsensitive) > 0)
            high = middle;
        else
            low = middle + 1;
    }
    const int row = low;
    auto* item = new QListWidgetItem(text);
    item->setData(HostBytesRole, QByteArray::fromStdString(name));
    lstIcons->insertItem(row, item);
    return row;
}

void frmIconView::preselect()
{
    // A first batch of just "!" adds no entry, not even the placeholder.
    if (lstIcons->count() == 0)
        return;
    // The match is exact, letter case included: "DISK" finds "DISK.ICO" but not "disk.ico".
    // Without a match the first row is selected.
    const std::string wanted = m_context.state.DialogReturn + ".ICO";
    for (int row = 0; row < lstIcons->count(); ++row) {
        if (entryText(lstIcons->item(row)) == wanted) {
            lstIcons->setCurrentRow(row);
            return;
        }
    }
    lstIcons->setCurrentRow(0);
}

void frmIconView::preview()
{
    const QListWidgetItem* item = lstIcons->currentItem();
    if (!item)
        return;
    const std::string name = entryText(item);
    if (name.starts_with('<'))
        return;
    // The name becomes a local path and a command: anything but a plain short file
    // name (no control character, which would cut the command) is not fetched, as
    // if the host had none.
    const bool printable =
        std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    if (name.empty() || !printable || !IsValidFileName(name, false)) {
        MessageBeep(0);
        return;
    }
    const std::string path = cachePath(name);
    const std::optional<std::int64_t> local = iconcache::localSeconds(path);
    if (!local) {
        if (!fetch(name, path))
            return;
    } else if (iconcache::hostTime(m_context.host, name).seconds != local && !fetch(name, path)) {
        return;
    }

    const QImage image = readIcon(fromHost(path));
    if (image.isNull()) {
        GMsgBox(QStringLiteral("Unable to display icon: ") + fromHost(path), MB_ICONEXCLAMATION, Title);
        return;
    }
    imgIcon->setPixmap(QPixmap::fromImage(image));
}

bool frmIconView::fetch(const std::string& name, const std::string& path)
{
    if (!RequestFile(m_context.host, path, "geticon", name).empty())
        return true;
    MessageBeep(0);
    return false;
}

void frmIconView::choose()
{
    const QListWidgetItem* item = lstIcons->currentItem();
    const std::string entry = item ? entryText(item) : std::string();
    // No current row, a blank name and the placeholder all count as no choice, yet the dialog
    // still closes as accepted; callers must look at DialogReturn.
    if (entry.empty() || entry.starts_with('<'))
        m_context.state.DialogReturn.clear();
    else
        m_context.state.DialogReturn = entry.substr(0, entry.size() < 4 ? 0 : entry.size() - 4);
    accept();
}

void frmIconView::reject()
{
    // Cancel and the Escape key both end here, and the name passed in must not remain as if it had
    // been chosen.
    m_context.state.DialogReturn.clear();
    QDialog::reject();
}

void frmIconView::upload()
{
    FileDialogRequest& request = m_context.state.FileDialog;
    request.Filter = "Icons (*.ICO)|*.ICO";
    request.FilterIndex = 0;
    // A cancelled dialog leaves the name alone: cleared, it never sends an earlier file again.
    request.FileName.clear();
    ShowFileDialog(m_context, "iconup", this);
    // The file dialog answers through the shared request, so an empty name is the sign that
    // nothing was picked.
    if (!request.FileName.empty())
        uploadFile(request.FileName);
}

void frmIconView::uploadFile(const std::string& path)
{
    const std::string reply = SendRecord(m_context.host, "saf:uploadicon", path, -1);
    if (reply != "Icon uploaded") {
        GMsgBox(QStringLiteral("Unable to upload icon: ") + fromHost(reply), MB_ICONEXCLAMATION, Title);
        return;
    }
    // The uploaded icon is the one chosen afterwards, already listed or new.
    const std::string title = m_context.host.fnpart(path);
    for (int row = 0; row < lstIcons->count(); ++row) {
        if (equalIgnoringCase(entryText(lstIcons->item(row)), std::string(TrimRight(title)))) {
            lstIcons->setCurrentRow(row);
            return;
        }
    }
    // The first icon of a host that had none replaces the placeholder.
    if (lstIcons->count() == 1 && lstIcons->item(0)->text() == NoIcons)
        delete lstIcons->takeItem(0);
    lstIcons->setCurrentRow(addEntry(upperAscii(title)));
}
