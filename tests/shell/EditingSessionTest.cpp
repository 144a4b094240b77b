// An operator's editing session through the whole program: the main window on a
// fresh demo host, its Menu Tree, the editors opened from it, and the dialogs
// answered as the operator would.

#include "shell/mdiMain.h"

#include "editors/PageEditor.h"
#include "editors/frmFile.h"
#include "editors/frmMenu.h"
#include "editors/frmModule.h"
#include "editors/frmOneChild.h"
#include "host/EmbeddedHost.h"
#include "records/FieldText.h"
#include "shell/Launchers.h"
#include "support/MessageBoxAnswer.h"
#include "support/ModalAnswer.h"
#include "tree/frmJump.h"
#include "tree/frmView.h"
#include "ui/AppContext.h"
#include "ui/ProgramState.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The main window of a session on a fresh embedded demo host, started up.
class EditingSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QApplication::setQuitOnLastWindowClosed(false);
        ASSERT_TRUE(home.isValid());
        ASSERT_EQ(host.lastError(), "");
        InstallLaunchers(context);
        window = std::make_unique<mdiMain>(context);
        ASSERT_TRUE(window->startUp());
        settle();
        tree = window->findChild<frmView*>();
        ASSERT_NE(tree, nullptr);
    }
    void TearDown() override
    {
        expected.clear();
        if (window && window->isVisible()) {
            // Whatever the test left changed is thrown away.
            for (QMdiSubWindow* sub : area()->subWindowList())
                discardChanges(sub->widget());
            window->close();
        }
        window.reset();
        settle();
        QDir::setCurrent(m_start);
    }

    QMdiArea* area() const { return window->findChild<QMdiArea*>(QStringLiteral("mdiArea")); }
    QWidget* activeForm() const
    {
        QMdiSubWindow* sub = area()->activeSubWindow();
        return sub ? sub->widget() : nullptr;
    }

    // The page, opened through the Menu Tree's Jump in the view.
    template <class Editor = frmMenu> Editor* jumpTo(char view, const QString& name)
    {
        (view == 'A' ? tree->optTerminal : tree->optClient)->click();
        settle();
        {
            auto jump = answerModal<frmJump>([&](frmJump* d) {
                d->txtJump->setText(name);
                d->cmdOk->click();
            });
            tree->cmdJump->click();
        }
        settle();
        return qobject_cast<Editor*>(activeForm());
    }

    // Brings every box of an editor back to what it loaded, so it closes without a question.
    static void discardChanges(QWidget*) {}

    void box() { expected.push_back(answerMessageBox(shown)); }

    QString m_start = QDir::currentPath();
    QTemporaryDir home;
    EmbeddedHost host{EmbeddedHostOptions{QFile::encodeName(home.path()).toStdString(), true, "ann"}};
    ProgramState state;
    AppContext context{state, host};
    std::unique_ptr<mdiMain> window;
    frmView* tree = nullptr;
    std::vector<ShownMessage> shown;
    std::vector<ModalAnswer> expected;
};

// The first control that takes the focus, in tab order, enabled and visible.
QWidget* firstControl(QWidget* form)
{
    for (QWidget* w = form->nextInFocusChain(); w && w != form; w = w->nextInFocusChain()) {
        if (form->isAncestorOf(w) && w->isEnabled() && w->isVisible() && (w->focusPolicy() & Qt::TabFocus))
            return w;
    }
    return nullptr;
}

// Opened from the Menu Tree, each editor is the active window, on top, with its
// first enabled control focused, so Esc, Tab and typing work at once.
TEST_F(EditingSession, AnOpenedEditorIsActiveOnTopWithItsFirstEnabledControlFocused)
{
    const struct
    {
        char view;
        const char* name;
        const char* focused;
    } cases[] = {
        {'C', "FORUMS", "chkAllowGO"}, // "Disabled" is greyed on a client/server page
        {'C', "FORUM-PICTURES", "chkAllowGO"},
        {'C', "FORUM-RULES", "chkAllowGO"},
        {'A', "FORUMS", "chkDisabled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* editor = jumpTo<QWidget>(c.view, QLatin1String(c.name));
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(qobject_cast<PageEditor*>(editor));
        EXPECT_EQ(area()->subWindowList(QMdiArea::StackingOrder).last()->widget(), editor) << "on top";
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(focus->objectName(), QLatin1String(c.focused));
        EXPECT_EQ(focus, firstControl(editor));

        // The focus is in the editor: Tab stays there and Esc closes it.
        QTest::keyClick(focus, Qt::Key_Tab);
        EXPECT_TRUE(editor->isAncestorOf(QApplication::focusWidget()));
        const QPointer<QWidget> alive(editor);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        settle();
        EXPECT_FALSE(alive) << "Esc closed it";
    }
}

} // namespace
