#include "dialogs/HelpKey.h"

#include "dialogs/ShowHelp.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>

HelpKey::HelpKey(const ProgramState& state, QWidget* mainWindow)
    : QShortcut(QKeySequence(Qt::Key_F1), mainWindow), m_state(state)
{
    setObjectName(QStringLiteral("helpKey"));
    setContext(Qt::ApplicationShortcut);
    connect(this, &QShortcut::activated, this, &HelpKey::showHelp);
    // Two main windows (each with its key) make the key ambiguous; either answers it.
    connect(this, &QShortcut::activatedAmbiguously, this, &HelpKey::showHelp);
    qApp->installEventFilter(this);
}

bool HelpKey::eventFilter(QObject* watched, QEvent* event)
{
    // Only a press the shortcut did not take arrives here as a key press.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F1 && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            showHelp();
            return true;
        }
    }
    return QShortcut::eventFilter(watched, event);
}

void HelpKey::showHelp()
{
    QObject* control = parent();
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()); menu && menu->activeAction())
        control = menu->activeAction();
    else if (QWidget* focus = QApplication::focusWidget())
        control = focus;
    else if (QWidget* active = QApplication::activeWindow())
        control = active;
    ShowHelp(m_state, control, help::Context);
}
