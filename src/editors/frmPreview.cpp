/*
 * Shows a page the way a caller with a given set of keys would see it, and lets the user walk
 * through the menus. load() fetches a page and its selections into m_page and m_selections, and
 * render() turns these and the entered keys into m_shown and redraws the window from it.
 * ShowPage(), TakeLine() and GoBack() change m_path and go through load() and then render(), while
 * a change of keys needs render() alone. The list of keys, the full path from TOP and missing
 * icons arrive later, and each of them is checked against what the window shows by then.
 */
#include "editors/frmPreview.h"

#include "editors/IconCache.h"
#include "editors/frmAccess.h"
#include "host/Exchange.h"
#include "host/HostEventReceiver.h"
#include "host/HostLibrary.h"
#include "host/HostText.h"
#include "host/LocalFiles.h"
#include "records/FieldText.h"
#include "records/PageFlags.h"
#include "records/TabFields.h"
#include "ui/AppContext.h"
#include "ui/Beep.h"
#include "ui/ChildWindow.h"
#include "ui/DesignFont.h"
#include "ui/FileNames.h"
#include "ui/Help.h"
#include "ui/Twips.h"
#include "ui/WindowUtil.h"

#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <algorithm>

namespace {

// Item data under this role is the line's index in m_shown.lines, which is how a list row leads
// back to its line.
constexpr int LineRole = Qt::UserRole + 1;
// The keys of a hostile host's tree fill no more than a long drop-down list.
constexpr int MaxKeys = 500;
// Menus can nest thousands deep; more steps than this are a hostile host's.
constexpr std::size_t MaxPathSteps = 20000;
constexpr int IconPixels = 32;

// Cuts the name at a NUL and drops trailing blanks, so a name taken from a fixed-width field
// compares equal to a typed one.
std::string trimmedName(const std::string& name)
{
    return std::string(TrimRight(FieldTextOf(std::span<const char>(name.data(), name.size()))));
}

} // namespace

