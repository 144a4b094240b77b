/*
 * Trims the system menus of real dialogs and reads the outcome back in three ways: the captions
 * from SystemMenuEntries, the button hints in the window flags, and the answer to Alt+F4. A dialog
 * carries its menu from one trim to the next, so cases that must not affect each other build a new
 * dialog.
 */
#include "ui/SystemMenu.h"

#include <QDialog>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(TrimSystemMenu, LeavesTheEntriesOfEachMode)
{
    struct Case
    {
        int mode;
        QStringList remaining;
        bool minimise, maximise, close;
    } const cases[] = {
        {0, {QStringLiteral("Move")}, false, false, false},
        {1, {QStringLiteral("Move"), QStringLiteral("Close")}, false, false, true},
        {2, {QStringLiteral("Restore"), QStringLiteral("Move"), QStringLiteral("Minimize")}, true, false, false},
        {3,
         {QStringLiteral("Restore"), QStringLiteral("Move"), QStringLiteral("Minimize"), QStringLiteral("Close")},
         true,
         false,
         true},
    };
    for (const auto& c : cases) {
        QDialog dialog;
        TrimSystemMenu(&dialog, static_cast<std::int16_t>(c.mode));
        EXPECT_EQ(SystemMenuEntries(&dialog), c.remaining) << "mode " << c.mode;
        // The title bar buttons have to agree with the menu: mode 2 keeps Minimize but not Close,
        // so only the minimise hint is expected.
        const Qt::WindowFlags flags = dialog.windowFlags();
        EXPECT_EQ(flags.testFlag(Qt::WindowMinimizeButtonHint), c.minimise) << "mode " << c.mode;
        EXPECT_EQ(flags.testFlag(Qt::WindowMaximizeButtonHint), c.maximise) << "mode " << c.mode;
        EXPECT_EQ(flags.testFlag(Qt::WindowCloseButtonHint), c.close) << "mode " << c.mode;
    }
}

TEST(TrimSystemMenu, OtherModesAndRepeatsDeleteWithinWhatIsLeft)
{
    QDialog dialog;
    TrimSystemMenu(&dialog, 4);
    TrimSystemMenu(&dialog, -1);
    EXPECT_EQ(SystemMenuEntries(&dialog).size(), 9);
    // A second trim works on the menu as the first left it; positions past its
    // end delete nothing.
    TrimSystemMenu(&dialog, 1);
    // Only Move and Close are left by now, and deleting by position takes Move away.
    TrimSystemMenu(&dialog, 1);
    EXPECT_EQ(SystemMenuEntries(&dialog), QStringList{QStringLiteral("Close")});
}

TEST(TrimSystemMenu, AltF4ClosesOnlyWhileCloseRemains)
{
    for (const int mode : {0, 1}) {
        QDialog dialog;
        TrimSystemMenu(&dialog, static_cast<std::int16_t>(mode));
        dialog.show();
        // The key goes out only once the dialog is on screen, so a hidden dialog afterwards is the
        // work of Alt+F4.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QTest::keyClick(&dialog, Qt::Key_F4, Qt::AltModifier);
        EXPECT_EQ(dialog.isVisible(), mode == 0) << "mode " << mode;
        // The program itself may always close the window.
        dialog.close();
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST(TrimSystemMenu, KeepsAVisibleWindowVisible)
{
    QDialog dialog;
    dialog.show();
    // Qt hides a shown widget when its window flags are set anew, so the trim has to end with the
    // window shown again.
    TrimSystemMenu(&dialog, 1);
    EXPECT_TRUE(dialog.isVisible());
}

} // namespace
