/*
 * Checks how text is split into fields, how fields are counted and how suffixes are compared, with
 * edge cases such as empty text and separators side by side. GetField and CountFields share one
 * idea of a field: n separators part n + 1 fields, some of them perhaps empty.
 */
#include "ui/TextFields.h"

#include <gtest/gtest.h>

namespace {

TEST(TextFields, GetFieldSplitsAtTheSeparator)
{
    struct Case
    {
        const char* text;
        // Counts from zero; an index past the last field, such as 2 in NAME.TXT, gives empty text.
        int n;
        const char* separator;
        const char* field;
    } const cases[] = {
        {"NAME.TXT", 0, ".", "NAME"}, {"NAME.TXT", 1, ".", "TXT"}, {"NAME.TXT", 2, ".", ""},
        {"NAME", 0, ".", "NAME"},     {"NAME", 1, ".", ""},        {"", 0, ".", ""},
        {"a//b//c", 2, "//", "c"},    {"a//b//c", 1, "//", "b"},   {".TXT", 0, ".", ""},
        {"dir/sub/", 2, "/", ""},     {"a..b", 1, ".", ""},        {"a..b", 2, ".", "b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetField(c.text, static_cast<std::int16_t>(c.n), c.separator), c.field) << c.text << " field " << c.n;
}

TEST(TextFields, CountFieldsCountsSeparatorsPlusOne)
{
    EXPECT_EQ(CountFields("", "."), 1);
    EXPECT_EQ(CountFields("NAME", "."), 1);
    EXPECT_EQ(CountFields("A.B.C", "."), 3);
    // The closing slash starts an empty third field.
    EXPECT_EQ(CountFields("dir/sub/", "/"), 3);
    EXPECT_EQ(CountFields("a//b", "//"), 2);
    EXPECT_EQ(CountFields("abc", ""), 1); // must not loop for ever
}

TEST(TextFields, EndsWithTextIgnoresCase)
{
    EXPECT_TRUE(EndsWithText("FILE.EXE", ".exe"));
    EXPECT_TRUE(EndsWithText("file.exe", ".EXE"));
    EXPECT_TRUE(EndsWithText("X", ""));
    EXPECT_FALSE(EndsWithText("FILE.EXE", ".EXF"));
    EXPECT_TRUE(EndsWithText("EXE", "exe"));
    EXPECT_FALSE(EndsWithText("EXE", "A.EXE"));          // longer suffix: compared with the whole text
    // T is no hex digit, so it ends the escape before it.
    EXPECT_TRUE(EndsWithText("\xC9T\xC9", "\xE9t\xE9")); // Latin-1 letters fold too
}

} // namespace