frmPreview::frmPreview(AppContext& context, QWidget* parent) : QWidget(parent), m_context(context)
{
    setObjectName(QStringLiteral("frmPreview"));
    setWindowTitle(QStringLiteral("Preview"));
    setFont(designFont(8.25));
    setAutoFillBackground(true);
    SetHelpContext(this, 42);

    fraView = named(new QGroupBox(QStringLiteral("View"), this), "fraView");
    twips::place(fraView, 120, 0, 3015, 675);
    optClient = named(new QRadioButton(QStringLiteral("Client/&server"), fraView), "optClient");
    twips::place(optClient, 120, 300, 1575, 255);
    optTerminal = named(new QRadioButton(QStringLiteral("&Terminal"), fraView), "optTerminal");
    twips::place(optTerminal, 1800, 300, 1095, 255);
    optClient->setChecked(true);

    Label1 = named(new QLabel(QStringLiteral("Caller's &keys:"), this), "Label1");
    twips::place(Label1, 3255, 60, 1815, 255);
    cmbKeys = named(new QComboBox(this), "cmbKeys");
    cmbKeys->setEditable(true);
    cmbKeys->setInsertPolicy(QComboBox::NoInsert);
    // These two words must stay entries 0 and 1. keyChosen() treats those indexes as complete
    // choices, and askKeys() clears the list from index 2 on.
    cmbKeys->addItem(QLatin1String(NoKeys));
    cmbKeys->addItem(QLatin1String(AllKeys));
    // An editable combo box takes its first item as its text; this empties it again so that the
    // placeholder shows.
    cmbKeys->setEditText(QString());
    cmbKeys->lineEdit()->setPlaceholderText(QStringLiteral("KEY, KEY"));
    cmbKeys->setToolTip(QStringLiteral("The keys the caller holds, separated by commas; or pick one the tree uses"));
    Label1->setBuddy(cmbKeys);
    twips::place(cmbKeys, 3255, 300, 3225, 315);

    lblPath = named(new QLabel(this), "lblPath");
    twips::place(lblPath, 120, 780, 6360, 255);
    lblTitle = named(new QLabel(this), "lblTitle");
    lblTitle->setFont(designFont(9.75, true));
    twips::place(lblTitle, 120, 1080, 6360, 285);
    lblFile = named(new QLabel(this), "lblFile");
    twips::place(lblFile, 120, 1380, 6360, 255);
    lstLines = named(new QListWidget(this), "lstLines");
    lstLines->setIconSize(QSize(IconPixels, IconPixels));
    lstLines->setMouseTracking(true);
    twips::place(lstLines, 120, 1680, 6360, 2655);
    lblNotes = named(new QLabel(this), "lblNotes");
    lblNotes->setWordWrap(true);
    lblNotes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    twips::place(lblNotes, 120, 4395, 6360, 495);

    cmdBack = named(new QPushButton(QStringLiteral("&Back"), this), "cmdBack");
    twips::place(cmdBack, 120, 4980, 1215, 375);
    cmdAccess = named(new QPushButton(QStringLiteral("&Access..."), this), "cmdAccess");
    twips::place(cmdAccess, 1455, 4980, 1215, 375);
    lblStatus = named(new QLabel(this), "lblStatus");
    lblStatus->setWordWrap(true);
    twips::place(lblStatus, 2790, 4980, 2355, 375);
    cmdClose = named(new QPushButton(QStringLiteral("&Close"), this), "cmdClose");
    twips::place(cmdClose, 5265, 4980, 1215, 375);
    resize(twips::toPixels(6600), twips::toPixels(5475));

    setTabOrder(optClient, optTerminal);
    setTabOrder(optTerminal, cmbKeys);
    setTabOrder(cmbKeys, lstLines);
    setTabOrder(lstLines, cmdBack);
    setTabOrder(cmdBack, cmdAccess);
    setTabOrder(cmdAccess, cmdClose);

    HostStatusRecord status;
    context.host.systat(status);
    // The system name is part of the local path for icons. If it comes back empty, iconFor()
    // fetches nothing and the icons stay blank.
    m_systemName = context.host.sysrno(FieldTextOf(status.sysname));

    lstLines->installEventFilter(this);
    // The two buttons exclude each other, so a switch in either direction toggles optClient, and
    // one connection covers both. view() already gives the new side here, and the same page is
    // loaded again for it.
    connect(optClient, &QRadioButton::toggled, this, [this](bool) {
        const std::string name = m_path.empty() ? std::string("TOP") : m_path.back();
        ShowPage(view(), name);
    });
    connect(cmbKeys, &QComboBox::editTextChanged, this, [this](const QString& text) {
        // Picking from the list replaces the text before activated is sent. The previous text is
        // kept here so that keyChosen() can still add the pick to it.
        m_keysBefore = m_keysNow;
        m_keysNow = text;
        render();
    });
    connect(cmbKeys, &QComboBox::activated, this, &frmPreview::keyChosen);
    connect(lstLines, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { TakeLine(lstLines->row(item)); });
    connect(lstLines, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { TakeLine(lstLines->row(item)); });
    connect(cmdBack, &QPushButton::clicked, this, &frmPreview::GoBack);
    connect(cmdAccess, &QPushButton::clicked, this, &frmPreview::ShowAccess);
    connect(cmdClose, &QPushButton::clicked, this, [this] { PlacedWindow(this)->close(); });
}

// The letter goes into the host commands and is also written into the loaded page's mode.
char frmPreview::view() const
{
    return optClient->isChecked() ? 'C' : 'A';
}

// Distinguishes the two fixed words from a typed list. An empty box means no keys, and text that
// cannot be converted for the host is read as an empty list.
preview::CallerKeys frmPreview::callerKeys() const
{
    const QString text = cmbKeys->currentText().trimmed();
    if (text == QLatin1String(AllKeys))
        return preview::CallerKeys::every(preview::CallerLetters);
    if (text.isEmpty() || text == QLatin1String(NoKeys))
        return preview::CallerKeys(preview::CallerLetters);
    return preview::CallerKeys::parse(toHost(text).value_or(std::string()), preview::CallerLetters);
}

