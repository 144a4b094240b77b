/*
 * Sends F1 to modal dialogs, to the main window's controls and to an open menu, and compares the
 * context of the help viewer that appears with the expected topic number. The fixture gives the
 * main window context 9 and ties a HelpKey to it; controls and dialogs get numbers of their own
 * through SetHelpContext. Modal cases go through runModal, which queues the answer first, and
 * pressF1AndClose, which acts inside the dialog's loop and then rejects it. Each viewer is closed
 * before the next key press, because shownViewer() takes the first visible one it finds.
 */
#include "dialogs/HelpKey.h"
#include "dialogs/GInputBox.h"
#include "dialogs/GMsgBox.h"
#include "dialogs/HelpViewer.h"
#include "dialogs/LoginDialog.h"
#include "support/ModalAnswer.h"
#include "ui/Help.h"
#include "ui/ProgramState.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Visibility is part of the test because a viewer that was closed but still exists must count as
// no help shown.
HelpViewer* shownViewer()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* viewer = qobject_cast<HelpViewer*>(w); viewer && viewer->isVisible())
            return viewer;
    }
    return nullptr;
}

// Runs show, which opens a modal dialog and returns once it closes, and answers
// the dialog from inside its loop.
void runModal(const std::function<void()>& show, const std::function<void(QDialog*)>& answer)
{
    // The expectation has to exist before show() runs: show() returns after the dialog closes, and
    // it is the answer that closes it.
    ModalAnswer expected = answerModal(QDialog::staticMetaObject, {},
                                       [&answer](QWidget* dialog) { answer(static_cast<QDialog*>(dialog)); });
    show();
    EXPECT_TRUE(expected.wait()) << "no modal dialog showed";
}

// Presses F1 where the dialog has its focus; the help that opens must show
// context, and take clicks although the dialog is modal.
void pressF1AndClose(QDialog* dialog, int context)
{
    // A dialog in which no child has the focus gets the key itself.
    QWidget* focus = dialog->focusWidget() ? dialog->focusWidget() : dialog;
    QTest::keyClick(focus, Qt::Key_F1);
    HelpViewer* viewer = shownViewer();
    // A non-fatal failure, so that reject() below is still reached; leaving early would keep the
    // dialog's modal loop running.
    if (!viewer) {
        ADD_FAILURE() << "F1 opened no help in " << dialog->metaObject()->className();
    } else {
        EXPECT_EQ(viewer->currentContext(), context) << dialog->metaObject()->className();
        QListWidget* list = viewer->lstContents;
        QListWidgetItem* last = list->item(list->count() - 1);
        // Scrolling comes before the position is computed, since the rectangle of an item out of
        // view lies outside the viewport and the click would miss it.
        list->scrollToItem(last);
        // Through the window, as the window system delivers it: where a modal block would stop it.
        const QPoint inViewer = list->viewport()->mapTo(viewer, list->visualItemRect(last).center());
        QTest::mouseClick(viewer->windowHandle(), Qt::LeftButton, {}, inViewer);
        EXPECT_EQ(viewer->currentContext(), last->data(Qt::UserRole).toInt()) << "the dialog blocks its help";
    }
    dialog->reject();
}

class HelpKeyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetHelpContext(&mainWindow, 9);
        mainWindow.resize(400, 300);
        mainWindow.show();
        mainWindow.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&mainWindow));
    }
    void TearDown() override { WinHelp(nullptr, QStringLiteral("zorva000.hlp"), 2, {}); }

    // The order of these members matters: key is built from state and mainWindow, and destruction
    // in reverse ends the window, and key with it, before state.
    ProgramState state;
    QWidget mainWindow;
    HelpKey* key = new HelpKey(state, &mainWindow); // the window owns it
};

TEST_F(HelpKeyTest, F1InAModalDialogOpensItsTopic)
{
    // Builds a function that shows a dialog later, so the numbers are captured by value. A field
    // context of 0 leaves the dialog's topic in force: (4, 0) expects 4, while (4, 24) expects 24.
    const auto ownDialog = [this](int dialogContext, int fieldContext) {
        return [this, dialogContext, fieldContext] {
            QDialog dialog(&mainWindow);
            SetHelpContext(&dialog, dialogContext);
            auto* field = new QLineEdit(&dialog);
            SetHelpContext(field, fieldContext);
            new QVBoxLayout(&dialog);
            dialog.layout()->addWidget(field);
            field->setFocus();
            dialog.exec();
        };
    };
    const struct
    {
        const char* what;
        std::function<void()> show;
        int context;
    } cases[] = {
        {"a dialog's own topic", ownDialog(4, 0), 4},
        {"the focused control's topic", ownDialog(4, 24), 24},
        {"a message box: the window it is shown over", [] { GMsgBox(QStringLiteral("Deleted."), MB_OK, {}); }, 9},
        {"an input box likewise", [] { GInputBox(QStringLiteral("New name:"), {}, {}); }, 9},
        {"the login dialog, over nothing: the contents",
         [] {
             LoginDialog::ask(QStringLiteral("host"), QStringLiteral("ann"),
                              [](const std::string&, QString*) { return true; });
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runModal(c.show, [&c](QDialog* dialog) { pressF1AndClose(dialog, c.context); });
        // A viewer left over from this case would be found by the next one and could hide that its
        // F1 opened nothing.
        if (HelpViewer* viewer = shownViewer())
            viewer->close();
        // The message box and input box cases name no window themselves yet expect 9, the main
        // window's topic, so that window is made active again.
        mainWindow.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&mainWindow));
    }
}

TEST_F(HelpKeyTest, F1InTheMainWindowAndItsMenus)
{
    auto* field = new QLineEdit(&mainWindow);
    SetHelpContext(field, 13);
    // Has no context of its own, so the expected topic is the window's 9.
    auto* plain = new QPushButton(&mainWindow);
    plain->move(0, 40);
    // Children added to a window that is already shown stay hidden until they are shown
    // themselves.
    field->show();
    plain->show();

    const struct
    {
        QWidget* focus;
        int context;
    } cases[] = {{field, 13}, {plain, 9}};
    for (const auto& c : cases) {
        c.focus->setFocus();
        QTest::keyClick(c.focus, Qt::Key_F1);
        HelpViewer* viewer = shownViewer();
        ASSERT_NE(viewer, nullptr) << c.context;
        EXPECT_EQ(viewer->currentContext(), c.context);
        viewer->close();
        mainWindow.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&mainWindow));
    }
    QTest::keyClick(field, Qt::Key_F1, Qt::ShiftModifier);
    EXPECT_EQ(shownViewer(), nullptr); // F1 alone

    // In an open menu: the highlighted command's topic.
    QMenu menu(&mainWindow);
    auto* create = new QAction(QStringLiteral("&Create orphan page..."), &mainWindow);
    SetHelpContext(create, 4);
    menu.addAction(create);
    // popup() returns at once, unlike exec(), so the test can go on to highlight a command and
    // press the key.
    menu.popup(mainWindow.mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitFor([&menu] { return menu.isVisible(); }));
    menu.setActiveAction(create);
    QTest::keyClick(&menu, Qt::Key_F1);
    HelpViewer* viewer = shownViewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->currentContext(), 4);
}

} // namespace
