/*
 * Builds the fixed-size dialogs and checks their window flags, their size and their layout without
 * running them modally. titleRoom works out how wide a title needs its window to be, and both
 * tests hold the dialogs to it: one for the titles the program uses, the other for a title so long
 * that the dialog has to grow.
 */
#include "dialogs/GInputBox.h"
#include "dialogs/LoginDialog.h"
#include "dialogs/MsgBoxFlags.h"
#include "dialogs/frmAbout.h"
#include "dialogs/ginpbx.h"
#include "dialogs/gmsgbx.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Room for the title in bold, the window icon and the three buttons a window
// manager may draw whatever the window asks for.
int titleRoom(const QWidget& dialog)
{
    QFont bold = QApplication::font("QMdiSubWindowTitleBar");
    bold.setBold(true);
    const int bar = dialog.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &dialog);
    // One title bar height for the icon and one for each of three buttons: a title 100 wide with a
    // bar of 20 needs 100 + 4 * 20 = 180.
    return QFontMetrics(bold).horizontalAdvance(dialog.windowTitle()) + 4 * bar;
}

// The dialogs with a fixed border, each as the program shows it.
TEST(FixedDialogs, HaveNoMinimiseOrMaximiseButtonAndKeepTheirOwnCloseButton)
{
    // Each entry is a maker, so a dialog is built in its own round and destroyed at the end of it.
    // A message box with OK alone expects no close button; with Cancel beside it, it expects one.
    const struct
    {
        const char* name;
        std::function<std::unique_ptr<QWidget>()> make;
        bool closeButton;
    } cases[] = {
        {"about box", [] { return std::make_unique<frmAbout>(); }, false},
        {"login dialog", [] { return std::make_unique<LoginDialog>(); }, true},
        {"message box, OK",
         [] {
             auto box = std::make_unique<gmsgbx>();
             QString text = QStringLiteral("Saved.");
             box->prepare(text, MB_OK, QStringLiteral("Treewright"));
             return box;
         },
         false},
        {"message box, OK and Cancel",
         [] {
             auto box = std::make_unique<gmsgbx>();
             QString text = QStringLiteral("Delete it?");
             box->prepare(text, MB_OKCANCEL, QStringLiteral("Treewright"));
             return box;
         },
         true},
        {"input box",
         [] {
             auto box = std::make_unique<ginpbx>();
             box->prepare(QStringLiteral("Name:"), QStringLiteral("Rename"), QString(), InputBoxCentred, 0);
             return box;
         },
         true},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<QWidget> dialog = c.make();
        const Qt::WindowFlags flags = dialog->windowFlags();
        // The mask cuts out the window type, which is a value in those bits and not a flag to test
        // by itself.
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog) << c.name;
        // Without the customise hint the window manager adds what it likes.
        EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint)) << c.name;
        EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint)) << c.name;
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint)) << c.name;
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint)) << c.name;
        EXPECT_EQ(flags.testFlag(Qt::WindowCloseButtonHint), c.closeButton) << c.name;
        // Equal limits are what keeps the border from being dragged.
        EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize()) << c.name;
        EXPECT_GE(dialog->width(), titleRoom(*dialog)) << c.name;
    }
}

TEST(FixedDialogs, ALongTitleWidensTheDialogAndItsContentsStayCentred)
{
    const QString title = QStringLiteral("Treewright - a title far longer than any design width allows for");

    gmsgbx box;
    QString text = QStringLiteral("Saved.");
    box.prepare(text, MB_OK, title);
    EXPECT_EQ(box.windowTitle(), title);
    EXPECT_GE(box.width(), titleRoom(box));
    // Two pixels are allowed for the rounding of both halves.
    EXPECT_NEAR(box.okbut->geometry().center().x(), box.width() / 2, 2);

    ginpbx input;
    // The short title gives the layout that the widened box is measured against.
    input.prepare(QStringLiteral("Name:"), QStringLiteral("Rename"), QString(), InputBoxCentred, 0);
    const int designWidth = input.width();
    const QRect designField = input.response->geometry();
    ginpbx widened;
    widened.prepare(QStringLiteral("Name:"), title, QString(), InputBoxCentred, 0);
    EXPECT_GE(widened.width(), titleRoom(widened));
    const int extra = widened.width() - designWidth;
    // The field moves by half of what the box gained: 101 pixels more shift it by 50, and one
    // pixel is allowed for rounding.
    EXPECT_NEAR(widened.response->x(), designField.x() + extra / 2, 1);
    // Only the place may change. The field keeps its size and the box its height.
    EXPECT_EQ(widened.response->size(), designField.size());
    EXPECT_EQ(widened.height(), input.height());
}

} // namespace
