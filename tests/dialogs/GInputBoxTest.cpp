/*
 * Drives a real input box and checks both what it shows and what it returns. Each test hands
 * answerModal a callback, keeps the returned object in a local, and only then calls GInputBox,
 * because the dialog has to be answered while that call is still running. The callback types,
 * clicks or closes; facts needed afterwards leave it through captured locals and are compared once
 * the call has returned.
 */
#include "support/ModalAnswer.h"

#include "dialogs/GInputBox.h"
#include "dialogs/ginpbx.h"
#include "ui/Beep.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QLineEdit* responseOf(QWidget* dialog)
{
    return dialog->findChild<QLineEdit*>(QStringLiteral("response"));
}

TEST(GInputBox, ShowsTheDefaultSelectedAndReturnsWhatWasTypedOnOk)
{
    const ModalAnswer box = answerModal<ginpbx>([](QWidget* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Rename"));
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("prompt"))->text(), QStringLiteral("New name:"));
        QLineEdit* response = responseOf(dialog);
        EXPECT_EQ(response->selectedText(), QStringLiteral("FORUMS"));
        EXPECT_EQ(dialog->focusWidget(), response);
        // The default is still selected, so the first key replaces it: FORUMS becomes CHAT, not
        // FORUMSCHAT.
        QTest::keyClicks(response, QStringLiteral("CHAT"));
        EXPECT_EQ(response->text(), QStringLiteral("CHAT"));
        QTest::keyClick(response, Qt::Key_Return); // OK is the default button
    });
    EXPECT_EQ(GInputBox(QStringLiteral("New name:"), QStringLiteral("Rename"), QStringLiteral("FORUMS")),
              QStringLiteral("CHAT"));
}

TEST(GInputBox, CancelEscAndCloseReturnAnEmptyText)
{
    // std::function gives the three lambdas one type, so a single loop can run them.
    const std::function<void(QWidget*)> answers[] = {
        [](QWidget* d) { d->findChild<QPushButton*>(QStringLiteral("cancbut"))->click(); },
        [](QWidget* d) { QTest::keyClick(responseOf(d), Qt::Key_Escape); },
        [](QWidget* d) {
            // Alt+F4 is sent only once the window is active. A failed ASSERT leaves just this
            // lambda, not the test.
            ASSERT_TRUE(QTest::qWaitForWindowActive(d));
            QTest::keyClick(responseOf(d), Qt::Key_F4, Qt::AltModifier);
        },
    };
    for (const auto& answer : answers) {
        const ModalAnswer box = answerModal<ginpbx>([&](QWidget* dialog) {
            // Typing first proves that neither the new text nor the default "old" comes back.
            // QString() also equals an empty, non-null string.
            QTest::keyClicks(responseOf(dialog), QStringLiteral("typed"));
            answer(dialog);
        });
        EXPECT_EQ(GInputBox(QStringLiteral("Name:"), QStringLiteral("T"), QStringLiteral("old")), QString());
    }
}

TEST(GInputBox, PlacesItselfAtTheGivenTwipsOrCentredHigh)
{
    QPoint placed;
    const ModalAnswer placedBox = answerModal<ginpbx>([&](QWidget* dialog) {
        placed = dialog->pos();
        dialog->close();
    });
    GInputBox(QStringLiteral("p"), QStringLiteral("t"), QString(), 1500, 3000);
    // At 15 twips to the pixel, 1500 and 3000 become 100 and 200.
    EXPECT_EQ(placed, QPoint(100, 200));

    QRect centred;
    const ModalAnswer centredBox = answerModal<ginpbx>([&](QWidget* dialog) {
        centred = dialog->frameGeometry();
        dialog->close();
    });
    GInputBox(QStringLiteral("p"), QStringLiteral("t"), QString());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_NEAR(centred.left(), (screen.width() - centred.width()) / 2, 1);
    // A third of the spare height goes above the box: with 600 spare pixels, top is 200.
    EXPECT_NEAR(centred.top(), (screen.height() - centred.height()) / 3, 1);
}

TEST(GInputBox, RefusesCharactersThatWouldOverflowTheField)
{
    int beeps = 0;
    // The handler holds a reference to a local, so it must be removed before the test returns.
    SetBeepHandler([&](int) { ++beeps; });
    QString shown;
    const ModalAnswer box = answerModal<ginpbx>([&](QWidget* dialog) {
        QLineEdit* response = responseOf(dialog);
        QTest::keyClicks(response, QString(200, QLatin1Char('W')));
        shown = response->text();
        QTest::keyClick(response, Qt::Key_Backspace); // always accepted
        EXPECT_EQ(response->text().size(), shown.size() - 1);
        response->selectAll();
        QTest::keyClicks(response, QStringLiteral("X")); // replaces the selection, so it fits
        EXPECT_EQ(response->text(), QStringLiteral("X"));
        dialog->findChild<QPushButton*>(QStringLiteral("okbut"))->click();
    });
    EXPECT_EQ(GInputBox(QStringLiteral("p"), QStringLiteral("t"), QString()), QStringLiteral("X"));
    SetBeepHandler({});
    EXPECT_GT(shown.size(), 5);
    EXPECT_LT(shown.size(), 200);
    // Each refused key beeps once: if 30 of the 200 fit, 170 beeps are due. Backspace and the
    // replacing X must add none.
    EXPECT_EQ(beeps, 200 - shown.size());
}

} // namespace
