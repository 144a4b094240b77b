#pragma once

#include "dialogs/MsgBoxFlags.h"
#include "dialogs/gmsgbx.h"
#include "support/ModalAnswer.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <vector>

// What a message box showed.
struct ShownMessage
{
    QString text; // as drawn: the box's own line breaks are in it
    QString title;
    int icon = 0;          // MB_ICONSTOP, MB_ICONQUESTION, MB_ICONEXCLAMATION, MB_ICONINFORMATION; 0 none
    QString defaultButton; // its caption without the access-key mark
};

inline QString captionOf(const QPushButton* button)
{
    return button->text().remove(QLatin1Char('&'));
}

inline ShownMessage readMessageBox(const gmsgbx* box)
{
    ShownMessage shown{box->msgtext->text(), box->windowTitle(), 0, {}};
    for (std::size_t i = 0; i < box->msgicons.size(); ++i) {
        if (box->msgicons[i]->isVisibleTo(box))
            shown.icon = MB_ICONSTOP * static_cast<int>(i + 1);
    }
    for (const QPushButton* button : box->findChildren<QPushButton*>()) {
        if (button->isVisibleTo(box) && button->isDefault())
            shown.defaultButton = captionOf(button);
    }
    return shown;
}

// Clicks the visible button of dialog whose caption, without its access-key
// mark, is caption, as a user who reads it would. Without one the test fails,
// naming what the dialog says, and the dialog is put away.
inline void clickButton(QDialog* dialog, const QString& caption, const QString& says)
{
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->isVisibleTo(dialog) && captionOf(button) == caption) {
            button->click();
            return;
        }
    }
    ADD_FAILURE() << "no button " << caption.toStdString() << " on: " << says.toStdString();
    dialog->done(0);
}

// Expects a message box: notes what it shows in shown and presses its button
// with this caption.
[[nodiscard]] inline ModalAnswer answerMessageBox(std::vector<ShownMessage>& shown, const QString& caption,
                                                  std::source_location where = std::source_location::current())
{
    return answerModal<gmsgbx>(
        [&shown, caption](gmsgbx* box) {
            shown.push_back(readMessageBox(box));
            clickButton(box, caption, shown.back().text);
        },
        {}, where);
}

// The same, pressing its first visible button, as a user who reads and goes on would.
[[nodiscard]] inline ModalAnswer answerMessageBox(std::vector<ShownMessage>& shown,
                                                  std::source_location where = std::source_location::current())
{
    return answerModal<gmsgbx>(
        [&shown](gmsgbx* box) {
            shown.push_back(readMessageBox(box));
            for (QPushButton* button : {box->okbut, box->yesbut, box->abortbut, box->retrybut}) {
                if (button->isVisibleTo(box)) {
                    button->click();
                    return;
                }
            }
        },
        {}, where);
}
