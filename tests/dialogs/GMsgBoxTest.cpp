/*
 * Drives the modal message box through real key presses and clicks and compares what it shows and
 * returns with the MB_ flags passed in. A test first hands answerModal a lambda that inspects and
 * answers the dialog, and only then calls GMsgBox, which returns the code of the chosen button.
 * The order matters: the call blocks on the dialog, so an answer prepared after it would come too
 * late. The fixture swaps the beep handler for a recorder, letting tests check sound without
 * playing it.
 */
#include "support/ModalAnswer.h"

#include "dialogs/GMsgBox.h"
#include "dialogs/gmsgbx.h"
#include "ui/Beep.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class GMsgBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetBeepHandler([this](int type) { beeps.push_back(type); });
    }
    // The handler captures this, and gtest builds a new fixture for every test, so it has to be
    // dropped before the object dies.
    void TearDown() override { SetBeepHandler({}); }

    std::vector<int> beeps;
};

// Null when no button has that object name; callers use the result unchecked, so the name must
// match exactly.
QPushButton* buttonOf(QWidget* dialog, const char* name)
{
    return dialog->findChild<QPushButton*>(QString::fromLatin1(name));
}

std::vector<QString> visibleButtons(QWidget* dialog)
{
    std::vector<QString> names;
    // isHidden() reports the button's own hidden flag, whereas isVisible() would also depend on
    // the dialog being on screen.
    for (auto* b : dialog->findChildren<QPushButton*>())
        if (!b->isHidden())
            names.push_back(b->objectName());
    // Sorted so that expectations don't depend on child creation order; expected lists must be
    // alphabetical, such as nobut before yesbut.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(GMsgBoxTest, InformationMessageShowsIconTextAndCentredOk)
{
    // A failed ASSERT leaves only the lambda, so this flag shows that the checks were reached to
    // the end.
    bool checked = false;
    const ModalAnswer box = answerModal<gmsgbx>([&](QWidget* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Treewright"));
        EXPECT_EQ(visibleButtons(dialog), std::vector<QString>{QStringLiteral("okbut")});
        auto* icon = dialog->findChild<QLabel*>(QStringLiteral("msgicons4"));
        ASSERT_NE(icon, nullptr);
        EXPECT_FALSE(icon->isHidden());
        EXPECT_EQ(icon->geometry(), QRect(19, 16, 32, 32));
        for (const char* other : {"msgicons1", "msgicons2", "msgicons3"})
            EXPECT_TRUE(dialog->findChild<QLabel*>(QString::fromLatin1(other))->isHidden());
        auto* text = dialog->findChild<MsgTextArea*>(QStringLiteral("msgtext"));
        // The layout counts 15 twips to a pixel: 1080 / 15 = 72.
        EXPECT_EQ(text->x(), 72); // 1080 twips
        EXPECT_EQ(text->text(), QStringLiteral("Created page ok."));
        EXPECT_GE(dialog->width(), 184); // 2760 twips
        QPushButton* ok = buttonOf(dialog, "okbut");
        // Left margin x minus right margin (W - x - w) is 2x + w - W. An odd remainder can't be
        // split evenly, hence the tolerance of 1: W = 184, w = 75, x = 54 gives -1.
        EXPECT_LE(std::abs(ok->x() * 2 + ok->width() - dialog->width()), 1);
        EXPECT_TRUE(ok->isDefault());
        checked = true;
        ok->click();
    });
    EXPECT_EQ(GMsgBox(QStringLiteral("Created page ok."), MB_ICONINFORMATION, QStringLiteral("Treewright")), IDOK);
    EXPECT_TRUE(checked);
    EXPECT_EQ(beeps, std::vector<int>{0});
}

TEST_F(GMsgBoxTest, YesNoWithSecondDefaultAnswersItsAccessKeysAndIgnoresEsc)
{
    // The key is copied by an init capture because C++17 lambdas can't capture a structured
    // binding directly.
    for (auto [key, expected] : {std::pair{Qt::Key_Y, IDYES}, std::pair{Qt::Key_N, IDNO}}) {
        const ModalAnswer box = answerModal<gmsgbx>([&, key = key](QWidget* dialog) {
            EXPECT_EQ(visibleButtons(dialog),
                      (std::vector<QString>{QStringLiteral("nobut"), QStringLiteral("yesbut")}));
            QPushButton* yes = buttonOf(dialog, "yesbut");
            QPushButton* no = buttonOf(dialog, "nobut");
            EXPECT_EQ(no->x() - (yes->x() + yes->width()), 20); // 300 twips
            EXPECT_TRUE(no->isDefault());
            EXPECT_EQ(dialog->focusWidget(), no);
            // Without a Cancel button Esc has no answer to give, so the box must stay open for the
            // access key that follows.
            QTest::keyClick(keyTarget(dialog), Qt::Key_Escape);
            EXPECT_TRUE(dialog->isVisible());
            QTest::keyClick(keyTarget(dialog), key);
        });
        EXPECT_EQ(GMsgBox(QStringLiteral("Delete the page?"), MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2,
                          QStringLiteral("Treewright")),
                  expected);
    }
    // One beep per pass, carrying just the icon bits: 4 + 48 + 256 goes in as flags and 48 comes
    // out.
    EXPECT_EQ(beeps, (std::vector<int>{48, 48}));
}

TEST_F(GMsgBoxTest, EscAnswersOkAloneOrCancel)
{
    // Esc means OK when that is the sole button, and Cancel wherever the set has one.
    for (auto [flags, expected] : {std::pair{MB_OK, IDOK}, std::pair{MB_OKCANCEL, IDCANCEL},
                                   std::pair{MB_YESNOCANCEL, IDCANCEL}, std::pair{MB_RETRYCANCEL, IDCANCEL}}) {
        const ModalAnswer box =
            answerModal<gmsgbx>([](QWidget* dialog) { QTest::keyClick(keyTarget(dialog), Qt::Key_Escape); });
        EXPECT_EQ(GMsgBox(QStringLiteral("Go on?"), flags, QString()), expected) << flags;
    }
    // None of these flag sets includes an icon, and without one the box stays silent.
    EXPECT_TRUE(beeps.empty());
}

TEST_F(GMsgBoxTest, DefaultButtonTakesTheFocus)
{
    struct Case
    {
        // Combining flags with | promotes to int, so the value is narrowed back to 16 bits at the
        // call.
        int flags;
        const char* button;
        std::int16_t code;
    };
    // Yes/No has no third button, so MB_DEFBUTTON3 falls back to the first one, Yes. The last case
    // sets no default flag and also gets its first button.
    for (const Case& c : {Case{MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, "ignorebut", IDIGNORE},
                          Case{MB_YESNO | MB_DEFBUTTON3, "yesbut", IDYES},
                          Case{MB_YESNOCANCEL | MB_DEFBUTTON2, "nobut", IDNO}, Case{MB_OKCANCEL, "okbut", IDOK}}) {
        const ModalAnswer box = answerModal<gmsgbx>([&](QWidget* dialog) {
            QPushButton* expected = buttonOf(dialog, c.button);
            EXPECT_TRUE(expected->isDefault()) << c.flags;
            EXPECT_EQ(dialog->focusWidget(), expected) << c.flags;
            // Return ties the focus to the result: the code that comes back must belong to the
            // focused button.
            QTest::keyClick(keyTarget(dialog), Qt::Key_Return);
        });
        EXPECT_EQ(GMsgBox(QStringLiteral("Choose"), static_cast<std::int16_t>(c.flags), QString()), c.code) << c.flags;
    }
}

TEST_F(GMsgBoxTest, AccessKeysPressAbortRetryIgnoreInAnyCase)
{
    for (auto [key, expected] :
         {std::pair{Qt::Key_A, IDABORT}, std::pair{Qt::Key_R, IDRETRY}, std::pair{Qt::Key_I, IDIGNORE}}) {
        const ModalAnswer box = answerModal<gmsgbx>([key = key](QWidget* dialog) {
            QTest::keyClick(keyTarget(dialog), Qt::Key_X); // no button has it
            QTest::keyClick(keyTarget(dialog), Qt::Key_Y); // Yes is hidden in this set
            EXPECT_TRUE(dialog->isVisible());
            // Shift makes the typed letter upper case; the Yes/No test sends its letters without
            // it, which covers the other case.
            QTest::keyClick(keyTarget(dialog), key, Qt::ShiftModifier);
        });
        EXPECT_EQ(GMsgBox(QStringLiteral("Disk not ready"), MB_ABORTRETRYIGNORE | MB_ICONSTOP, QString()), expected);
    }
}

TEST_F(GMsgBoxTest, AltF4ClosesOnlyWhereTheSystemMenuKeepsClose)
{
    const ModalAnswer save = answerModal<gmsgbx>([](QWidget* dialog) {
        // On a timeout the lambda ends here, before any key is sent.
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        QTest::keyClick(keyTarget(dialog), Qt::Key_F4, Qt::AltModifier);
    });
    EXPECT_EQ(GMsgBox(QStringLiteral("Save?"), MB_YESNOCANCEL, QString()), IDCANCEL);

    const ModalAnswer remove = answerModal<gmsgbx>([](QWidget* dialog) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        QTest::keyClick(keyTarget(dialog), Qt::Key_F4, Qt::AltModifier); // no Close without a Cancel button
        EXPECT_TRUE(dialog->isVisible());
        QTest::keyClick(keyTarget(dialog), Qt::Key_N);
    });
    EXPECT_EQ(GMsgBox(QStringLiteral("Delete?"), MB_YESNO, QString()), IDNO);
}

