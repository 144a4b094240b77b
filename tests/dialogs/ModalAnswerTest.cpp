/*
 * Provokes three failures of the modal dialog helper on purpose and checks the message of each: an
 * expected dialog that never comes, a dialog nobody expected, and one its answer leaves open. Each
 * scenario is a function of its own, so that the whole life of its ModalAnswer, destruction
 * included, falls inside EXPECT_NONFATAL_FAILURE, which demands exactly one failure containing the
 * given text.
 */
#include "support/ModalAnswer.h"

#include "dialogs/GMsgBox.h"
#include "dialogs/frmAbout.h"
#include "dialogs/gmsgbx.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

// The helper's own failures, which every dialog test relies on. The two that
// wait out a time-out have a short one of their own.
constexpr int ShortTimeoutMs = 300;

void expectTheAboutBoxButShowNothing()
{
    const ModalAnswer about = answerModal<frmAbout>([](QWidget* dialog) { dialog->close(); }, {},
                                                    std::source_location::current(), ShortTimeoutMs);
}

void showAMessageNoTestExpects()
{
    GMsgBox(QStringLiteral("Unexpected"), MB_OK, QStringLiteral("Treewright"));
}

void answerWithoutClosing()
{
    // Declared before the box is shown, with an answer that deliberately does nothing.
    const ModalAnswer box = answerModal<gmsgbx>([](QWidget*) {}, {}, std::source_location::current(), ShortTimeoutMs);
    GMsgBox(QStringLiteral("Still here"), MB_OK, QStringLiteral("Treewright"));
}

TEST(ModalAnswer, ADialogThatNeverAppearsFailsNamingIt)
{
    EXPECT_NONFATAL_FAILURE(expectTheAboutBoxButShowNothing(), "for the dialog frmAbout, which never appeared");
}

TEST(ModalAnswer, ADialogNoTestExpectsFailsAndIsClosed)
{
    EXPECT_NONFATAL_FAILURE(showAMessageNoTestExpects(), "No test expected the dialog gmsgbx");
}

TEST(ModalAnswer, ADialogLeftOpenByItsAnswerFailsAndIsClosed)
{
    EXPECT_NONFATAL_FAILURE(answerWithoutClosing(), "stayed open after its answer");
}

} // namespace
