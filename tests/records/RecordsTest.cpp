/*
 * Pins down the byte layout of the records exchanged with the host: their exact sizes, field
 * offsets, little-endian numbers and blank-padded text. Records are filled from or turned into
 * byte strings and compared at fixed positions, so moving or resizing a field fails here. Bytes
 * without a meaning of their own must survive a round trip. Flag changes, the conversion between
 * Unix seconds and day-based dates, and comparison of records are covered as well.
 */
#include "records/FieldText.h"
#include "records/OleDate.h"
#include "records/PageFlags.h"
#include "records/Records.h"
#include "records/SetPageFlag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace {

// Bytes that differ at every offset, so a field read from the wrong place shows.
std::string patterned(std::size_t size)
{
    std::string bytes(size, '\0');
    // Offsets 0, 1 and 2 hold 3, 10 and 17. As 7 and 256 share no factor, a value comes back only
    // after 256 bytes.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) & 0xff);
    return bytes;
}

// Parsing and writing must reproduce the input byte for byte, including parts without a named
// field. The size has to be exact: one byte fewer or one more gives no record.
template <typename Record>
void expectRoundTrip()
{
    const std::string bytes = patterned(Record::Size);
    const auto record = Record::fromBytes(bytes);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->toBytes(), bytes);
    EXPECT_FALSE(Record::fromBytes(bytes.substr(1)).has_value());
    EXPECT_FALSE(Record::fromBytes(bytes + 'x').has_value());
}

TEST(Records, EveryRecordRoundTripsItsBytesUnchanged)
{
    expectRoundTrip<PageRecord>();
    expectRoundTrip<SelectionRecord>();
    expectRoundTrip<WindowPlacementRecord>();
    expectRoundTrip<SpawnRequest>();
    expectRoundTrip<HostStatusRecord>();
    expectRoundTrip<IconTimeRecord>();
    EXPECT_EQ(SelectionTableSize, 3150u);
}

TEST(Records, PageRecordFieldsSitAtTheirOffsets)
{
    std::string bytes = patterned(PageRecord::Size);
    PageRecord page = *PageRecord::fromBytes(bytes);
    EXPECT_EQ(page.mode, bytes[0]);
    EXPECT_EQ(std::string(page.name.begin(), page.name.end()), bytes.substr(1, 16));
    EXPECT_EQ(std::string(page.dispfile.begin(), page.dispfile.end()), bytes.substr(33, 80));
    EXPECT_EQ(std::string(page.modname.begin(), page.modname.end()), bytes.substr(113, 25));
    EXPECT_EQ(std::string(page.cmdstr.begin(), page.cmdstr.end()), bytes.substr(138, 60));
    EXPECT_EQ(std::string(page.gokey.begin(), page.gokey.end()), bytes.substr(198, 16));
    EXPECT_EQ(std::string(page.title.begin(), page.title.end()), bytes.substr(216, 43));

    // Above the range of a signed 16-bit number, hence the cast. The low byte 0x21 goes to offset
    // 214 and the high byte 0x83 to 215.
    page.flags = static_cast<std::int16_t>(0x8321);
    // As a 32-bit little-endian number, -2 is fe ff ff ff. It fills offsets 261 to 264, the end of
    // the 265 bytes.
    page.carried261 = -2;
    const std::string out = page.toBytes();
    EXPECT_EQ(static_cast<unsigned char>(out[214]), 0x21);
    EXPECT_EQ(static_cast<unsigned char>(out[215]), 0x83);
    EXPECT_EQ(out.substr(261), std::string("\xfe\xff\xff\xff", 4));
    // Everything else, the carried bytes included, travels back as received.
    EXPECT_EQ(out.substr(0, 214), bytes.substr(0, 214));
    EXPECT_EQ(out.substr(216, 45), bytes.substr(216, 45));
}

TEST(Records, SelectionAndSpawnFieldsSitAtTheirOffsets)
{
    SelectionRecord sel;
    sel.number = 24;
    sel.selchr = 'F';
    WriteField(sel.iconame, "FORUM");
    WriteField(sel.destpage, "FORUMS");
    sel.optdsp = 2;
    WriteField(sel.keyreq, "SYSOP");
    WriteField(sel.shortd, "Forums");
    WriteField(sel.longd, "Message forums");
    const std::string s = sel.toBytes();
    // The number 24 is 0x18 followed by a zero byte. The literal is split before F because F is a
    // hex digit and would otherwise be read as part of the escape.
    EXPECT_EQ(s.substr(0, 3), std::string("\x18\x00" "F", 3));
    EXPECT_EQ(s.substr(3, 9), "FORUM    ");
    EXPECT_EQ(s.substr(12, 16), "FORUMS          ");
    EXPECT_EQ(s[28], '\x02');
    EXPECT_EQ(s.substr(29, 16), "SYSOP           ");
    EXPECT_EQ(s.substr(45, 6), "Forums");
    EXPECT_EQ(s.substr(76, 14), "Message forums");

    SpawnRequest spawn;
    spawn.selchr = 'G';
    spawn.mode = 'C';
    WriteField(spawn.newpage, "GAMES");
    WriteField(spawn.ownerpage, "TOP");
    spawn.number = 3;
    spawn.pagekind = 2;
    const std::string r = spawn.toBytes();
    EXPECT_EQ(r.substr(0, 2), "GC");
    EXPECT_EQ(r.substr(2, 16), "GAMES           ");
    EXPECT_EQ(r.substr(18, 16), "TOP             ");
    // Two 16-bit numbers, low byte first: 3 and then 2, ending the record at 38 bytes.
    EXPECT_EQ(r.substr(34), std::string("\x03\x00\x02\x00", 4));
}

