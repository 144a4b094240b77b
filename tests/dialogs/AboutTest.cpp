/*
 * Opens the about box over a main window and closes it by button, Enter and Escape in turn,
 * checking its caption, close-button flag and position each time. A second test measures the text
 * of the labels against their size and the pictures.
 */
#include "support/ModalAnswer.h"

#include "dialogs/frmAbout.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(frmAbout, ClosesWithItsButtonEnterOrEscAndCentresOverTheMainWindow)
{
    QWidget mainWindow;
    mainWindow.setGeometry(100, 80, 512, 304);
    mainWindow.show();
    // The three ways to close the box. Each is the last step of its round, after the checks on the
    // open dialog.
    const std::function<void(QWidget*)> answers[] = {
        [](QWidget* d) { d->findChild<QPushButton*>(QStringLiteral("cmdOk"))->click(); },
        [](QWidget* d) { QTest::keyClick(d, Qt::Key_Return); },
        [](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); },
    };
    for (const auto& answer : answers) {
        bool answered = false;
        // Set up before showOver, so that the handler is in place when the dialog appears. The
        // answered flag shows that it really ran.
        const ModalAnswer about = answerModal<frmAbout>([&](QWidget* dialog) {
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("About Treewright"));
            EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("cmdOk"))->text(), QStringLiteral("Excellent!"));
            EXPECT_FALSE(dialog->windowFlags() & Qt::WindowCloseButtonHint);
            // One pixel of slack, since halving an odd difference in size has to round.
            EXPECT_NEAR(dialog->frameGeometry().center().x(), mainWindow.frameGeometry().center().x(), 1);
            EXPECT_NEAR(dialog->frameGeometry().center().y(), mainWindow.frameGeometry().center().y(), 1);
            answered = true;
            answer(dialog);
        });
        frmAbout::showOver(&mainWindow);
        EXPECT_TRUE(answered);
    }
}

TEST(frmAbout, EveryLineFitsItsLabelClearOfThePictures)
{
    frmAbout about;
    const auto labels = about.findChildren<QLabel*>();
    for (QLabel* label : labels) {
        // Labels that carry a picture have no text to measure.
        if (!label->pixmap().isNull())
            continue;
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << label->text().toStdString();
        for (QLabel* picture : {about.Image1, about.Image2})
            EXPECT_FALSE(label->geometry().intersects(picture->geometry())) << label->text().toStdString();
    }
}

} // namespace
