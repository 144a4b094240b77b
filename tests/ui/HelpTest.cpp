/*
 * Checks how the help file's name is derived from the program's name, and which window and data a
 * help request carries. For requests, one main window is built with a form and a menu, and a table
 * pairs each control and command with the expected result. The control's own help context comes
 * first, then that of the form or main window it belongs to.
 */
#include "ui/Help.h"

#include "ui/ProgramState.h"

#include <QAction>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

TEST(HelpFileName, TakesTheThreeCharactersBeforeExe)
{
    struct Case
    {
        // ZORVA002.EXE yields 002, which replaces the 000 before the dot in zorva000.hlp and gives
        // zorva002.HLP. The extension turns to capitals only when a replacement is made, so
        // ZORVA000.EXE still changes the name to zorva000.HLP. In every other case the current
        // name comes back as it was.
        const char* program;
        const char* current;
        const char* result;
    } const cases[] = {
        {"ZORVA002.EXE", "zorva000.hlp", "zorva002.HLP"},
        {"C:\\HOST\\ZORVA002.EXE", "zorva000.hlp", "zorva002.HLP"},
        {"ZORVA000.EXE", "zorva000.hlp", "zorva000.HLP"},
        {"/usr/bin/treewright", "zorva000.hlp", "zorva000.hlp"}, // no ".EXE"
        {"zorva002.exe", "zorva000.hlp", "zorva000.hlp"},        // the comparison is exact
        {"AB.EXE", "zorva000.hlp", "zorva000.hlp"},              // fewer than three characters before
        {"ZORVA002.EXE", "zorva001.hlp", "zorva001.hlp"},        // no "000." in the name
        {"ZORVA002.EXE", "  zorva000.hlp", "zorva002.HLP"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HelpFileNameFor(QString::fromLatin1(c.program), QString::fromLatin1(c.current)),
                  QString::fromLatin1(c.result))
            << c.program << " " << c.current;
}

TEST(HelpFileName, OurProgramKeepsTheName)
{
    ProgramState state;
    SetHelpFileFromProgramName(state);
    // The lower-case extension shows that nothing was replaced.
    EXPECT_EQ(state.HelpFileName, "zorva000.hlp");
    EXPECT_EQ(HelpFilePath(state), QCoreApplication::applicationDirPath() + QStringLiteral("/zorva000.hlp"));
}

TEST(HelpRequest, ContextComesFromTheControlOrItsForm)
{
    // The main window owns the area, and through it the form and its buttons, so leaving the test
    // frees them all.
    QMainWindow main;
    auto* area = new QMdiArea;
    main.setCentralWidget(area);
    SetHelpContext(&main, 1);
    auto* form = new QWidget;
    SetHelpContext(form, 7);
    area->addSubWindow(form);
    auto* withContext = new QPushButton(form);
    SetHelpContext(withContext, 12);
    auto* without = new QPushButton(form);
    QMenu* menu = main.menuBar()->addMenu(QStringLiteral("&Help"));
    // This action belongs to the main window, while the next one belongs to the menu. Both must
    // lead to the main window.
    auto* action = new QAction(QStringLiteral("&Contents"), &main);
    menu->addAction(action);
    auto* menuOwned = menu->addAction(QStringLiteral("&Search"));

    struct Case
    {
        QObject* control;
        std::int16_t command;
        QWidget* window;
        // Holds the context number for the context commands, a null string for the keyword and
        // macro commands, and the integer 0 for a command outside these groups.
        QVariant data;
    } const cases[] = {
        {withContext, help::Context, form, 12},
        {without, help::Context, form, 7},
        {without, help::SetContents, form, 7},
        {withContext, help::ContextPopup, form, 12},
        {withContext, help::Key, form, QString()},
        {withContext, help::PartialKey, form, QString()},
        {withContext, help::Command, form, QString()},
        {withContext, 0x002, form, 0},
        {action, help::Context, &main, 1},
        {menuOwned, help::PartialKey, &main, QString()},
    };
    for (const auto& c : cases) {
        const HelpRequest request = HelpRequestFor(c.control, c.command);
        EXPECT_EQ(request.window, c.window) << std::hex << c.command;
        EXPECT_EQ(request.command, c.command);
        EXPECT_EQ(request.data, c.data) << std::hex << c.command;
        // QVariant can find numbers of different types equal, so the type is compared on its own.
        EXPECT_EQ(request.data.typeId(), c.data.typeId()) << std::hex << c.command;
    }
}

} // namespace
