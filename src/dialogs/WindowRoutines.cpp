/*
 * Places windows on the screen, keeps a model of each window's system menu and clicks buttons by
 * their access keys. The menu is a list of entry names held in a dynamic property of the window
 * itself, so nothing has to be freed or looked up elsewhere. trimSystemMenu writes that list and
 * derives the title-bar buttons from it, and systemMenuHasClose reads it back.
 */
#include "dialogs/WindowRoutines.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QWidget>

namespace dialogwin {

namespace {

const char* const SystemMenuProperty = "treewrightSystemMenu";

QStringList standardSystemMenu()
{
    return {QStringLiteral("Restore"),  QStringLiteral("Move"),      QStringLiteral("Size"),
            QStringLiteral("Minimize"), QStringLiteral("Maximize"),  QStringLiteral("-"),
            QStringLiteral("Close"),    QStringLiteral("-"),         QStringLiteral("Switch To")};
}

QRect screenArea(const QWidget* window)
{
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 640, 480);
}

} // namespace

void centerWindow(QWidget* window, QWidget* reference)
{
    if (window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    const QRect screen = screenArea(window);
    QRect frame = window->frameGeometry();
    // The screen limit applies to the size with the frame, but resize() takes the size without it,
    // so the difference is kept to convert between them.
    const QSize margins = frame.size() - window->geometry().size();
    if (frame.width() > screen.width() || frame.height() > screen.height()) {
        window->resize(std::min(frame.width(), screen.width()) - margins.width(),
                       std::min(frame.height(), screen.height()) - margins.height());
        frame.setSize(window->size() + margins);
    }
    QRect area = screen;
    if (reference && !(reference->windowState() & Qt::WindowMinimized))
        area = reference->frameGeometry();

    int left = area.left() + (area.width() - frame.width()) / 2;
    if (left < screen.left())
        left = screen.left();
    // On a screen from 0 to 1920, a frame 500 wide over a reference at 1700 with width 400 starts
    // at 1650. It sticks out by 230 and moves back to 1420.
    const int overRight = left + frame.width() - (screen.left() + screen.width());
    if (overRight > 0 && left - overRight > screen.left())
        left -= overRight;
    int top = area.top() + (area.height() - frame.height()) / 2;
    if (top < screen.top())
        top = screen.top();
    const int overBottom = top + frame.height() - (screen.top() + screen.height());
    if (overBottom > 0 && top - overBottom > screen.top())
        top -= overBottom;
    window->move(left, top);
}

void trimSystemMenu(QWidget* window, int mode)
{
    // Each step deletes one entry by position; positions shift after each deletion.
    static const int deletions[4][8] = {
        {0, 1, 1, 1, 1, 1, 1, 1}, {0, 1, 1, 1, 1, 2, 2, -1}, {2, 3, 3, 3, 3, 3, -1, -1}, {2, 3, 3, 4, 4, -1, -1, -1}};
    if (mode < 0 || mode > 3)
        return;
    // A menu trimmed before is trimmed further from what was left, not from the standard list.
    QStringList menu = window->property(SystemMenuProperty).isValid()
                           ? window->property(SystemMenuProperty).toStringList()
                           : standardSystemMenu();
    // Mode 1 deletes Restore, then position 1 four times (Size, Minimize, Maximize and a
    // separator), then position 2 twice (a separator and Switch To), which leaves Move and Close.
    // The -1 entries only fill the row.
    for (int position : deletions[mode]) {
        if (position >= 0 && position < menu.size())
            menu.removeAt(position);
    }
    window->setProperty(SystemMenuProperty, menu);

    Qt::WindowFlags flags = window->windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    flags.setFlag(Qt::WindowSystemMenuHint, true);
    flags.setFlag(Qt::WindowCloseButtonHint, menu.contains(QStringLiteral("Close")));
    flags.setFlag(Qt::WindowMinimizeButtonHint, menu.contains(QStringLiteral("Minimize")));
    flags.setFlag(Qt::WindowMaximizeButtonHint, menu.contains(QStringLiteral("Maximize")));
    // Qt hides a visible window when its flags change, so a caller that trims one on screen must
    // show it again.
    window->setWindowFlags(flags);
}

bool systemMenuHasClose(const QWidget* window)
{
    const QVariant menu = window->property(SystemMenuProperty);
    return !menu.isValid() || menu.toStringList().contains(QStringLiteral("Close"));
}

void pressAccelerator(int& key, QAbstractButton* button)
{
    const QString caption = button->text();
    const qsizetype p = caption.indexOf(QLatin1Char('&'));
    // An '&' at the end of the caption has no character after it to compare.
    if (p < 0 || p + 1 >= caption.size() || !button->isEnabled() || button->isHidden())
        return;
    if (caption.at(p + 1).toUpper() != QChar(key).toUpper())
        return;
    button->click();
    key = 0;
}

} // namespace dialogwin
