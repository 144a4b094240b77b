/*
 * Checks the frame format from both ends: Writer builds frames, FrameSplitter cuts a byte stream
 * back into them, and Reader takes the fields out of a body. Fields carry no type or name, so they
 * must be read in the order they were written. Broken input shows up as a state to be asked for,
 * through finish(), failed() or Result::Error.
 */
#include "wire/Wire.h"

#include <gtest/gtest.h>

namespace {

using namespace wire;

// For bodies known to fit only, as frame() yields no value for one that is too large.
std::string frameOf(FrameType type, const Writer& w)
{
    return w.frame(type).value();
}

TEST(Wire, FieldsRoundTripInOrderBigEndian)
{
    // The length is 0x1a = 26: 1 for the type, 4 for the u32, 4 + 7 for the counted text, 2 and 8
    // for the integers.
    const std::string f = frameOf(FrameType::Write, Writer().u32(0x01020304).bytes("sa:lock").i16(-1).i64(-2));
    // length (type + body), then the type byte, then big-endian fields
    EXPECT_EQ(f.substr(0, 5), std::string("\x00\x00\x00\x1a\x10", 5));
    EXPECT_EQ(f.substr(5, 4), "\x01\x02\x03\x04");

    FrameSplitter s;
    s.feed(f);
    Frame frame;
    ASSERT_EQ(s.next(frame), FrameSplitter::Result::Frame);
    EXPECT_EQ(frame.type, 0x10);
    Reader r(frame.body);
    EXPECT_EQ(r.u32(), 0x01020304u);
    EXPECT_EQ(r.bytes(), "sa:lock");
    EXPECT_EQ(r.i16(), -1);
    EXPECT_EQ(r.i64(), -2);
    EXPECT_TRUE(r.finish());
}

TEST(Wire, ReaderRejectsShortLongAndOverrunningBodies)
{
    // Explicit lengths keep the zero bytes. The literal is split before abc because those letters
    // are hex digits and would run on into the escape.
    const std::string two("\x00\x01", 2), three("\x00\x01\x02", 3),
        claim("\xff\xff\xff\xf0"
              "abc",
              7);
    Reader shortBody(two);
    shortBody.u32();
    EXPECT_FALSE(shortBody.finish());

    Reader longBody(three);
    // Two of three bytes are read; finish() also fails on a rest.
    longBody.u16();
    EXPECT_FALSE(longBody.finish());

    // a bytes count that claims more than the body holds
    Reader overrun(claim);
    EXPECT_EQ(overrun.bytes(), "");
    EXPECT_TRUE(overrun.failed());
}

TEST(Wire, SplitterReassemblesFramesFedByteByByte)
{
    const std::string stream = frameOf(FrameType::Ping, Writer().u32(7)) + frameOf(FrameType::LoginOk, Writer()) +
                               frameOf(FrameType::TextReply, Writer().u32(1).bytes(std::string(300, 'x')));
    FrameSplitter s;
    std::vector<Frame> frames;
    Frame f;
    for (const char c : stream) {
        s.feed(std::string_view(&c, 1));
        while (s.next(f) == FrameSplitter::Result::Frame)
            frames.push_back(f);
    }
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].type, static_cast<std::uint8_t>(FrameType::LoginOk));
    EXPECT_TRUE(frames[1].body.empty());
    // The body leaves out the type byte: a u32, the count and the text.
    EXPECT_EQ(frames[2].body.size(), 4u + 4u + 300u);
}

TEST(Wire, WipingTakenFramesLeavesTheRestOfTheStreamIntact)
{
    const std::string login = frameOf(FrameType::Login, Writer().bytes("ann").bytes("secret"));
    const std::string ping = frameOf(FrameType::Ping, Writer().u32(9));
    FrameSplitter s;
    // A ping is nine bytes long, so these three end inside its length field. Neither wipe may
    // touch them, or the rest fed later would not complete the frame.
    s.feed(login + ping.substr(0, 3));
    Frame f;
    ASSERT_EQ(s.next(f), FrameSplitter::Result::Frame);
    s.wipeConsumed();
    EXPECT_EQ(s.next(f), FrameSplitter::Result::NeedMore);
    s.wipeConsumed();
    s.feed(ping.substr(3));
    ASSERT_EQ(s.next(f), FrameSplitter::Result::Frame);
    EXPECT_EQ(f.type, static_cast<std::uint8_t>(FrameType::Ping));
    Reader in(f.body);
    EXPECT_EQ(in.u32(), 9u);
}

TEST(Wire, SplitterRefusesZeroAndOversizedLengthsBeforeTheBodyArrives)
{
    // Zero is impossible because the length counts the type byte; the other head claims 16,777,217
    // bytes.
    for (const std::string& head : {std::string("\x00\x00\x00\x00", 4), std::string("\x01\x00\x00\x01", 4)}) {
        FrameSplitter s;
        s.feed(head);
        Frame f;
        EXPECT_EQ(s.next(f), FrameSplitter::Result::Error);
        s.feed("more");
        EXPECT_EQ(s.next(f), FrameSplitter::Result::Error) << "an error is final";
        // Bytes fed after the error are not kept.
        EXPECT_EQ(s.buffered(), 0u);
    }
}

TEST(Wire, WriterRefusesABodyAboveTheMaximum)
{
    // The count and the type byte add five, so the text alone may have at most MaxFrameSize - 5
    // bytes.
    EXPECT_FALSE(Writer().bytes(std::string(MaxFrameSize, 'x')).frame(FrameType::FileReply));
    EXPECT_TRUE(Writer().bytes(std::string(MaxFrameSize - 5, 'x')).frame(FrameType::FileReply));
}

} // namespace
