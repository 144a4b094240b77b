/*
 * Runs the built program as a child process and judges it from outside, by its exit code, its
 * error output and the files it leaves. runProgram gives each run the same bare environment and a
 * time limit, so a program that waits at an unseen dialog shows up as a run that did not finish.
 * The tests therefore assert on finished before they look at the exit code.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The treewright program itself, started as a user without a desktop session
// would: no runtime directory, no screen.
namespace {

// The starting values describe a run that never ended. exitCode says something only when finished
// is true, and finished also stays false when the program could not be started.
struct ProgramRun
{
    bool finished = false;
    int exitCode = -1;
    QString errors;
};

ProgramRun runProgram(const QStringList& arguments, const QString& tempDir)
{
    QProcess process;
    // A copy of the test's own environment with three variables changed, so that search paths and
    // the like still reach the program.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    // Points the program's temporary files into the test's directory, where leftovers can be seen.
    environment.insert(QStringLiteral("TMPDIR"), tempDir);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TREEWRIGHT_BIN), arguments);
    ProgramRun run;
    // Thirty seconds at most. A start that hangs is killed below, or it would outlive its test.
    run.finished = process.waitForFinished(30000);
    if (!run.finished)
        process.kill();
    run.exitCode = process.exitCode();
    run.errors = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

TEST(Program, WithoutAScreenALoginThatNeedsTheDialogEndsAtOnceNamingThePasswordFile)
{
    QTemporaryDir temp;
    // No host listens on port 1: the refusal comes before any connection.
    for (const QStringList& extra :
         {QStringList{}, QStringList{QStringLiteral("--screenshot"), temp.filePath(QStringLiteral("s.png"))}}) {
        // The first round is refused for the offscreen platform alone, the second already for the
        // screenshot on its command line.
        QStringList arguments{QStringLiteral("--host"), QStringLiteral("127.0.0.1:1"),
                              QStringLiteral("--user"), QStringLiteral("ann"),
                              QStringLiteral("--home"), temp.filePath(QStringLiteral("home"))};
        const ProgramRun run = runProgram(arguments + extra, temp.path());
        SCOPED_TRACE(extra.join(QLatin1Char(' ')).toStdString());
        ASSERT_TRUE(run.finished) << "waits for a login nobody can see";
        EXPECT_NE(run.exitCode, 0);
        EXPECT_TRUE(run.errors.contains(QLatin1String("--password-file"))) << run.errors.toStdString();
        // A refused run must not have got as far as its picture.
        EXPECT_FALSE(QFile::exists(temp.filePath(QStringLiteral("s.png"))));
    }
}

// Each round names one file that does not exist. Exit code 2 and the full path in the message tell
// this failure from others.
TEST(Program, WithoutAScreenAMissingPasswordOrCaFileEndsAtOnceWithTwo)
{
    QTemporaryDir temp;
    const QString missing = temp.filePath(QStringLiteral("missing"));
    for (const QString& option : {QStringLiteral("--password-file"), QStringLiteral("--ca")}) {
        QStringList arguments{QStringLiteral("--host"),
                              QStringLiteral("127.0.0.1:1"),
                              QStringLiteral("--user"),
                              QStringLiteral("ann"),
                              QStringLiteral("--home"),
                              temp.filePath(QStringLiteral("home")),
                              option,
                              missing};
        // The round for --ca needs a readable password file. Without one the run would end over
        // the login and never show what a missing CA file does.
        if (option == QLatin1String("--ca")) {
            QFile password(temp.filePath(QStringLiteral("password")));
            ASSERT_TRUE(password.open(QIODevice::WriteOnly));
            // The file closes at the end of this block, which writes out its line before the
            // program starts.
            password.write("ann-secret-1\n");
            arguments << QStringLiteral("--password-file") << password.fileName();
        }
        const ProgramRun run = runProgram(arguments, temp.path());
        SCOPED_TRACE(option.toStdString());
        ASSERT_TRUE(run.finished) << "waits behind a message box nobody can see";
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.errors.contains(QLatin1String("cannot read ") + missing)) << run.errors.toStdString();
    }
}

TEST(Program, RunsWithAPrivateRuntimeDirectoryAndRemovesIt)
{
    QTemporaryDir temp;
    const QString picture = temp.filePath(QStringLiteral("s.png"));
    // No --host here, so the program uses its embedded host and no login stands in the way.
    const ProgramRun run = runProgram(
        {QStringLiteral("--home"), temp.filePath(QStringLiteral("home")), QStringLiteral("--screenshot"), picture},
        temp.path());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(QFile::exists(picture));
    // runProgram has removed the variable, and Qt complains on the error output when it finds it
    // unset. Silence means the program set one before Qt looked.
    EXPECT_FALSE(run.errors.contains(QLatin1String("XDG_RUNTIME_DIR"))) << run.errors.toStdString();
    // What is left in TMPDIR is what the run was asked to write.
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("home"), QStringLiteral("s.png")}));
}

TEST(Program, ReportStartTellsEachMomentOfStartUpInOrder)
{
    QTemporaryDir temp;
    const ProgramRun run =
        runProgram({QStringLiteral("--home"), temp.filePath(QStringLiteral("home")), QStringLiteral("--screenshot"),
                    temp.filePath(QStringLiteral("s.png")), QStringLiteral("--report-start")},
                   temp.path());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    // The multiline option lets ^ match at each line of the output. "treewright: start: connected
    // after 12.5 ms" gives "connected" and "12.5".
    static const QRegularExpression moment(QStringLiteral("^treewright: start: (.+) after ([0-9.]+) ms"),
                                           QRegularExpression::MultilineOption);
    QStringList moments;
    double last = 0;
    for (auto it = moment.globalMatch(run.errors); it.hasNext();) {
        const auto m = it.next();
        moments << m.captured(1);
        // Two moments may share a time, but none may lie before the one reported ahead of it.
        EXPECT_GE(m.captured(2).toDouble(), last) << m.captured(0).toStdString();
        last = m.captured(2).toDouble();
    }
    // The whole list is compared, so an extra, missing or swapped moment fails as well.
    EXPECT_EQ(moments, (QStringList{QStringLiteral("connected"), QStringLiteral("main window started"),
                                    QStringLiteral("first rows of the tree painted")}))
        << run.errors.toStdString();
    // The last moment also carries a clock reading in seconds with six decimals, such as
    // "(monotonic clock 81.250000 s)".
    EXPECT_TRUE(run.errors.contains(QRegularExpression(QStringLiteral("painted after [0-9.]+ ms \\(monotonic clock "
                                                                      "[0-9]+\\.[0-9]{6} s\\)"))))
        << run.errors.toStdString();
}

} // namespace
