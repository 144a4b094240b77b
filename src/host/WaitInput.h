#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

// Keeps made-up user input from the windows while a call waits; what the window
// system holds back meanwhile comes once the call returns.
class InputHold : public QObject
{
public:
    InputHold()
    {
        // The windows are the main thread's; a wait on another thread holds none.
        QCoreApplication* app = QCoreApplication::instance();
        if (app && app->thread() == QThread::currentThread())
            app->installEventFilter(this);
    }
    // While the program is asked whether to go on, it takes input (its Cancel, say).
    void let(bool through) { m_through = through; }

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (m_through)
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        case QEvent::Close:
            return event->spontaneous(); // the user's, from the window system
        default:
            return false;
        }
    }

private:
    bool m_through = false;
};
