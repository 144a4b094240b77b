/*
 * Tests the conversion between host bytes and display text: all 256 byte values must survive the
 * round trip, and a character with no host byte must be reported.
 */
#include "host/HostText.h"

#include <gtest/gtest.h>

namespace {

TEST(HostText, EveryByteSurvivesTheTripToDisplayTextAndBack)
{
    std::string all(256, '\0');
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
    // Positions count from zero: é at 3 is accepted, the blank is 4, and the euro sign at 5 is the
    // first refused.
    EXPECT_EQ(firstNonHostChar(text), 5);
    EXPECT_FALSE(toHost(text).has_value());
    EXPECT_EQ(firstNonHostChar(QStringLiteral("plain")), -1);
}

} // namespace
