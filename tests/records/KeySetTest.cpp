#include "records/KeySet.h"
#include "records/TabFields.h"

#include <gtest/gtest.h>

namespace {

// The agent and the editor share one key set but not one idea of capitals.
TEST(KeySet, AccentedLettersFoldOnlyUnderLatin1)
{
    const std::string small = "caf\xe9", capital = "CAF\xc9";
    EXPECT_TRUE(KeySet::parse(small, KeySet::Letters::Latin1).holds(capital));
    EXPECT_FALSE(KeySet::parse(small, KeySet::Letters::Ascii).holds(capital));
    EXPECT_TRUE(KeySet::parse(small, KeySet::Letters::Ascii).holds("Caf\xe9 "));
    EXPECT_EQ(KeySet::parse(" b,a ,,", KeySet::Letters::Ascii).text(), "A,B");
    EXPECT_EQ(KeySet::parse(" * ", KeySet::Letters::Ascii).text(), "*");
}

TEST(TabFields, KeepsEmptyFields)
{
    EXPECT_EQ(splitTabs(""), (std::vector<std::string>{""}));
    EXPECT_EQ(splitTabs("a\t\tb\t"), (std::vector<std::string>{"a", "", "b", ""}));
}

} // namespace
