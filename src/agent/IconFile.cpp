/*
 * Checks raw icon bytes in three steps, header, table and then each image's entry, and returns the
 * first problem found as text; each step relies on the sizes checked before it.
 */
#include "agent/IconFile.h"

#include "records/Bytes.h"

#include <cstdint>

namespace agent {

namespace {
std::uint32_t u32(std::string_view b, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes::getI32(b.data() + at));
}
std::uint16_t u16(std::string_view b, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes::getI16(b.data() + at));
}
} // namespace

std::string iconFileProblem(std::string_view b)
{
    constexpr std::size_t HeaderSize = 6;
    constexpr std::size_t EntrySize = 16;
    if (b.size() > MaxIconBytes)
        return "Icon file is larger than 64 KB";
    if (b.size() < HeaderSize)
        return "Not an icon file";
    if (u16(b, 0) != 0 || u16(b, 2) != 1)
        return "Not an icon file";
    const std::size_t count = u16(b, 4);
    if (count == 0)
        return "Icon file holds no images";
    // One image gives 6 + 16 = 22, so its data may start at byte 22 at the earliest.
    const std::size_t tableEnd = HeaderSize + count * EntrySize;
    if (tableEnd > b.size())
        return "Icon file is damaged";
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t e = HeaderSize + i * EntrySize;
        // 64 bits keep offset + size from wrapping round past 4 GiB and seeming to fit.
        const std::uint64_t size = u32(b, e + 8);
        const std::uint64_t offset = u32(b, e + 12);
        if (static_cast<unsigned char>(b[e + 3]) != 0 || size == 0 || offset < tableEnd || offset + size > b.size())
            return "Icon file is damaged";
    }
    return {};
}

} // namespace agent