void frmPreview::keyChosen(int index)
{
    if (index <= 1)
        return; // the edit text is the choice itself
    // A key picked from the list joins the keys there before (the pick itself replaced them).
    const QString before = m_keysBefore.trimmed();
    // The two words are not key names, so a pick after either of them starts from an empty list:
    // "all keys" followed by one pick leaves just that key. With ADMIN in the box, picking STAFF
    // leaves both keys there.
    const bool word = before == QLatin1String(NoKeys) || before == QLatin1String(AllKeys);
    preview::CallerKeys keys = preview::CallerKeys::parse(word ? std::string() : toHost(before).value_or(std::string()),
                                                          preview::CallerLetters);
    keys.add(toHost(cmbKeys->itemText(index)).value_or(std::string()));
    const std::string joined = keys.text();
    QString text = fromHost(joined);
    text.replace(QLatin1Char(','), QStringLiteral(", "));
    // This changes the text once more, so editTextChanged fires again and render() draws the page
    // for the joined keys.
    cmbKeys->setEditText(text);
}

// Switches the view if needed, loads the page, and falls back to TOP with a message if the page
// does not exist. The path at first holds just the page itself, as the way to it is not known yet;
// askPath() asks for it once the page is on screen.
void frmPreview::ShowPage(char view, const std::string& page)
{
    const bool other = view != this->view();
    if (other) {
        // Without the blockers the toggled signal would call ShowPage() from inside itself, for
        // the page shown before.
        const QSignalBlocker a(optClient);
        const QSignalBlocker b(optTerminal);
        (view == 'A' ? optTerminal : optClient)->setChecked(true);
    }
    const std::string name = upperHost(trimmedName(page));
    lblStatus->clear();
    if (!load(name)) {
        lblStatus->setText(QStringLiteral("Sorry, there is no page by that name."));
        // If TOP was the page asked for, it is not requested a second time. With no page at all,
        // the empty m_path makes render() clear the window and disable the buttons.
        if (name == "TOP" || !load("TOP")) {
            m_path.clear();
            m_shown = {};
            render();
            return;
        }
        m_path = {"TOP"};
    } else {
        m_path = {name};
    }
    render();
    askPath();
    // The keys belong to a view, so a changed view asks for them again. A count of 2 means that
    // the list holds nothing but the fixed words.
    if (other || cmbKeys->count() <= 2)
        askKeys();
    setWindowTitle(QStringLiteral("Preview - ") + fromHost(m_path.back()));
}

// Works in local variables and assigns the members at the very end. When it returns false, m_page
// and m_selections still hold the previous page.
bool frmPreview::load(const std::string& name)
{
    PageRecord page;
    if (name.empty() ||
        !RequestRecord(m_context.host, "sa:getpage " + std::string(1, view()) + PadField(name, 16), page))
        return false;
    // The entries start out empty and stay so for module and file pages, which are not asked for
    // links, and also when the link request fails. In that last case the page still counts as
    // loaded.
    std::array<SelectionRecord, 25> selections{};
    if (!(static_cast<std::uint16_t>(page.flags) & (FLAG_MODULEPAGE | FLAG_FILEPAGE))) {
        std::string buffer(SelectionTableSize, '\0');
        if (RequestRecord(m_context.host, "sa:getlinks " + std::string(1, view()) + PadField(name, 16),
                          static_cast<std::int16_t>(SelectionTableSize), buffer.data())) {
            // The reply is one block of equally long records, so entry i starts at i times the
            // record size: the first at 0, the second at one full record.
            for (std::size_t i = 0; i < SelectionsPerPage; ++i)
                selections[i] = SelectionRecord::decode(buffer.data() + i * SelectionRecord::Size);
        }
    }
    // What a host sends under another name or view is not the page asked for.
    page.mode = view();
    m_page = page;
    m_selections = selections;
    return true;
}

