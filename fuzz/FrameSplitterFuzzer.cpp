#include "wire/Wire.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

// The frames of a stream must not depend on how it arrives: the input fed in
// chunks whose sizes come from the input itself gives what it gives fed whole.
namespace {

struct Outcome
{
    std::vector<wire::Frame> frames;
    bool error = false;
};

// Takes every frame that is complete; false once the stream is refused.
bool drain(wire::FrameSplitter& s, Outcome& out)
{
    for (;;) {
        wire::Frame f;
        switch (s.next(f)) {
        case wire::FrameSplitter::Result::Frame:
            out.frames.push_back(std::move(f));
            break;
        case wire::FrameSplitter::Result::NeedMore:
            return true;
        case wire::FrameSplitter::Result::Error:
            out.error = true;
            return false;
        }
    }
}

void setUp(wire::FrameSplitter& s, std::uint8_t mode)
{
    if (mode & 1)
        s.limitRequests();
    if (mode & 2)
        s.setMaxFrame(4096);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint8_t mode = data[0];
    const std::uint8_t seed = data[1];
    const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);

    wire::FrameSplitter whole;
    setUp(whole, mode);
    whole.feed(stream);
    Outcome expected;
    drain(whole, expected);

    wire::FrameSplitter chunked;
    setUp(chunked, mode);
    Outcome got;
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t pos = 0; pos < stream.size();) {
        state = state * 1103515245u + 12345u;
        const std::size_t n = 1 + (state >> 16) % 9;
        const std::size_t take = n < stream.size() - pos ? n : stream.size() - pos;
        chunked.feed(stream.substr(pos, take));
        pos += take;
        if (!drain(chunked, got))
            break;
        if (pos % 3 == 0)
            chunked.wipeConsumed();
    }

    if (got.error != expected.error || got.frames.size() != expected.frames.size())
        std::abort();
    for (std::size_t i = 0; i < got.frames.size(); ++i)
        if (got.frames[i].type != expected.frames[i].type || got.frames[i].body != expected.frames[i].body)
            std::abort();
    if (!expected.error && whole.buffered() != chunked.buffered())
        std::abort();
    return 0;
}
