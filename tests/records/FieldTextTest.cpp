/*
 * Checks the conversion between text and fixed-width, blank-padded fields. Reading stops at the
 * first NUL, drops trailing blanks and also rewrites the field it was given; writing cuts or pads
 * to the field's width.
 */
#include "records/FieldText.h"
#include "records/Records.h"

#include <gtest/gtest.h>

namespace {

// Everything from the first NUL on becomes blanks. "AB\0CD" with two blanks reads as "AB" and
// leaves "AB" with five blanks, so CD is lost. Leading blanks belong to the text and stay.
TEST(FieldText, ReplacesFromTheFirstNulInPlace)
{
    struct Case
    {
        std::string field;
        std::string text;
        std::string after;
    };
    const Case cases[] = {
        {std::string("AB\0CD  ", 7), "AB", "AB     "},
        {std::string("\0ABC", 4), "", "    "},
        {"TOP     ", "TOP", "TOP     "},
        {"  LEAD  ", "  LEAD", "  LEAD  "},
        {"", "", ""},
        {std::string("MAIN\0\0\0\0\0\0\0\0\0\0\0\0", 16), "MAIN", "MAIN            "},
    };
    for (const auto& c : cases) {
        // A copy, because FieldText changes its argument; FieldTextOf reads the untouched original
        // and must give the same text.
        std::string field = c.field;
        EXPECT_EQ(FieldText(field), c.text);
        EXPECT_EQ(field, c.after);
        EXPECT_EQ(FieldTextOf(c.field), c.text);
    }
}

TEST(FieldText, OnARecordFieldChangesTheRecord)
{
    PageRecord page;
    page.name = {'M', 'A', 'I', 'N'}; // the other twelve are NUL
    EXPECT_EQ(FieldText(page.name), "MAIN");
    EXPECT_EQ(std::string(page.name.begin(), page.name.end()), "MAIN            ");
}

TEST(FieldText, WriterIsLeftAlignedCutAndBlankFilled)
{
    Field<6> f;
    // Starts from NULs, so a byte that the writer skipped would differ from the expected blank.
    f.fill('\0');
    WriteField(f, "AB");
    EXPECT_EQ(std::string(f.begin(), f.end()), "AB    ");
    WriteField(f, "ABCDEFGH");
    EXPECT_EQ(std::string(f.begin(), f.end()), "ABCDEF");
    WriteField(f, "");
    EXPECT_EQ(std::string(f.begin(), f.end()), "      ");
    EXPECT_EQ(PadField("TOP", 16), "TOP             ");
    EXPECT_EQ(PadField("A VERY LONG PAGE NAME", 16), "A VERY LONG PAGE");
}

} // namespace
