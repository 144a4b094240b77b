/*
 * Checks the wording of the help file that lies beside the test program, and of the user guide,
 * against what the windows show. The Windows table pairs each context number with phrases its
 * topic must contain, and two lists hold phrases that must not appear. Every test loads the file
 * afresh through shippedHelp() and compares against readable(), which flattens a topic's title and
 * body into one line. Because matching is by plain substring, a reworded caption in the program
 * needs the same change in the table and in the help text.
 */
#include "dialogs/HelpFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// What a reader sees of a topic, with line breaks and runs of blanks made single
// blanks, so that a message broken over two lines of the source is still found.
QString readable(const HelpTopic& topic)
{
    // The title counts as part of the text, so a caption that stands in the heading alone is still
    // found. Removing the bold marks joins what they split: "Press **Save** now" becomes "Press
    // Save now".
    QString text = topic.title + QLatin1Char(' ') + topic.body;
    text.remove(QStringLiteral("**"));
    return text.simplified();
}

// One row of the table below: a context number and what its topic has to say. The controls text
// serves the failure trace and is not compared with anything.
struct Window
{
    int context;
    const char* controls; // the windows and controls that open this topic
    // Looked up as substrings without regard to case, so a short entry such as "OK" or "File" is
    // also satisfied by a longer word that contains it. Longer phrases make the stricter check.
    std::vector<const char*> mentions;
};

// Each help context number the windows give their controls, with the captions
// and messages its topic has to explain.
const Window Windows[] = {
    {1, "mdiMain", {"Menu Tree...", "Create orphan page...", "Exit", "Window", "Help", "F1", "lock"}},
    {2,
     "frmView, frmJump, Menu Tree... items",
     {"Mode", "Client/server", "Terminal", "Edit...", "Jump...", "Refresh",
      "Jump to what page:", "Sorry, there is no page by that name."}},
    {3,
     "frmIconView; Pick in frmOneChild; the upload dialog",
     {"Icon Browser", "Pick", "No icons available", "Unable to display icon:", "Upload...", "File Name", "Directories",
      "Unable to upload icon:"}},
    {4,
     "frmCreate; Create orphan page... items",
     {"Mode", "Page name", "15 characters", "Page type", "File page", "Menu page", "Module page", "OK", "Cancel",
      "Created page ok.", "Unable to create page:", "Refresh"}},
    {5,
     "Advanced menus",
     {"Delete", "Rename", "Change type",
      "Advanced features can cause your system to crash if not used carefully! "
      "Continue anyway?",
      "TOP"}},
    {6, "Delete, Delete page", {"Delete page", "Are you sure you want to delete this page?", "Unable to delete page:"}},
    {7,
     "Rename..., Rename page..., frmRename",
     {"Rename...", "Rename page...", "Enter new page name:", "OK", "Cancel", "Unable to rename page:"}},
    {8,
     "Change type...; frmPageType when retyping",
     {"Change type...", "New page type", "What type of page should this now be?", "Menu", "Module", "File", "Cancel",
      "Changed page type to:", "Unable to change type:"}},
    {9, "Save of frmMenu, frmModule, frmFile", {"Save", "Unable to save changes:"}},
    {10, "Close of frmMenu, frmModule, frmFile", {"Close", "Esc", "Enter"}},
    {11, "Access frames", {"Access", "Disabled", "Allow /GO", "Key required for /GO", "15 characters"}},
    {12, "frmFile Display file page header", {"Display file page header", "terminal"}},
    {13, "frmFile File to display", {"File to display", "80 characters"}},
    {14, "frmMenu Show file, Display file", {"Show file", "Display file", "79 characters"}},
    {15, "frmMenu Show as icons?", {"Show as icons?", "client/server"}},
    {16, "frmMenu Page title", {"Page title", "42 characters"}},
    {17,
     "frmMenu Selections list, Edit...",
     {"Selections", "Edit...", "25 positions", "Couldn't get menu selections."}},
    {18, "frmModule Display module page header", {"Display module page header", "terminal"}},
    {19, "frmModule Client/server mode module", {"Client/server mode module", "Pick...", "agents"}},
    {20,
     "frmModule Module name, Pick...; frmLink",
     {"Module name", "24 characters", "Pick...", "Module link",
      "Please select a module:", "Please select an application:", "OK", "Cancel"}},
    {21, "frmModule Command string", {"Command string", "60 characters"}},
    {22, "frmMenu Auto-select", {"Auto-select"}},
    {23,
     "frmOneChild Selection character",
     {"Selection character", "You cannot save without setting a selection character!"}},
    {24, "frmOneChild Icon name, Pick", {"Icon name", "8 characters", "Pick"}},
    {25,
     "frmOneChild Key required",
     {"Key required", "If user doesn't have key...", "Hide option", "Dim option", "Show option"}},
    {26,
     "frmOneChild Destination page, Jump",
     {"Destination page", "15 characters", "Jump", "orphan page", "Do you wish to move it to this menu?",
      "Sorry, that page already exists as the child of another page.",
      "You cannot save without setting a destination page!", "Sorry, you cannot name TOP as a destination page."}},
    {27, "frmOneChild Short description", {"Short description", "30 characters"}},
    {28, "frmOneChild Long description", {"Long description", "49 characters"}},
    {29, "frmOneChild Save", {"Save", "Error updating link:"}},
    {30, "frmOneChild Close", {"Close"}},
    {31,
     "frmPageType for a new destination",
     {"New page type", "What type of page should be created for this menu selection?", "Menu", "Module", "File",
      "Cancel"}},
    {32, "frmMenu Swap...", {"Swap...", "Unable to swap selections:"}},
    {33, "frmHistory", {"History...", "Undo...", "Refresh", "Unable to undo:"}},
    {40, "frmCheck", {"Check tree...", "Open page", "Check again", "Close"}},
    {42, "frmPreview", {"Preview as caller...", "Caller's keys", "(no keys)", "(all keys)", "Back", "Access..."}},
    {43, "frmAccess", {"Access...", "No key", "orphan", "Close"}},
};

