/*
 * Creates its seven buttons and four icons once, hidden, and then shows just those that a computed
 * layout names. prepare() turns the text and flags into that layout and must run before the dialog
 * is shown, since it also picks the default button and the one Esc stands for. Key presses go
 * through an event filter on the dialog and its buttons to previewKey(), ahead of the widget's own
 * handling. Clicks, accelerators and Esc all end in press(), which stores the button's code as
 * text in the tag and hides the dialog, and that ends exec().
 */
#include "dialogs/gmsgbx.h"

#include "dialogs/MessageIcons.h"
#include "dialogs/MsgBoxFlags.h"
#include "ui/DesignFont.h"
#include "ui/SystemMenu.h"
#include "ui/Twips.h"
#include "ui/WindowUtil.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>

namespace {

void placeTwips(QWidget* widget, const QRectF& rect)
{
    twips::place(widget, rect.left(), rect.top(), rect.width(), rect.height());
}

} // namespace

MsgTextArea::MsgTextArea(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    // Mouse events pass through to the dialog underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MsgTextArea::setText(const QString& text)
{
    m_text = text;
    update();
}

void MsgTextArea::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetricsF metrics(font());
    // The height is rounded up so that the lines advance by whole pixels: a font height of 15.2
    // gives 16, and lines start at 0, 16, 32.
    const double lineHeight = std::ceil(metrics.height());
    double y = 0;
    // CR LF stands first in the pattern so that the pair counts as one break: "a\r\nb" gives two
    // lines, not three. Empty lines are kept and still move y down.
    for (const QString& line : m_text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")))) {
        painter.drawText(QPointF(0, y + metrics.ascent()), line);
        y += lineHeight;
    }
}

gmsgbx::gmsgbx(QWidget* parent) : QDialog(parent, FixedDialogFlags())
{
    setObjectName(QStringLiteral("gmsgbx"));
    setWindowTitle(QStringLiteral("GMsgBox"));
    setFormGrey(this);
    setFixedSize(twips::toPixels(6840), twips::toPixels(1590));

    msgtext = new MsgTextArea(this);
    msgtext->setObjectName(QStringLiteral("msgtext"));
    msgtext->setFont(designFont(9.75, true));
    twips::place(msgtext, 936, 288, 5565, 240);

    // Each row holds the address of a member pointer, so the loop can create the button and store
    // it in its member. The left edges are design positions; prepare() moves the buttons it shows.
    const struct
    {
        QPushButton** member;
        const char* name;
        const char* caption;
        int left;
    } buttons[] = {
        {&okbut, "okbut", "OK", 285},
        {&cancbut, "cancbut", "Cancel", 1185},
        {&abortbut, "abortbut", "&Abort", 2085},
        {&retrybut, "retrybut", "&Retry", 2985},
        {&ignorebut, "ignorebut", "&Ignore", 3885},
        {&yesbut, "yesbut", "&Yes", 4785},
        {&nobut, "nobut", "&No", 5685},
    };
    for (const auto& b : buttons) {
        auto* pushButton = new QPushButton(QString::fromLatin1(b.caption), this);
        pushButton->setObjectName(QString::fromLatin1(b.name));
        twips::place(pushButton, b.left, 1050, MsgButtonWidth, MsgButtonHeight);
        pushButton->hide();
        // Keys go to the focused button first, so a filter on the dialog alone would see them only
        // after that button had its turn.
        pushButton->installEventFilter(this);
        *b.member = pushButton;
    }
    connect(okbut, &QPushButton::clicked, this, [this] { press(IDOK); });
    connect(cancbut, &QPushButton::clicked, this, [this] { press(IDCANCEL); });
    connect(abortbut, &QPushButton::clicked, this, [this] { press(IDABORT); });
    connect(retrybut, &QPushButton::clicked, this, [this] { press(IDRETRY); });
    connect(ignorebut, &QPushButton::clicked, this, [this] { press(IDIGNORE); });
    connect(yesbut, &QPushButton::clicked, this, [this] { press(IDYES); });
    connect(nobut, &QPushButton::clicked, this, [this] { press(IDNO); });
    setTabOrder(okbut, cancbut);
    setTabOrder(cancbut, abortbut);
    setTabOrder(abortbut, retrybut);
    setTabOrder(retrybut, ignorebut);
    setTabOrder(ignorebut, yesbut);
    setTabOrder(yesbut, nobut);

    // Names and pictures count from 1, the array from 0: i = 0 makes msgicons1 with
    // messageIcon(1).
    for (int i = 0; i < 4; ++i) {
        auto* image = new QLabel(this);
        image->setObjectName(QStringLiteral("msgicons%1").arg(i + 1));
        image->setPixmap(messageIcon(i + 1));
        twips::place(image, 285, 240, 480, 480);
        image->hide();
        msgicons[static_cast<std::size_t>(i)] = image;
    }
    installEventFilter(this);
}