// Redraws from the loaded records without asking the host for the page, which is why it can run at
// each keystroke in the keys box. m_path must match m_page, since the title and the page name come
// from its last entry.
void frmPreview::render()
{
    if (m_path.empty()) {
        lblPath->clear();
        lblTitle->clear();
        lblFile->clear();
        lblNotes->clear();
        lstLines->clear();
        cmdBack->setEnabled(false);
        cmdAccess->setEnabled(false);
        return;
    }
    m_shown = preview::previewPage(m_page, m_selections, callerKeys());
    QString path;
    for (const std::string& name : m_path)
        path += (path.isEmpty() ? QString() : QStringLiteral(" > ")) + fromHost(name);
    // A path that does not begin at TOP is marked. A page opened directly by name carries the mark
    // until askPath() has found a way to it from TOP.
    if (m_path.front() != "TOP")
        path = QStringLiteral("(orphan) ") + path;
    lblPath->setText(path);
    const std::string& name = m_path.back();
    if (m_shown.menu)
        lblTitle->setText(fromHost(m_shown.title.empty() ? name : m_shown.title));
    else
        lblTitle->setText(fromHost(name) + ((static_cast<std::uint16_t>(m_page.flags) & FLAG_MODULEPAGE)
                                                ? QStringLiteral(" (module page)")
                                                : QStringLiteral(" (file page)")));
    lblFile->setText(m_shown.displayFile.empty() ? QString()
                                                 : QStringLiteral("Display file: ") + fromHost(m_shown.displayFile));
    QString notes;
    for (const std::string& note : m_shown.notes)
        notes += (notes.isEmpty() ? QString() : QStringLiteral(" ")) + fromHost(note);
    lblNotes->setText(notes);

    const bool icons = m_shown.view == 'C' && m_shown.asIcons;
    bool missing = false;
    // Numbers this drawing of the list. A fillIcons() call queued for an earlier drawing sees a
    // different number and stops.
    const int generation = ++m_generation;
    lstLines->setUpdatesEnabled(false);
    lstLines->clear();
    lstLines->setViewMode(icons ? QListView::IconMode : QListView::ListMode);
    lstLines->setWrapping(icons);
    lstLines->setWordWrap(icons);
    lstLines->setMovement(QListView::Static);
    lstLines->setResizeMode(QListView::Adjust);
    // An empty size switches the grid off again, which the plain list needs after a page with
    // icons.
    lstLines->setGridSize(icons ? QSize(twips::toPixels(1950), twips::toPixels(1230)) : QSize());
    lstLines->setTextElideMode(icons ? Qt::ElideNone : Qt::ElideRight);
    // A terminal shows its menu in a fixed-width font.
    QFont lineFont = font();
    if (m_shown.view == 'A') {
        lineFont.setFamily(QStringLiteral("Monospace"));
        lineFont.setStyleHint(QFont::TypeWriter);
    }
    lstLines->setFont(lineFont);
    for (std::size_t i = 0; i < m_shown.lines.size(); ++i) {
        const preview::Line& line = m_shown.lines[i];
        QString text = fromHost(line.text);
        // In the terminal view the character to type comes first, followed by two blanks: 'N' with
        // "News" reads "N  News".
        if (m_shown.view == 'A')
            text = fromHost(std::string(1, line.selchr)) + QStringLiteral("  ") + text;
        auto* item = new QListWidgetItem(text);
        if (icons) {
            // Known icons are set at once; for others a blank of the same size holds the place,
            // and missing makes sure that fillIcons() is queued below.
            const auto known = m_icons.find(line.icon);
            item->setIcon(known != m_icons.end() ? known->second : blankIcon());
            missing = missing || known == m_icons.end();
        }
        item->setData(LineRole, static_cast<int>(i));
        // A dimmed line cannot be selected in the list, while its tooltip, set below, names the
        // key it needs.
        if (line.state == preview::LineState::Dimmed)
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
        if (line.state != preview::LineState::Usable)
            item->setToolTip(fromHost(preview::neededKeyText(line)));
        lstLines->addItem(item);
    }
    lstLines->setEnabled(!m_shown.disabled);
    lstLines->setUpdatesEnabled(true);
    cmdBack->setEnabled(m_path.size() > 1);
    cmdAccess->setEnabled(true);
    // The page shows at once; icons not yet in the cache follow, each a request or two.
    if (missing)
        QTimer::singleShot(0, this, [this, generation] { fillIcons(generation); });
}

