#include "app/Options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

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

    const ProgramOptions both = parse({"--home", "/tmp/h", "--screenshot=/tmp/s.png"});
    EXPECT_TRUE(both.error.isEmpty()) << both.error.toStdString();
    EXPECT_EQ(both.home, QStringLiteral("/tmp/h"));
    EXPECT_EQ(both.screenshot, QStringLiteral("/tmp/s.png"));

    EXPECT_TRUE(parse({"--help"}).help);
    EXPECT_TRUE(parse({"-h"}).help);
    EXPECT_TRUE(parse({"--version"}).version);
}

TEST(Options, AWrongCommandLineIsReportedNotGuessed)
{
    const std::vector<std::vector<const char*>> wrong = {
        {"--home"}, {"--nonsense"}, {"stray"}, {"--home="}, {"--screenshot", ""}};
    for (const auto& arguments : wrong)
        EXPECT_FALSE(parse(arguments).error.isEmpty()) << arguments.front();
}

TEST(Options, HelpNamesEveryOption)
{
    const QString text = OptionsHelpText();
    for (const char* option : {"--home", "--screenshot", "--help", "--version"})
        EXPECT_TRUE(text.contains(QLatin1String(option))) << option;
}

} // namespace