// Loads the help file from the directory of the test executable, not from the working directory.
// On failure it records the loader's message and returns an empty optional, so callers must assert
// on the result before using it. The check here is an EXPECT because a fatal assertion cannot be
// used in a function that returns a value.
std::optional<HelpFile> shippedHelp()
{
    QString error;
    auto file =
        HelpFile::load(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("zorva000.hlp")), &error);
    EXPECT_TRUE(file) << error.toStdString();
    return file;
}

TEST(HelpTopics, EveryContextOfTheWindowsOpensATopicOnItsControls)
{
    const auto file = shippedHelp();
    ASSERT_TRUE(file);
    // A missing topic ends the test at once, since the pointer is dereferenced next, whereas
    // missing phrases are reported one by one so that a single run lists them all for the topics
    // reached.
    for (const Window& window : Windows) {
        SCOPED_TRACE(testing::Message() << window.context << " (" << window.controls << ")");
        const HelpTopic* topic = file->topic(window.context);
        ASSERT_NE(topic, nullptr);
        const QString text = readable(*topic);
        for (const char* mention : window.mentions)
            EXPECT_TRUE(text.contains(QString::fromLatin1(mention).simplified(), Qt::CaseInsensitive)) << mention;
    }
}

TEST(HelpTopics, NoTopicSaysAWindowIsStillToCome)
{
    const auto file = shippedHelp();
    ASSERT_TRUE(file);
    // Goes through the topics the file holds rather than the table, so a topic that no row
    // mentions is searched as well.
    for (const HelpTopic& topic : file->topics()) {
        SCOPED_TRACE(topic.context);
        const QString text = readable(topic);
        // The wording of topics written before their windows existed.
        for (const char* stale : {"Not available yet", "as it is planned", "editors are not part", "no editor opens",
                                  "is dimmed in this", "not part of this version", "does nothing"})
            EXPECT_FALSE(text.contains(QLatin1String(stale), Qt::CaseInsensitive)) << stale;
    }
}

// What the help and the user guide once said and the program no longer does.
const char* const Untrue[] = {
    "The number after a name",                          // the tree shows the kind by colour alone
    "Changes you have not saved in an editor are lost", // an editor asks first
    "Treewright does not ask",
    "without saving and without asking",
    "Editors close without asking",
    "the selection editor closes and",     // a refused save keeps it open
    "Treewright closes without a message", // the host's going away is told
    "icon browser is still to come",
};

TEST(HelpTopics, NeitherTheHelpNorTheGuideSaysWhatIsNoLongerSo)
{
    const auto file = shippedHelp();
    ASSERT_TRUE(file);
    // The guide is found relative to the test data directory, which the build passes in as a
    // string literal; cleanPath resolves the two parent steps in the text of the path.
    QFile guideFile(QDir::cleanPath(QStringLiteral(TREEWRIGHT_TEST_DATA "/../../docs/user-guide.md")));
    ASSERT_TRUE(guideFile.open(QIODevice::ReadOnly | QIODevice::Text));
    // Line breaks become single blanks, so a phrase wrapped in the guide still matches. Unlike
    // readable(), this keeps the bold marks, which the search for the File menu entry below relies
    // on.
    const QString guide = QString::fromUtf8(guideFile.readAll()).simplified();
    for (const char* untrue : Untrue) {
        SCOPED_TRACE(untrue);
        EXPECT_FALSE(guide.contains(QLatin1String(untrue), Qt::CaseInsensitive)) << "the user guide";
        for (const HelpTopic& topic : file->topics())
            EXPECT_FALSE(readable(topic).contains(QLatin1String(untrue), Qt::CaseInsensitive)) << topic.context;
    }
    // The guide's File menu names every item of the main window's.
    const qsizetype fileMenu = guide.indexOf(QLatin1String("- **File**:"));
    ASSERT_GE(fileMenu, 0);
    // Cuts out the File entry alone, so that an item named elsewhere in the guide does not count.
    // The search for the Window entry starts at the File entry: with File at 100 and Window at
    // 260, the slice is the 160 characters from 100 on.
    const QString items = guide.mid(fileMenu, guide.indexOf(QLatin1String("- **Window**"), fileMenu) - fileMenu);
    // These names are compared with case, unlike the phrases above.
    for (const char* item : {"Menu Tree...", "Create orphan page...", "Check tree...", "History...", "Exit"})
        EXPECT_TRUE(items.contains(QLatin1String(item))) << item;
}

} // namespace