// Replaces the blanks with real icons, row by row. The rows and m_shown come from the same
// render() only as long as the generation matches, so this is tested before each row. A newer
// drawing queues its own call if it needs one.
void frmPreview::fillIcons(int generation)
{
    for (int row = 0; row < lstLines->count(); ++row) {
        if (generation != m_generation)
            return; // drawn again meanwhile
        QListWidgetItem* item = lstLines->item(row);
        const int index = item->data(LineRole).toInt();
        if (index >= 0 && static_cast<std::size_t>(index) < m_shown.lines.size())
            item->setIcon(iconFor(m_shown.lines[static_cast<std::size_t>(index)].icon));
    }
}

QIcon frmPreview::blankIcon() const
{
    QPixmap blank(IconPixels, IconPixels);
    blank.fill(Qt::white);
    return QIcon(blank);
}

// Acts as a caller choosing the line. A line that is not usable, or one on a disabled page, gives
// a beep and the reason; otherwise the destination is loaded and added to the path.
void frmPreview::TakeLine(int row)
{
    QListWidgetItem* item = lstLines->item(row);
    if (!item)
        return;
    const int index = item->data(LineRole).toInt();
    if (index < 0 || static_cast<std::size_t>(index) >= m_shown.lines.size())
        return;
    // This is a copy because render() replaces m_shown, and the destination is still needed after
    // the new page is loaded.
    const preview::Line line = m_shown.lines[static_cast<std::size_t>(index)];
    if (line.state != preview::LineState::Usable || m_shown.disabled) {
        MessageBeep(0);
        lblStatus->setText(m_shown.disabled ? QStringLiteral("The page is disabled: no caller gets this far.")
                                            : fromHost(preview::neededKeyText(line)) + QStringLiteral("."));
        return;
    }
    // Whether the destination is disabled is known only after load() has overwritten both members.
    // The old records are kept so that a refusal can put them back and the window stays on its
    // page.
    const PageRecord page = m_page;
    const auto selections = m_selections;
    if (!load(line.destination)) {
        lblStatus->setText(QStringLiteral("Sorry, there is no page by that name."));
        return;
    }
    if (static_cast<std::uint16_t>(m_page.flags) & FLAG_DISABLED) {
        m_page = page;
        m_selections = selections;
        MessageBeep(0);
        lblStatus->setText(fromHost(line.destination) + QStringLiteral(" is disabled: callers cannot enter it."));
        return;
    }
    lblStatus->clear();
    // The name is added even if it is in the path already, so menus that lead back to each other
    // make the path longer, and Back retraces those steps one by one.
    m_path.push_back(line.destination);
    setWindowTitle(QStringLiteral("Preview - ") + fromHost(line.destination));
    render();
    lstLines->setFocus();
}

void frmPreview::GoBack()
{
    if (m_path.size() <= 1) {
        MessageBeep(0);
        return;
    }
    m_path.pop_back();
    lblStatus->clear();
    // The earlier page is fetched again instead of being remembered, so it appears as the host has
    // it now. The first entry of the path cannot be removed, which keeps back() valid here.
    if (!load(m_path.back()))
        lblStatus->setText(QStringLiteral("Sorry, there is no page by that name."));
    setWindowTitle(QStringLiteral("Preview - ") + fromHost(m_path.back()));
    render();
}

