/*
 * Checks the conversion between host bytes and display text in both directions, and the escaped
 * form in which control characters are printed.
 */
#include "host/HostText.h"

#include <gtest/gtest.h>

namespace {

TEST(HostText, EveryByteSurvivesTheTripToDisplayTextAndBack)
{
    std::string all(256, '\0');
    // An int counter reaches 256 and ends the loop, where an 8-bit one would wrap round to 0.
    for (int i = 0; i < 256; ++i)
        all[static_cast<std::size_t>(i)] = static_cast<char>(i);
    const QString shown = fromHost(all);
    ASSERT_EQ(shown.size(), 256);
    EXPECT_EQ(shown.at(0xe9), QChar(0xe9));
    const auto back = toHost(shown);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, all);
}

TEST(HostText, ACharacterOutsideTheHostSetIsReported)
{
    const QString text = QStringLiteral("Caf\u00e9 \u20ac5");
    // The accented letter at index 3 is in the host set; the euro sign at index 5 is the first
    // that is not.
    EXPECT_EQ(firstNonHostChar(text), 5);
    EXPECT_FALSE(toHost(text).has_value());
    EXPECT_EQ(firstNonHostChar(QStringLiteral("plain")), -1);
}

TEST(HostText, ControlCharactersArePrintedEscaped)
{
    // The text with an embedded NUL states its length, 6, and the 0x9b literal is split so that
    // its escape does not swallow the digits 31.
    const struct
    {
        std::string bytes;
        QString printed;
    } cases[] = {
        {"Wrong password", QStringLiteral("Wrong password")},
        {"\x1b[2J\x1b]0;owned\x07", QStringLiteral("\\x1b[2J\\x1b]0;owned\\x07")},
        {std::string("a\0b\r\n\x7f", 6), QStringLiteral("a\\x00b\\x0d\\x0a\\x7f")},
        {"\x9b"
         "31m",
         QStringLiteral("\\x9b31m")},              // C1 CSI
        {"C:\\x1b", QStringLiteral("C:\\x5cx1b")}, // a backslash cannot fake an escape
        {"Caf\xe9", QStringLiteral("Caf\u00e9")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(printableFromHost(c.bytes), c.printed) << c.bytes;
}

} // namespace
