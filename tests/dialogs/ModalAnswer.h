#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Answers the next modal dialog as a user would: waits until it is shown, then
// runs the answer on it. Stops looking after a few seconds so a missing dialog
// fails the test instead of hanging it.
inline void answerModal(std::function<void(QWidget*)> answer)
{
    auto tries = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [answer = std::move(answer), tries, poll] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog && dialog->isVisible()) {
            answer(dialog);
            *poll = nullptr; // break the cycle
            // An answer that did not close the dialog fails the test rather than hanging it.
            QTimer::singleShot(2000, dialog, [dialog] {
                if (dialog->isVisible() && QApplication::activeModalWidget() == dialog) {
                    ADD_FAILURE() << "the dialog stayed open after its answer";
                    dialog->hide();
                }
            });
            return;
        }
        if (++*tries < 500)
            QTimer::singleShot(10, *poll);
        else
            *poll = nullptr;
    };
    QTimer::singleShot(0, *poll);
}

// The widget that takes typed keys in dialog.
inline QWidget* keyTarget(QWidget* dialog)
{
    QWidget* focus = dialog->focusWidget();
    return focus ? focus : dialog;
}
