#pragma once

#include "dialogs/gmsgbx.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <memory>
#include <vector>

// Answers every message box shown while it lives, as a user would: reads the
// text, title and icon it shows and presses its first visible button.
class MessageBoxes
{
public:
    struct Shown
    {
        QString text;
        QString title;
        int icon = 0; // 16 stop, 32 question, 48 exclamation, 64 information; 0 none
    };

    MessageBoxes() : m_timer(std::make_unique<QTimer>())
    {
        m_timer->setInterval(5);
        QObject::connect(m_timer.get(), &QTimer::timeout, [this] { answer(); });
        m_timer->start();
    }

    const std::vector<Shown>& shown() const { return m_shown; }

private:
    void answer()
    {
        auto* box = qobject_cast<gmsgbx*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        Shown s{box->msgtext->text(), box->windowTitle(), 0};
        for (int i = 0; i < 4; ++i) {
            if (box->msgicons[i]->isVisibleTo(box))
                s.icon = 16 * (i + 1);
        }
        m_shown.push_back(s);
        for (QPushButton* button : {box->okbut, box->yesbut, box->abortbut, box->retrybut}) {
            if (button->isVisibleTo(box)) {
                button->click();
                return;
            }
        }
    }

    std::unique_ptr<QTimer> m_timer;
    std::vector<Shown> m_shown;
};