void frmPreview::ShowAccess()
{
    if (!m_path.empty())
        frmAccess::ask(m_context, view(), m_path.back());
}

void frmPreview::askKeys()
{
    while (cmbKeys->count() > 2)
        cmbKeys->removeItem(2);
    // Deleting the old receiver ends its connection, so late answers to an earlier request cannot
    // mix with the new list.
    delete cbkKeys;
    cbkKeys = new HostEventReceiver(this);
    connect(cbkKeys, &HostEventReceiver::hostEvent, this, [this](const QString& event, int) {
        if (event != QLatin1String("Packet received"))
            return;
        const std::vector<std::string> f = splitTabs(m_context.host.cbkrspv());
        // A usable packet has exactly two fields, the word "key" and a name that is not empty.
        // Names already listed are skipped, with capitals and small letters told apart, and the
        // limit does not count the two fixed entries.
        if (f.size() == 2 && f[0] == "key" && !f[1].empty() && cmbKeys->count() < 2 + MaxKeys &&
            cmbKeys->findText(fromHost(f[1]), Qt::MatchFixedString | Qt::MatchCaseSensitive) < 0) {
            // The answers arrive while the user may be typing, so the text in the box is put back
            // after the list has grown.
            const QString edit = cmbKeys->currentText();
            cmbKeys->addItem(fromHost(f[1]));
            cmbKeys->setEditText(edit);
        }
    });
    HostLibrary& host = m_context.host;
    host.rgtdpk("sa:reach " + std::string(1, view()), host.wtspace("reach "), 1 + MaxKeys, cbkKeys);
}

// Asks for the steps that lead to the last page in m_path, which therefore must not be empty. They
// are gathered in m_pendingPath and shown only once complete, so a path that breaks off leaves the
// window as it was.
void frmPreview::askPath()
{
    delete cbkPath;
    cbkPath = new HostEventReceiver(this);
    m_pendingPath.clear();
    const std::string target = m_path.back();
    connect(cbkPath, &HostEventReceiver::hostEvent, this, [this, target](const QString& event, int) {
        if (event != QLatin1String("Packet received"))
            return;
        const std::vector<std::string> f = splitTabs(m_context.host.cbkrspv());
        // A packet counts if it has seven fields, starts with "step" and names a page of 1 to 15
        // characters. The others are dropped.
        if (f.size() != 7 || f[0] != "step" || f[1].empty() || f[1].size() > 15 || m_pendingPath.size() >= MaxPathSteps)
            return;
        m_pendingPath.push_back(f[1]);
        // The path ends at the page; until then the window may have moved on.
        if (f[1] == target && m_path == std::vector<std::string>{target}) {
            // For the target NEWS, the steps TOP, MAIN and NEWS turn the single entry into "TOP >
            // MAIN > NEWS". If the user has gone on to another page meanwhile, m_path is no longer
            // just the target and stays untouched.
            m_path = m_pendingPath;
            render();
        }
    });
    HostLibrary& host = m_context.host;
    host.rgtdpk("sa:access " + std::string(1, view()) + PadField(target, 16), host.wtspace("access "), 0, cbkPath);
}

