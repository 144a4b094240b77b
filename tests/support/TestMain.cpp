#include "support/ModalAnswer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// Every test program runs with a QApplication on the offscreen platform, so
// widget tests need no display and never open a window on the user's screen;
// a modal dialog no test expected fails the test instead of hanging it.
int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without a runtime directory Qt warns in every run, test discovery included;
    // a private one (0700, as Qt demands) lives as long as the run.
    std::unique_ptr<QTemporaryDir> runtimeDir;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        runtimeDir =
            std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/treewright-test-runtime-XXXXXX"));
        if (runtimeDir->isValid() &&
            QFile::setPermissions(runtimeDir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir->path()));
    }
    QApplication app(argc, argv);
    watchModalDialogs();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
