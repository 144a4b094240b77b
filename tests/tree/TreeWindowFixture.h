/*
 * Common ground for the window tests: a scripted host, program state and MDI area joined in one
 * context, with a fresh working directory for each test. A test scripts the host's answers, opens
 * a window through the context, and then reads the window, the host's recorded calls, the
 * collected messages or the beep count. Expected message boxes must be announced before the action
 * that raises them, since the box blocks that action until it is answered.
 */
#pragma once

#include "records/FieldText.h"
#include "records/PageFlags.h"
#include "support/MessageBoxAnswer.h"
#include "support/ScriptedHost.h"
#include "tree/PageOperations.h"
#include "tree/TreeListModel.h"
#include "tree/TreeListView.h"
#include "tree/frmView.h"
#include "ui/AppContext.h"
#include "ui/Beep.h"
#include "ui/ProgramState.h"

#include <QDir>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <fstream>

// What a tool tip shows: Qt draws one that looks like markup as rich text.
inline QString shownToolTip(const QString& tip)
{
    if (!Qt::mightBeRichText(tip))
        return tip;
    // Reading the document back drops real tags and turns escaped ones into text again: an escaped
    // tag comes out as typed, while a live bold tag would be missing from the result.
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// A Menu Tree window against a scripted host, in an MDI area, with the working
// directory in a fresh temporary folder (tree files go there).
class TreeWindowTest : public ::testing::Test
{
protected:
    // Each line holds a name, a level and a kind. A leading star marks the last sibling, so FILES
    // at level 2 closes its branch.
    static constexpr const char* DemoTree =
        "TOP,00 1\nFORUMS,01 1\nCHAT,02 2\n*FILES,02 3\n+PLUS,01 4\n*HELP,01 3\n*TOPICS,02 3\n";

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The working directory belongs to the whole process, so it is put back for the tests that
        // follow.
        m_previousDir = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        host.systemName = "DEMO";
        area.resize(900, 700);
        area.show();
        SetBeepHandler([this](int) { ++beeps; });
    }

    void TearDown() override
    {
        expectedDialogs.clear(); // each waits for its message box, or fails
        area.closeAllSubWindows();
        // No event loop runs here to carry out the deferred deletes, so they are sent by hand
        // while the host, state and area still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QDir::setCurrent(m_previousDir);
        // The handler set before captured this fixture, which is about to be destroyed.
        SetBeepHandler({});
    }

    void writeTreeFile(const std::string& name, const std::string& contents)
    {
        // Binary mode keeps the line ends as given. The temporary stream closes at the end of the
        // statement, so the file is complete before a window reads it.
        std::ofstream(m_dir.filePath(QString::fromLatin1(name)).toStdString(), std::ios::binary) << contents;
    }

    frmView* view() const
    {
        for (QMdiSubWindow* sub : area.subWindowList()) {
            if (auto* v = qobject_cast<frmView*>(sub->widget()))
                return v;
        }
        return nullptr;
    }

    frmView* openWithDemoTree()
    {
        host.answerFile("buildtree C", DemoTree);
        ShowTreeWindow(context);
        return view();
    }

    // Expects a message box, answered with its first button; shown in messages.
    void expectMessage(std::source_location where = std::source_location::current())
    {
        // The default argument is evaluated at the call, so a box that does not appear is reported
        // at the test's own line.
        expectedDialogs.push_back(answerMessageBox(messages, where));
    }

    std::vector<std::string> getpageCommands() const
    {
        std::vector<std::string> out;
        for (const auto& call : host.calls) {
            if (call.command.starts_with("sa:getpage "))
                out.push_back(call.command);
        }
        return out;
    }

    static std::vector<std::string> rowsOf(const frmView* v)
    {
        std::vector<std::string> out;
        for (int i = 0; i < v->rows()->rowCount(); ++i)
            out.push_back(v->rows()->rowText(i));
        return out;
    }

    static PageRecord pageNamed(char view, const std::string& name, std::int16_t flags = 0)
    {
        PageRecord page;
        page.mode = view;
        WriteField(page.name, name);
        WriteField(page.title, "Title of " + name);
        page.flags = flags;
        return page;
    }

    ScriptedHost host;
    ProgramState state;
    QMdiArea area;
    AppContext context{state, host, &area, &area, {}, {}, {}, {}};
    std::vector<ShownMessage> messages;
    // Declared after messages, which the pending answers write to, so they are destroyed first.
    std::vector<ModalAnswer> expectedDialogs;
    int beeps = 0;

private:
    QTemporaryDir m_dir;
    QString m_previousDir;
};
