/*
 * Asks the user for one line of text in a modal dialog. The caller runs prepare() first, which
 * fills the texts and stores the wanted position, then shows the dialog and reads the answer from
 * tag(). Typed keys pass through an event filter that refuses text too wide for the field, so the
 * response does not scroll while typing. Both buttons store their answer in m_tag before hiding
 * the dialog.
 */
#include "dialogs/ginpbx.h"

#include "dialogs/GInputBox.h"
#include "ui/Beep.h"
#include "ui/DesignFont.h"
#include "ui/SystemMenu.h"
#include "ui/Twips.h"
#include "ui/WindowUtil.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

ginpbx::ginpbx(QWidget* parent) : QDialog(parent, FixedDialogFlags())
{
    setObjectName(QStringLiteral("ginpbx"));
    setWindowTitle(QStringLiteral("GInputBox"));
    setFont(designFont(8.25));
    setFormGrey(this);
    setFixedSize(twips::toPixels(3810), twips::toPixels(3000));

    prompt = new QLabel(this);
    prompt->setObjectName(QStringLiteral("prompt"));
    prompt->setWordWrap(true);
    prompt->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    prompt->setAttribute(Qt::WA_TranslucentBackground);
    twips::place(prompt, 150, 150, 2205, 2310);

    response = new QLineEdit(this);
    response->setObjectName(QStringLiteral("response"));
    twips::place(response, 150, 2550, 3465, 300);
    // The filter sees a key before the line edit does, so a refused character never enters the
    // text.
    response->installEventFilter(this);

    okbut = new QPushButton(QStringLiteral("OK"), this);
    okbut->setObjectName(QStringLiteral("okbut"));
    twips::place(okbut, 2565, 150, 1050, 345);
    okbut->setDefault(true);

    cancbut = new QPushButton(QStringLiteral("Cancel"), this);
    cancbut->setObjectName(QStringLiteral("cancbut"));
    twips::place(cancbut, 2565, 540, 1050, 345);

    setTabOrder(response, okbut);
    setTabOrder(okbut, cancbut);
    setTabOrder(cancbut, prompt);

    // Hiding ends a running exec() without setting a result code, so callers must judge by tag().
    // OK on an empty field and Cancel both leave it empty.
    connect(okbut, &QPushButton::clicked, this, [this] {
        m_tag = response->text();
        hide();
    });
    connect(cancbut, &QPushButton::clicked, this, [this] {
        m_tag.clear();
        hide();
    });
}

void ginpbx::prepare(const QString& promptText, const QString& title, const QString& defaultText, int x, int y)
{
    prompt->setText(promptText);
    setWindowTitle(title);
    response->setText(defaultText);
    TrimSystemMenu(this, 1);
    FitTitle(this);

    m_x = x;
    m_y = y;
    place();

    // The default text starts selected, so the first key typed replaces it; fitsInResponse leaves
    // selected text out of its measurement for the same reason.
    response->setSelection(0, static_cast<int>(defaultText.size()));
    response->setFocus();
}

// InputBoxCentred in m_x selects centring, and m_y is then ignored. The box goes halfway across
// but only a third of the free height down: a 300 by 240 frame on a 1920 by 1080 screen lands at
// 810, 280. Other values are twips from the desktop origin.
void ginpbx::place()
{
    if (m_x == InputBoxCentred) {
        QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->geometry() : QRect(0, 0, 640, 480);
        const QSize size = frameGeometry().size();
        move(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 3);
    } else {
        move(twips::toPixels(m_x), twips::toPixels(m_y));
    }
}

void ginpbx::showEvent(QShowEvent* event)
{
    // The frame is known only once the window exists; place again with it.
    QDialog::showEvent(event);
    place();
}

bool ginpbx::fitsInResponse(const QString& typed) const
{
    // The text the key would leave, measured against the field's inner width.
    QString after = response->text();
    int cursor = response->cursorPosition();
    // Typing replaces a selection, so it is cut out first. The cursor may stand at either end of
    // it, hence the insertion point moves to its start.
    if (response->hasSelectedText()) {
        cursor = response->selectionStart();
        after.remove(cursor, response->selectedText().size());
    }
    after.insert(cursor, typed);
    const int frame = response->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, response);
    const QMargins margins = response->textMargins();
    const int usable = response->width() - 2 * frame - 2 * 2 - margins.left() - margins.right();
    return response->fontMetrics().horizontalAdvance(after) <= usable - twips::toPixels(4);
}

bool ginpbx::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == response && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const QString typed = key->text();
        // Backspace and other control characters are not printable and pass, so a full field can
        // still be shortened.
        const bool printable = !typed.isEmpty() && typed.at(0).isPrint();
        if (printable && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && !fitsInResponse(typed)) {
            MessageBeep(0);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ginpbx::keyPressEvent(QKeyEvent* event)
{
    // Going through the Cancel button clears m_tag as a click would; the base class would only
    // reject.
    if (event->key() == Qt::Key_Escape) {
        cancbut->click();
        return;
    }
    QDialog::keyPressEvent(event);
}
