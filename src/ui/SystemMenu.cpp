/*
 * Models a window's system menu as a list of entry names and makes the window behave accordingly.
 * TrimSystemMenu finds or creates the model on the placed window, deletes entries by position,
 * then has the model turn what is left into title-bar buttons. From then on the model's event
 * filter and Alt+F4 shortcut consult the same list, so the presence of "Close" decides all three.
 * The model is a child of its window and is destroyed with it.
 */
#include "ui/SystemMenu.h"

#include "ui/WindowUtil.h"

#include <QCloseEvent>
#include <QEvent>
#include <QShortcut>
#include <QWidget>

namespace {

QStringList standardEntries()
{
    // The order matters: the modes of TrimSystemMenu delete by position, and the separators count.
    return {QStringLiteral("Restore"),  QStringLiteral("Move"),     QStringLiteral("Size"),
            QStringLiteral("Minimize"), QStringLiteral("Maximize"), QStringLiteral("-"),
            QStringLiteral("Close"),    QStringLiteral("-"),        QStringLiteral("Switch To")};
}

// Lives on the window it models; filters the system's close events while the
// menu has no Close and carries out Alt+F4 while it has.
class SystemMenuModel : public QObject
{
public:
    explicit SystemMenuModel(QWidget* window) : QObject(window), m_window(window), m_entries(standardEntries())
    {
        // modelOf finds the model by this name. The class declares no Q_OBJECT, so the type in
        // that search does not tell it from other QObject children.
        setObjectName(QStringLiteral("systemMenu"));
        window->installEventFilter(this);
        auto* altF4 = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F4), window);
        altF4->setContext(Qt::WindowShortcut);
        connect(altF4, &QShortcut::activated, this, [this] {
            if (allowsClose())
                m_window->close();
        });
    }

    QStringList& entries() { return m_entries; }
    const QStringList& entries() const { return m_entries; }
    bool allowsClose() const { return m_entries.contains(QStringLiteral("Close")); }

    // Rebuilds the window flags from the entries left. CustomizeWindowHint makes the single button
    // hints count instead of the platform's default set.
    void applyButtons()
    {
        const bool wasVisible = m_window->isVisible();
        Qt::WindowFlags flags =
            m_window->windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
        flags.setFlag(Qt::WindowMinimizeButtonHint, m_entries.contains(QStringLiteral("Minimize")));
        flags.setFlag(Qt::WindowMaximizeButtonHint, m_entries.contains(QStringLiteral("Maximize")));
        flags.setFlag(Qt::WindowCloseButtonHint, allowsClose());
        // Setting flags hides the window, so an unchanged set is left alone.
        if (flags == m_window->windowFlags())
            return;
        m_window->setWindowFlags(flags);
        if (wasVisible)
            m_window->show(); // changing the flags hides a window
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A close from the window system is spontaneous; one from close() in the program is not,
        // and passes.
        if (watched == m_window && event->type() == QEvent::Close && event->spontaneous() && !allowsClose()) {
            event->ignore();
            return true;
        }
        return false;
    }

private:
    QWidget* m_window;
    QStringList m_entries;
};

SystemMenuModel* modelOf(QWidget* placed)
{
    return placed->findChild<SystemMenuModel*>(QStringLiteral("systemMenu"), Qt::FindDirectChildrenOnly);
}

} // namespace

void TrimSystemMenu(QWidget* window, std::int16_t mode)
{
    QWidget* placed = PlacedWindow(window);
    if (!placed || mode < 0 || mode > 3)
        return;
    // A model from an earlier call is trimmed further, not reset: mode 1 applied twice leaves
    // Close alone.
    SystemMenuModel* model = modelOf(placed);
    if (!model)
        model = new SystemMenuModel(placed);
    QStringList& entries = model->entries();
    // Deletion by position, as the system does it: later positions shift down,
    // and a position past the end deletes nothing.
    const auto deleteAt = [&entries](int position, int times) {
        for (int i = 0; i < times; ++i) {
            if (position < entries.size())
                entries.removeAt(position);
        }
    };
    switch (mode) {
    case 0:
        // Restore goes, then the seven entries after Move.
        deleteAt(0, 1);
        deleteAt(1, 7);
        break;
    case 1:
        // After Restore goes, Move is at 0: Size, Minimize, Maximize and a separator are deleted
        // at 1. Close is then at 1, and the separator and Switch To behind it go.
        deleteAt(0, 1);
        deleteAt(1, 4);
        deleteAt(2, 2);
        break;
    case 2:
        // Size goes, then the five entries from Maximize on.
        deleteAt(2, 1);
        deleteAt(3, 5);
        break;
    case 3:
        // Size goes, then Maximize and its separator, which brings Close to 3; the last two
        // entries follow.
        deleteAt(2, 1);
        deleteAt(3, 2);
        deleteAt(4, 2);
        break;
    }
    model->applyButtons();
}

QStringList SystemMenuEntries(QWidget* window)
{
    QWidget* placed = PlacedWindow(window);
    if (!placed)
        return {};
    const SystemMenuModel* model = modelOf(placed);
    return model ? model->entries() : standardEntries();
}