// Looks in m_icons first, then at the local file, then asks the host. The result is remembered
// under the name even when it is the blank icon, so a name without a usable file is not requested
// again by this window.
QIcon frmPreview::iconFor(const std::string& name)
{
    if (const auto it = m_icons.find(name); it != m_icons.end())
        return it->second;
    QIcon icon;
    const std::string file = name + ".ICO";
    // The name becomes a local path and a command: anything but a plain short file
    // name (no control character, which would cut the command) is not fetched.
    const bool printable =
        std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    if (!name.empty() && printable && IsValidFileName(file, false) && !m_systemName.empty()) {
        const std::string path = iconcache::path(m_systemName, file);
        const std::optional<std::int64_t> local = iconcache::localSeconds(path);
        const iconcache::HostTime hostTime = iconcache::hostTime(m_context.host, file);
        bool present = local.has_value();
        // The file is fetched when the host gives a time and the local copy is missing or has a
        // different one. Local 1000 against host 1000 uses the copy; host 2000 fetches it. Without
        // a time from the host, an existing copy is used as it is. A failed fetch clears present
        // and leads to the blank icon.
        if (hostTime.stamped && (!local || hostTime.seconds != local))
            present = !RequestFile(m_context.host, path, "geticon", file).empty();
        if (present) {
            QImageReader reader(fromHost(hostfiles::localPath(path).string()), "ico");
            const QImage image = reader.read();
            if (!image.isNull())
                icon = QIcon(QPixmap::fromImage(
                    image.scaled(IconPixels, IconPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        }
    }
    if (icon.isNull())
        icon = blankIcon();
    m_icons.emplace(name, icon);
    return icon;
}

// The list has the focus most naturally and would use typed letters for its own search. The filter
// sees its keys first, and returning true keeps them from the list.
bool frmPreview::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lstLines && event->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent*>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}

void frmPreview::keyPressEvent(QKeyEvent* event)
{
    if (!handleKey(event))
        QWidget::keyPressEvent(event);
}

// Returns true when the key is used up. Letters count only in the terminal view and without Ctrl
// or Alt, so shortcuts and the client view keep their normal handling.
bool frmPreview::handleKey(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Backspace) {
        GoBack();
        return true;
    }
    if (m_shown.view != 'A' || event->text().size() != 1 || !event->text().at(0).isPrint() ||
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
        return false;
    // The terminal caller types a selection's character, either case.
    const QChar typed = event->text().at(0).toUpper();
    // The first line with the typed character wins. Lines with a blank character are passed over,
    // so the space bar selects nothing. TakeLine() still decides whether the line may be used.
    for (int row = 0; row < lstLines->count(); ++row) {
        const int index = lstLines->item(row)->data(LineRole).toInt();
        const char c = m_shown.lines[static_cast<std::size_t>(index)].selchr;
        if (c != ' ' && fromHost(std::string(1, c)).at(0).toUpper() == typed) {
            TakeLine(row);
            return true;
        }
    }
    // A character without a line beeps and is still reported as handled, so that the list does not
    // start a search with it.
    MessageBeep(0);
    return true;
}

// Lays the window out again in twips, with the list taking up the change in height and the buttons
// staying at the bottom. At the design size of 6600 by 5475 the list gets 6600 - 240 = 6360 by
// 5475 - 2820 = 2655, the same as in the constructor. The lower limits keep sizes from turning
// negative in a very small window.
void frmPreview::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const double W = twips::fromPixels(width());
    const double H = twips::fromPixels(height());
    const double inner = std::max(0.0, W - 240);
    twips::place(cmbKeys, 3255, 300, std::max(1200.0, W - 3375), 315);
    for (QLabel* label : {lblPath, lblTitle, lblFile})
        label->resize(twips::toPixels(inner), label->height());
    twips::place(lstLines, 120, 1680, inner, std::max(600.0, H - 2820));
    twips::place(lblNotes, 120, H - 1080, inner, 495);
    twips::place(cmdBack, 120, H - 495, 1215, 375);
    twips::place(cmdAccess, 1455, H - 495, 1215, 375);
    twips::place(lblStatus, 2790, H - 495, std::max(0.0, W - 4110), 375);
    twips::place(cmdClose, W - 1335, H - 495, 1215, 375);
}

// Uses the preview window that is already open in the area, if there is one, and creates it
// otherwise. In both cases the window then moves to the requested page, which drops the path
// walked so far.
void ShowPreviewWindow(AppContext& context, char view, const std::string& page)
{
    frmPreview* form = FindChildForm<frmPreview>(context.mdiArea);
    if (!form) {
        form = new frmPreview(context);
        AddChildForm(context.mdiArea, form, ResizableChildFlags, true);
    }
    BringFormForward(context.mdiArea, form);
    form->ShowPage(view, page);
}