TEST_F(GMsgBoxTest, LongTextIsShortenedInPlaceAndWrappedInsideTheTextArea)
{
    QString text;
    // The sentence has 29 characters, so the loop stops after 69 rounds at 2001, well over the
    // 1024 that remain after the call.
    while (text.size() < 2000)
        text += QStringLiteral("The host refused the change. ");
    const ModalAnswer box = answerModal<gmsgbx>([](QWidget* dialog) {
        auto* area = dialog->findChild<MsgTextArea*>(QStringLiteral("msgtext"));
        const QFontMetrics metrics(area->font());
        // The area's text already contains the wrapping as CR LF pairs, so splitting on them
        // yields the lines as laid out, and each can be measured against the area's width.
        const QStringList lines = area->text().split(QStringLiteral("\r\n"));
        EXPECT_GT(lines.size(), 5);
        EXPECT_LE(area->width(), 460); // 6900 twips
        for (const QString& line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line), area->width());
        EXPECT_GE(area->height(), lines.size() * metrics.height());
        QPushButton* ok = buttonOf(dialog, "okbut");
        EXPECT_GE(ok->y(), area->geometry().bottom());
        EXPECT_LE(ok->geometry().bottom(), dialog->height());
        ok->click();
    });
    EXPECT_EQ(GMsgBox(text, MB_ICONEXCLAMATION, QStringLiteral("Treewright")), IDOK);
    // GMsgBox cuts the caller's own string, not just the displayed copy, so text is shorter once
    // the call returns.
    EXPECT_EQ(text.size(), 1024);
}

} // namespace
