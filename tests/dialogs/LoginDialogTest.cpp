#include "dialogs/LoginDialog.h"

#include "support/ModalAnswer.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// What the user would see while one attempt is running. The defaults are the opposite of what the
// test expects, so a flag that was never filled in makes it fail.
struct Seen
{
    std::string password;
    bool okEnabled = true;
    bool waitCursor = false;
    bool dialogShown = false;
};

TEST(LoginDialog, WaitsVisiblyForEachAnswerAndAsksAgainInTheSameDialog)
{
    std::vector<Seen> seen;
    // Set by the callback below before it first clicks OK, so the attempt can rely on it.
    LoginDialog* shown = nullptr;
    const LoginDialog::Attempt attempt = [&](const std::string& password, QString* message) {
        // Null when no override cursor is set, hence the test of the pointer before its shape is
        // read.
        const QCursor* cursor = QApplication::overrideCursor();
        seen.push_back(
            {password, shown->cmdOk->isEnabled(), cursor && cursor->shape() == Qt::WaitCursor, shown->isVisible()});
        // Decided only after the record is stored, so refused and accepted attempts both leave
        // one.
        if (password == "right")
            return true;
        *message = QStringLiteral("Wrong user name or password. Please try again.");
        return false;
    };
    const ModalAnswer answered = answerModal<LoginDialog>([&](LoginDialog* dialog) {
        shown = dialog;
        EXPECT_TRUE(dialog->lblMessage->isHidden());
        dialog->txtPassword->setText(QStringLiteral("oops"));
        // The click returns only after the attempt has run, so the lines that follow see the
        // dialog as the refusal left it.
        dialog->cmdOk->click();
        // Refused: the same dialog says why and takes the next try.
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(dialog->lblMessage->isHidden());
        EXPECT_EQ(dialog->lblMessage->text(), QStringLiteral("Wrong user name or password. Please try again."));
        EXPECT_TRUE(dialog->cmdOk->isEnabled());
        // The wait cursor must be gone as soon as the answer is in, and the refused password is
        // cleared for the next try.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(dialog->txtPassword->text(), QString());
        dialog->txtPassword->setText(QStringLiteral("right"));
        dialog->cmdOk->click();
    });
    EXPECT_TRUE(LoginDialog::ask(QStringLiteral("127.0.0.1:7170"), QStringLiteral("ann"), attempt));
    // Ends the test when the count is wrong, because seen[0] and seen[1] are read below.
    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& s : seen) {
        EXPECT_FALSE(s.okEnabled) << s.password;
        EXPECT_TRUE(s.waitCursor) << s.password;
        EXPECT_TRUE(s.dialogShown) << s.password;
    }
    EXPECT_EQ(seen[0].password, "oops");
    EXPECT_EQ(seen[1].password, "right");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(LoginDialog, CancelTriesNothing)
{
    int attempts = 0;
    const ModalAnswer answered = answerModal<LoginDialog>([](LoginDialog* dialog) {
        dialog->txtPassword->setText(QStringLiteral("typed"));
        dialog->cmdCancel->click();
    });
    // The attempt returns true whenever it is called, so a call after Cancel would show twice: in
    // the count and in the result of ask.
    EXPECT_FALSE(LoginDialog::ask(QStringLiteral("h:1"), QStringLiteral("ann"),
                                  [&](const std::string&, QString*) { return ++attempts > 0; }));
    EXPECT_EQ(attempts, 0);
}

TEST(LoginDialog, AnEmptyMessageTakesNoRoom)
{
    LoginDialog dialog;
    // The height and the password field's place without a message are the measure for everything
    // below. The dialog is never shown, so its layout has to be right before that.
    const int height = dialog.height();
    const QRect box = dialog.txtPassword->geometry();
    EXPECT_TRUE(dialog.lblMessage->isHidden());
    // The password row follows the prompt with no empty line between them.
    EXPECT_LT(dialog.txtPassword->y() - dialog.lblHost->geometry().bottom(), dialog.lblMessage->height() / 2);

    dialog.setMessage(QStringLiteral("Wrong user name or password. Please try again."));
    EXPECT_FALSE(dialog.lblMessage->isHidden());
    EXPECT_GT(dialog.txtPassword->y(), dialog.lblMessage->geometry().bottom());
    EXPECT_GT(dialog.lblMessage->y(), dialog.lblHost->geometry().bottom());
    // The height gained must be exactly the distance the password field moves. If the dialog grew
    // by 30, the field would have to lie 30 lower with its size unchanged.
    const int grown = dialog.height() - height;
    EXPECT_GE(grown, dialog.lblMessage->height());
    EXPECT_EQ(dialog.txtPassword->geometry(), box.translated(0, grown));
    EXPECT_LE(dialog.cmdOk->geometry().bottom(), dialog.height());

    // Clearing the message must restore the first layout exactly, so that repeated messages do not
    // make the dialog creep in size.
    dialog.setMessage(QString());
    EXPECT_TRUE(dialog.lblMessage->isHidden());
    EXPECT_EQ(dialog.height(), height);
    EXPECT_EQ(dialog.txtPassword->geometry(), box);
}

} // namespace
