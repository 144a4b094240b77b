/*
 * Checks how much memory the frame splitter allocates, by replacing the global operator new and
 * delete for the whole test program. Allocations are counted only on a thread that holds a Watch,
 * which resets the counters and switches counting on for its scope. One test bounds the largest
 * single allocation after a partial frame, the other the sum of allocations while many frames are
 * taken.
 */
#include "wire/Wire.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

// The largest single allocation made while watching, on this thread, and all of them.
namespace {
std::atomic<std::size_t> g_largest{0};
// Frees are not subtracted, so this measures the work of allocating and copying, not peak use.
std::atomic<std::size_t> g_total{0};
thread_local bool t_watching = false;
} // namespace

void* operator new(std::size_t n)
{
    if (t_watching && n > g_largest.load())
        g_largest.store(n);
    if (t_watching)
        g_total += n;
    // A request for zero bytes must still yield a non-null pointer, which malloc(0) does not
    // promise.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

// The compiler may call this sized form instead, so it too must match the malloc above.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

// Watches must not be nested on a thread: the inner one would zero the counters and end counting
// for the outer.
struct Watch
{
    Watch()
    {
        g_largest = 0;
        g_total = 0;
        t_watching = true;
    }
    ~Watch() { t_watching = false; }
    std::size_t largest() const { return g_largest.load(); }
    std::size_t total() const { return g_total.load(); }
};

// The length goes out high byte first and counts the type byte, so a body has length - 1 bytes. 1
// << 20 becomes 00 10 00 00, then the type.
std::string header(std::uint32_t length, wire::FrameType type)
{
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length), static_cast<char>(type)};
}

// A peer that announces a large frame and sends a few bytes of it must not make
// the splitter hold room for the whole frame; the frame still arrives whole.
TEST(SplitterMemory, ALargeDeclaredLengthCostsOnlyTheBytesThatArrived)
{
    struct Case
    {
        const char* what;
        bool limitRequests;
        wire::FrameType type;
        std::uint32_t length;
    };
    const Case cases[] = {
        {"an upload at the client's limit", true, wire::FrameType::UploadFile,
         wire::maxRequestLength(static_cast<std::uint8_t>(wire::FrameType::UploadFile))},
        {"a reply at the frame limit", false, wire::FrameType::FileReply, wire::MaxFrameSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string body(c.length - 1, '\0');
        // The pattern repeats only every 256 bytes, so bytes shifted by less than that show up in
        // the comparison.
        for (std::size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<char>(i * 7);
        wire::FrameSplitter splitter;
        if (c.limitRequests)
            splitter.limitRequests();
        wire::Frame frame;
        {
            // Watches only the first 100 body bytes; the full frame may rightly need large blocks
            // later.
            Watch watch;
            splitter.feed(header(c.length, c.type) + body.substr(0, 100));
            EXPECT_EQ(splitter.next(frame), wire::FrameSplitter::Result::NeedMore);
            EXPECT_LT(watch.largest(), 4096u);
        }
        // Asking before each feed shows that the frame is not handed out while any of it is
        // missing.
        for (std::size_t pos = 100; pos < body.size(); pos += 65536) {
            EXPECT_EQ(splitter.next(frame), wire::FrameSplitter::Result::NeedMore);
            splitter.feed(std::string_view(body).substr(pos, 65536));
        }
        ASSERT_EQ(splitter.next(frame), wire::FrameSplitter::Result::Frame);
        EXPECT_EQ(frame.type, static_cast<std::uint8_t>(c.type));
        EXPECT_TRUE(frame.body == body);
        EXPECT_EQ(splitter.buffered(), 0u);
    }
}

// Many large frames in one read (a flood of pushed frames): taking them costs about
// their bytes, not their bytes times their number.
TEST(SplitterMemory, ManyLargeFramesAtOnceAreTakenInLinearCost)
{
    constexpr std::uint32_t Length = 1u << 20;
    constexpr int Frames = 64;
    std::string stream;
    for (int i = 0; i < Frames; ++i)
        stream += header(Length, wire::FrameType::Event) + std::string(Length - 1, static_cast<char>('a' + i % 26));
    wire::FrameSplitter splitter;
    splitter.feed(stream);
    wire::Frame frame;
    int taken = 0;
    // Begins after feed(), so storing the stream is not counted.
    Watch watch;
    while (splitter.next(frame) == wire::FrameSplitter::Result::Frame) {
        ++taken;
        ASSERT_EQ(frame.body.size(), Length - 1);
        ASSERT_EQ(frame.body.front(), static_cast<char>('a' + (taken - 1) % 26));
    }
    EXPECT_EQ(taken, Frames);
    EXPECT_EQ(splitter.buffered(), 0u);
    // Moving all remaining frames for each one taken would cost 64 + 63 + ... + 1 = 2080 frames'
    // worth, far above the 192 allowed here.
    EXPECT_LT(watch.total(), 3 * stream.size()) << "allocated while taking the frames";
}

} // namespace
