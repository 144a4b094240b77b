/*
 * Checks how a command line turns into ProgramOptions: which values are taken, which lines are
 * refused with an error text, and when a login is refused because no one could answer its dialog.
 * That last check happens in two places, in ParseOptions for what the command line alone shows and
 * in UnattendedLoginError once the platform is known, and one table covers both.
 */
#include "app/Options.h"

#include <QDir>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Puts a program name in front, as the argument list of a real start has one.
ProgramOptions parse(const std::vector<const char*>& arguments)
{
    QStringList list{QStringLiteral("treewright")};
    for (const char* a : arguments)
        list << QString::fromUtf8(a);
    return ParseOptions(list);
}

TEST(Options, ReadsHomeAndScreenshot)
{
    const ProgramOptions none = parse({});
    EXPECT_TRUE(none.error.isEmpty());
    EXPECT_TRUE(none.home.isEmpty());
    EXPECT_TRUE(none.screenshot.isEmpty());
    EXPECT_FALSE(none.help);
    EXPECT_FALSE(none.reportStart);

    // A value may follow as an argument of its own or after an equals sign.
    const ProgramOptions both = parse({"--home", "/tmp/h", "--screenshot=/tmp/s.png"});
    EXPECT_TRUE(both.error.isEmpty()) << both.error.toStdString();
    EXPECT_EQ(both.home, QStringLiteral("/tmp/h"));
    EXPECT_EQ(both.screenshot, QStringLiteral("/tmp/s.png"));

    // The program changes its working directory on start, so relative names are fixed first.
    const ProgramOptions relative = parse(
        {"--home", "h", "--screenshot", "s.png", "--host", "127.0.0.1", "--user", "ann", "--password-file", "pw"});
    EXPECT_TRUE(relative.error.isEmpty()) << relative.error.toStdString();
    // With /work as the current directory, "h" must come back as "/work/h".
    const QDir here = QDir::current();
    EXPECT_EQ(relative.home, here.absoluteFilePath(QStringLiteral("h")));
    EXPECT_EQ(relative.screenshot, here.absoluteFilePath(QStringLiteral("s.png")));
    EXPECT_EQ(relative.connection.passwordFile, here.absoluteFilePath(QStringLiteral("pw")));

    EXPECT_TRUE(parse({"--help"}).help);
    EXPECT_TRUE(parse({"-h"}).help);
    EXPECT_TRUE(parse({"--version"}).version);
    EXPECT_TRUE(parse({"--report-start"}).reportStart);
}

TEST(Options, AWrongCommandLineIsReportedNotGuessed)
{
    // In turn: a value left out, an unknown option, a stray word, an empty value after the equals
    // sign, an empty value as its own argument, and a value for an option that takes none.
    const std::vector<std::vector<const char*>> wrong = {{"--home"},  {"--nonsense"},       {"stray"},
                                                         {"--home="}, {"--screenshot", ""}, {"--report-start=yes"}};
    for (const auto& arguments : wrong)
        EXPECT_FALSE(parse(arguments).error.isEmpty()) << arguments.front();
}

// A login dialog that nobody can see would wait for ever.
TEST(Options, ALoginNobodyCanAnswerIsRefusedNamingThePasswordFile)
{
    struct Case
    {
        bool passwordFile;
        bool screenshot;
        const char* platform;
        bool refused;
    };
    // A login is refused when there is no password file and either a screenshot is asked for or
    // the platform is offscreen or minimal. A password file lifts the refusal in both cases.
    const Case cases[] = {
        {false, true, "xcb", true},       {false, false, "offscreen", true}, {false, false, "minimal", true},
        {false, false, "xcb", false},     {false, false, "wayland", false},  {true, false, "offscreen", false},
        {true, true, "offscreen", false},
    };
    for (const Case& c : cases) {
        std::vector<const char*> arguments = {"--host", "127.0.0.1:7170", "--user", "ann"};
        if (c.passwordFile)
            arguments.insert(arguments.end(), {"--password-file", "/tmp/p"});
        if (c.screenshot)
            arguments.insert(arguments.end(), {"--screenshot", "/tmp/s.png"});
        SCOPED_TRACE(std::string(c.platform) + (c.passwordFile ? " password file" : "") +
                     (c.screenshot ? " screenshot" : ""));

        // --screenshot is known from the command line alone.
        const ProgramOptions parsed = parse(arguments);
        // The row with offscreen and no screenshot must pass here, as the parser does not know the
        // platform; the call below refuses it.
        EXPECT_EQ(!parsed.error.isEmpty(), c.refused && c.screenshot) << parsed.error.toStdString();

        // Parsed without the screenshot and filled in by hand, so that the second check is tried
        // on its own and not after a parse that already failed.
        ProgramOptions options = parse({"--host", "127.0.0.1:7170", "--user", "ann"});
        options.connection.passwordFile = c.passwordFile ? QStringLiteral("/tmp/p") : QString();
        options.screenshot = c.screenshot ? QStringLiteral("/tmp/s.png") : QString();
        const QString why = UnattendedLoginError(options, QString::fromLatin1(c.platform));
        EXPECT_EQ(!why.isEmpty(), c.refused) << why.toStdString();
        if (c.refused) {
            EXPECT_TRUE(why.contains(QLatin1String("--password-file"))) << why.toStdString();
            EXPECT_TRUE(why.contains(QLatin1String("ann"))) << why.toStdString();
        }
    }
    // The embedded host asks for nothing.
    EXPECT_TRUE(parse({"--screenshot", "/tmp/s.png"}).error.isEmpty());
    EXPECT_TRUE(UnattendedLoginError(parse({}), QStringLiteral("offscreen")).isEmpty());
}

TEST(Options, HelpNamesEveryOption)
{
    const QString text = OptionsHelpText();
    for (const char* option : {"--home", "--screenshot", "--report-start", "--help", "--version"})
        EXPECT_TRUE(text.contains(QLatin1String(option))) << option;
}

} // namespace