// The singles follow the key in the order top, left, height, width, as 4-byte little-endian IEEE
// values. 1.0 is 0x3f800000 and so appears as 00 00 80 3f. The flag of -1 ends the record as ff
// ff.
TEST(Records, PlacementRecordIsKeyThenSinglesThenFlag)
{
    WindowPlacementRecord w;
    WriteField(w.key, "mainform");
    w.top = 1.0f;
    w.left = -2.0f;
    w.height = 4560.0f;
    w.width = 0.5f;
    w.maximised = -1;
    const std::string b = w.toBytes();
    EXPECT_EQ(b.substr(0, 15), "mainform       ");
    EXPECT_EQ(b.substr(15, 4), std::string("\x00\x00\x80\x3f", 4));
    EXPECT_EQ(b.substr(19, 4), std::string("\x00\x00\x00\xc0", 4));
    EXPECT_EQ(b.substr(23, 4), std::string("\x00\x80\x8e\x45", 4));
    EXPECT_EQ(b.substr(27, 4), std::string("\x00\x00\x00\x3f", 4));
    EXPECT_EQ(b.substr(31), std::string("\xff\xff", 2));
}

TEST(Records, SetPageFlagChangesOnlyItsBit)
{
    PageRecord page;
    page.flags = static_cast<std::int16_t>(FLAG_MODULEPAGE | FLAG_CSMODULE | 0x0040 | 0x8000);
    SetPageFlag(page, FLAG_DISABLED, true);
    // The field is signed and bit 0x8000 makes it negative. Without the cast it would be widened
    // with its sign and differ from the positive constant.
    EXPECT_EQ(static_cast<std::uint16_t>(page.flags), FLAG_MODULEPAGE | FLAG_CSMODULE | 0x0040 | 0x8000 | FLAG_DISABLED);
    SetPageFlag(page, FLAG_CSMODULE, false);
    SetPageFlag(page, 0x8000, false);
    EXPECT_EQ(static_cast<std::uint16_t>(page.flags), FLAG_MODULEPAGE | 0x0040 | FLAG_DISABLED);
    SetPageFlag(page, FLAG_DISABLED, true); // already set: no change
    EXPECT_EQ(static_cast<std::uint16_t>(page.flags), FLAG_MODULEPAGE | 0x0040 | FLAG_DISABLED);
}

// The whole part counts days and the fraction is the time of day. Unix time zero is day 25569, so
// -25569 * 86400 = -2209161600 seconds is day 0, and 21600 seconds add a quarter of a day.
TEST(Records, IconDateCountsDaysFrom30December1899)
{
    struct Case
    {
        std::int64_t unix;
        double date;
    };
    const Case cases[] = {
        {0, 25569.0},                 // 1970-01-01 00:00
        {-2209161600, 0.0},           // 1899-12-30 00:00
        {946728000, 36526.5},         // 2000-01-01 12:00
        {946684800 + 21600, 36526.25} // 2000-01-01 06:00
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(OleDateFromUnixSeconds(c.unix), c.date) << c.unix;
        EXPECT_EQ(UnixSecondsFromOleDate(c.date), std::optional(c.unix)) << c.date;
    }
    // Any whole second survives the trip, so a file stamped with the host's date compares equal.
    for (std::int64_t s = 1700000000; s < 1700000000 + 86400 * 3; s += 977)
        EXPECT_EQ(UnixSecondsFromOleDate(OleDateFromUnixSeconds(s)), std::optional(s));
    // A date from the host that is no date at all is refused, never undefined.
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300, -700000.0, 3e6})
        EXPECT_FALSE(UnixSecondsFromOleDate(bad).has_value()) << bad;
    // Times before 1970 keep their fraction: one second earlier is 1/86400 of a day less, not a
    // whole day.
    EXPECT_DOUBLE_EQ(OleDateFromUnixSeconds(-1), 25569.0 - 1.0 / 86400);
    // The smallest input must still give a finite number.
    EXPECT_TRUE(std::isfinite(OleDateFromUnixSeconds(INT64_MIN)));
    IconTimeRecord t;
    t.date = 36526.5;
    EXPECT_EQ(IconTimeRecord::fromBytes(t.toBytes())->date, 36526.5);
}

} // namespace

namespace {

TEST(Records, RecordsCompareFieldByField)
{
    PageRecord a;
    PageRecord b;
    EXPECT_EQ(a, b);
    // The carried bytes take part in the comparison, so two pages that differ nowhere else are
    // unequal.
    b.carried261 = 1;
    EXPECT_NE(a, b);
    SelectionRecord s;
    EXPECT_EQ(*SelectionRecord::fromBytes(s.toBytes()), s);
}

} // namespace
