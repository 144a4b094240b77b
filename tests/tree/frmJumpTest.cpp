/*
 * Presses the Jump button of an open tree window, fills in the modal dialog and checks which
 * getpage command reaches the host. The answer to a dialog is set up before the click, because the
 * click returns only after the dialog has closed. The remaining tests cover refused pages, empty
 * names, cancelling, the dialog's layout and a tree window that vanishes while the dialog is open.
 */
#include "TreeWindowFixture.h"

#include "tree/frmJump.h"
#include "ui/Twips.h"

#include <QLineEdit>

namespace {

class JumpTest : public TreeWindowTest
{
protected:
    // Presses Jump and answers the dialog: types text and presses the button.
    void jump(frmView* v, const QString& text, const char* button = "cmdOk", bool thenMessage = false)
    {
        // Held in a named variable so that it lives until the click below has returned. As a
        // temporary it would be gone before the dialog opened.
        const ModalAnswer asked = answerModal<frmJump>([=, this](frmJump* jumpDialog) {
            dialogShown = jumpDialog->geometry();
            QTest::keyClicks(jumpDialog->txtJump, text);
            // Set up from inside the dialog, just before the button press that leads to the
            // message box.
            if (thenMessage)
                expectMessage();
            QTest::mouseClick(jumpDialog->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
        });
        QTest::mouseClick(v->cmdJump, Qt::LeftButton);
    }

    // The geometry is copied while the dialog is visible, because the dialog is gone when jump
    // returns.
    QRect dialogShown;
};

TEST_F(JumpTest, AWindowClosedWhileTheDialogWaitsAsksNothingAfterwards)
{
    frmView* v = openWithDemoTree();
    ASSERT_NE(v, nullptr);
    const ModalAnswer asked = answerModal<frmJump>([this](frmJump* dialog) {
        // As the main window does on "Connection down": the children close, and go.
        area.closeAllSubWindows();
        // Destroys the tree window while its own click is still waiting for the dialog. From here
        // on v dangles, which is why the lambda does not capture it and the test does not use it
        // after the click.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::keyClicks(dialog->txtJump, QStringLiteral("CHAT"));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cmdOk")), Qt::LeftButton);
    });
    QTest::mouseClick(v->cmdJump, Qt::LeftButton);
    EXPECT_TRUE(getpageCommands().empty());
}

TEST_F(JumpTest, OpensTheTypedNameCutOrFilledToSixteen)
{
    frmView* v = openWithDemoTree();
    ASSERT_NE(v, nullptr);
    // The command is the view letter followed by exactly sixteen characters. Twenty-one typed
    // letters are cut after P.
    host.answerRecord("sa:getpage CABCDEFGHIJKLMNOP", pageNamed('C', "ABCDEFGHIJKLMNOP").toBytes());
    // Leading blanks count as part of the name: two blanks, CHAT and ten filling blanks make
    // sixteen.
    host.answerRecord("sa:getpage C  CHAT          ", pageNamed('C', "CHAT").toBytes());
    jump(v, QStringLiteral("ABCDEFGHIJKLMNOPQRSTU"));
    jump(v, QStringLiteral("  CHAT   "));
    EXPECT_EQ(getpageCommands(),
              (std::vector<std::string>{"sa:getpage CABCDEFGHIJKLMNOP", "sa:getpage C  CHAT          "}));
}

TEST_F(JumpTest, UnknownPageShowsTheMessageAndChangesNothing)
{
    frmView* v = openWithDemoTree();
    ASSERT_NE(v, nullptr);
    const PageRecord before = pageNamed('C', "HELP");
    // A page that differs from the one asked for, so any byte taken over from a failed request
    // would show in the comparison below.
    state.CurrentPage = before;
    // Row 3 is neither the first row nor the requested page, so a reset or moved selection would
    // be noticed.
    v->lstTree->setCurrentIndex(v->rows()->index(3));
    host.refuseRecord("sa:getpage CNOSUCH          ");
    jump(v, QStringLiteral("NOSUCH"), "cmdOk", true);

    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("Sorry, there is no page by that name."));
    EXPECT_EQ(messages[0].icon, 0);
    PageRecord expected = before;
    WriteField(expected.name, "NOSUCH"); // the dialog's name, and nothing from the host
    EXPECT_EQ(state.CurrentPage.toBytes(), expected.toBytes());
    EXPECT_EQ(rowsOf(v).size(), 7u);
    EXPECT_EQ(v->lstTree->currentIndex().row(), 3);
}

TEST_F(JumpTest, EmptyNameOrCancelOpensNothing)
{
    frmView* v = openWithDemoTree();
    ASSERT_NE(v, nullptr);
    // Three blanks count as no name at all, although leading blanks before a real name are kept.
    jump(v, QStringLiteral("   "));
    jump(v, QStringLiteral("CHAT"), "cmdCancel");
    EXPECT_TRUE(getpageCommands().empty());
    EXPECT_EQ(FieldTextOf(state.CurrentPage.name), "");
}

TEST_F(JumpTest, DialogIsCentredOverTheMainWindowWithItsControls)
{
    // Built without being shown, since captions and control positions are fixed by the
    // constructor.
    frmJump dialog(context, &area);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Jump to page..."));
    EXPECT_EQ(dialog.Label1->text(), QStringLiteral("Jump to what page:"));
    EXPECT_EQ(dialog.txtJump->geometry(), twips::rect(120, 360, 2415, 285));
    EXPECT_EQ(dialog.cmdOk->text(), QStringLiteral("&OK"));
    EXPECT_TRUE(dialog.cmdOk->isDefault());
    EXPECT_EQ(dialog.cmdCancel->text(), QStringLiteral("Cancel"));

    frmView* v = openWithDemoTree();
    ASSERT_NE(v, nullptr);
    jump(v, QString(), "cmdCancel");
    // The area has no parent, so its geometry is in screen coordinates like that of the dialog and
    // the two centres can be compared. Two pixels allow for halves being rounded.
    const QPoint areaCentre = area.geometry().center();
    EXPECT_LE(std::abs(dialogShown.center().x() - areaCentre.x()), 2);
    EXPECT_LE(std::abs(dialogShown.center().y() - areaCentre.y()), 2);
}

} // namespace
