/*
 * Sets up a throwaway bin and share/treewright pair, puts an empty help file in either, both or
 * neither, and checks which path LocateHelpFile gives back.
 */
#include "app/HelpLocation.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(HelpLocation, BesideTheProgramFirstThenTheInstalledDataDirectory)
{
    const QString name = QStringLiteral("zorva000.hlp");
    // Relative to bin, so it leads to the share/treewright directory made beside it.
    const QString data = QStringLiteral("../share/treewright");
    struct Case
    {
        const char* what;
        bool beside;
        bool installed;
        QString expected;
    } cases[] = {
        {"build tree", true, false, name},
        {"installed", false, true, QStringLiteral("../share/treewright/zorva000.hlp")},
        {"both: the one beside wins", true, true, name},
        {"neither: the name the viewer reports as missing", false, false, name},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir prefix;
        ASSERT_TRUE(prefix.isValid());
        const QDir root(prefix.path());
        ASSERT_TRUE(root.mkpath(QStringLiteral("bin")) && root.mkpath(QStringLiteral("share/treewright")));
        const QString bin = root.filePath(QStringLiteral("bin"));
        // Opening for writing creates the file, and the unnamed QFile closes it at the end of the
        // statement.
        if (c.beside)
            QFile(bin + QLatin1Char('/') + name).open(QIODevice::WriteOnly);
        if (c.installed)
            QFile(root.filePath(QStringLiteral("share/treewright/")) + name).open(QIODevice::WriteOnly);
        const QString located = LocateHelpFile(bin, name, data);
        EXPECT_EQ(located, c.expected);
        // The answer is resolved from bin, as a relative name would be. With neither file present
        // it must lead to nothing.
        EXPECT_EQ(QFile::exists(QDir(bin).filePath(located)), c.beside || c.installed);
    }
}

} // namespace
