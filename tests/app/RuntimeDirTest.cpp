/*
 * Checks that ProvideRuntimeDir fills in XDG_RUNTIME_DIR when it is unset or empty and leaves a
 * value that is already there alone. The returned object owns the directory it made, so its
 * lifetime decides how long the directory exists.
 */
#include "app/RuntimeDir.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Restores the test run's own runtime directory.
class RuntimeDir : public ::testing::Test
{
protected:
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", m_saved); }
    // Read when the fixture is constructed, before a test body changes the variable.
    QByteArray m_saved = qgetenv("XDG_RUNTIME_DIR");
};

TEST_F(RuntimeDir, AnUnsetOrEmptyOneIsMadePrivateAndRemovedAfterwards)
{
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty" : "unset");
        if (empty)
            qputenv("XDG_RUNTIME_DIR", "");
        else
            qunsetenv("XDG_RUNTIME_DIR");
        QString path;
        {
            const auto dir = ProvideRuntimeDir();
            ASSERT_TRUE(dir);
            // Copied out because the path is needed after dir has gone, to see that the directory
            // went with it.
            path = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
            EXPECT_EQ(path, dir->path());
            const QFileInfo info(path);
            EXPECT_TRUE(info.isDir());
            // Exactly mode 0700: extra rights for the group or others fail the comparison.
            EXPECT_EQ(std::filesystem::status(path.toStdString()).permissions(), std::filesystem::perms::owner_all);
        }
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}

TEST_F(RuntimeDir, ASessionsOwnIsKept)
{
    qputenv("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_FALSE(ProvideRuntimeDir());
    EXPECT_EQ(qgetenv("XDG_RUNTIME_DIR"), "/run/user/1000");
}

} // namespace
