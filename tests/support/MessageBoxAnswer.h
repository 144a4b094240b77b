#pragma once

#include "dialogs/gmsgbx.h"
#include "support/ModalAnswer.h"

#include <QLabel>
#include <QPushButton>

#include <vector>

// What a message box showed.
struct ShownMessage
{
    QString text;
    QString title;
    int icon = 0; // 16 stop, 32 question, 48 exclamation, 64 information; 0 none
};

// Expects a message box: notes what it shows in shown and presses its first
// visible button, as a user who reads and goes on would.
[[nodiscard]] inline ModalAnswer answerMessageBox(std::vector<ShownMessage>& shown,
                                                  std::source_location where = std::source_location::current())
{
    return answerModal<gmsgbx>(
        [&shown](gmsgbx* box) {
            ShownMessage s{box->msgtext->text(), box->windowTitle(), 0};
            for (int i = 0; i < 4; ++i) {
                if (box->msgicons[i]->isVisibleTo(box))
                    s.icon = 16 * (i + 1);
            }
            shown.push_back(s);
            for (QPushButton* button : {box->okbut, box->yesbut, box->abortbut, box->retrybut}) {
                if (button->isVisibleTo(box)) {
                    button->click();
                    return;
                }
            }
        },
        {}, where);
}

// Expects a message box with the buttons of a question: notes what it shows and
// presses the button of the answer (6 Yes, 7 No, 2 Cancel, 1 OK).
[[nodiscard]] inline ModalAnswer answerMessageBoxWith(std::vector<ShownMessage>& shown, int answer,
                                                      std::source_location where = std::source_location::current())
{
    return answerModal<gmsgbx>(
        [&shown, answer](gmsgbx* box) {
            ShownMessage s{box->msgtext->text(), box->windowTitle(), 0};
            for (int i = 0; i < 4; ++i) {
                if (box->msgicons[i]->isVisibleTo(box))
                    s.icon = 16 * (i + 1);
            }
            shown.push_back(s);
            QPushButton* button = answer == 6   ? box->yesbut
                                  : answer == 7 ? box->nobut
                                  : answer == 2 ? box->cancbut
                                                : box->okbut;
            if (button->isVisibleTo(box))
                button->click();
        },
        {}, where);
}