// Gives null for a code outside the seven. prepare() uses the result unchecked, so a layout may
// hold these codes only.
QPushButton* gmsgbx::button(int code) const
{
    switch (code) {
    case IDOK:
        return okbut;
    case IDCANCEL:
        return cancbut;
    case IDABORT:
        return abortbut;
    case IDRETRY:
        return retrybut;
    case IDIGNORE:
        return ignorebut;
    case IDYES:
        return yesbut;
    case IDNO:
        return nobut;
    default:
        return nullptr;
    }
}

// Meant to run once per dialog: it shows the icon and buttons of this layout but hides none left
// from an earlier one.
MsgBoxLayout gmsgbx::prepare(QString& text, int flags, const QString& title)
{
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    MsgBoxEnvironment env;
    // The layout is computed in twips, so the screen's pixel width is converted; with no screen at
    // all, 640 pixels are assumed.
    env.screenWidth = twips::fromPixels(screen ? screen->geometry().width() : 640);
    // Measures with the font that paintEvent draws with, so that the computed text area matches
    // the painted lines.
    const FontTextMeasurer measurer(msgtext->font());
    const MsgBoxLayout layout = layOutMessageBox(text, flags, measurer, env);

    // 0 means no icon; 1 to 4 select msgicons[0] to msgicons[3].
    if (layout.iconIndex != 0) {
        QLabel* image = msgicons[static_cast<std::size_t>(layout.iconIndex - 1)];
        placeTwips(image, layout.iconRect);
        image->show();
    }
    msgtext->setText(layout.shownText);
    placeTwips(msgtext, layout.textRect);

    QPushButton* previous = nullptr;
    // defaultButton is an index into layout.buttons, not a button code, so the layout must hold at
    // least one button.
    QPushButton* defaultButton = button(layout.buttons[static_cast<std::size_t>(layout.defaultButton)].code);
    // Tab starts at the default button and then takes the others in layout order. With Yes, No,
    // Cancel and Cancel as default, the calls are Cancel to Yes, then Yes to No; Cancel itself is
    // shown but skipped in the chain.
    for (const MsgBoxButton& b : layout.buttons) {
        QPushButton* pushButton = button(b.code);
        placeTwips(pushButton, b.rect);
        pushButton->show();
        if (pushButton == defaultButton)
            continue;
        setTabOrder(previous ? previous : defaultButton, pushButton);
        previous = pushButton;
    }
    defaultButton->setDefault(true);
    defaultButton->setFocus();
    // Esc means Cancel where there is one, and OK in a box with OK alone. In other sets, such as
    // Yes and No, the pointer is null and Esc does nothing.
    m_escButton = layout.hasCancel ? cancbut : (layout.buttonSet == MB_OK ? okbut : nullptr);

    // The layout's size includes the window border, while setFixedSize takes the inside, so the
    // border is subtracted first.
    setFixedSize(twips::toPixels(layout.width - env.borderWidth), twips::toPixels(layout.height - env.borderHeight));
    TrimSystemMenu(this, static_cast<std::int16_t>(layout.systemMenuMode));
    setWindowTitle(title.isEmpty() ? QStringLiteral("Treewright") : title);
    FitTitle(this);
    CenterWindow(this, nullptr);
    return layout;
}

void gmsgbx::showEvent(QShowEvent* event)
{
    // The frame is known only once the window exists; centre again with it.
    QDialog::showEvent(event);
    CenterWindow(this, nullptr);
}

// The answer travels in the tag and not in the dialog's result code, so hiding is enough to end
// exec().
void gmsgbx::press(int code)
{
    m_tag = QString::number(code);
    hide();
}

// Returns true when the key is used up. Esc is used up even when no button answers it, so it can't
// close the box.
bool gmsgbx::previewKey(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (m_escButton)
            m_escButton->click();
        return true;
    }
    const QString typed = event->text();
    if (typed.isEmpty())
        return false;
    // A key of 0 after the call means it was taken, so the loop stops before another button can
    // get it. OK and Cancel aren't tried, as their captions have no accelerator.
    std::int16_t key = static_cast<std::int16_t>(typed.at(0).unicode());
    for (QPushButton* candidate : {abortbut, retrybut, ignorebut, yesbut, nobut}) {
        PressAccelerator(key, candidate);
        if (key == 0)
            return true;
    }
    return false;
}

bool gmsgbx::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && isVisible() && previewKey(static_cast<QKeyEvent*>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

void gmsgbx::keyPressEvent(QKeyEvent* event)
{
    // Esc is answered in previewKey; never let the base class reject on its own.
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}
