#pragma once

#include "records/Records.h"

#include <cstdint>

// Sets or clears one bit of the page's flags; every other bit, including those of
// other page kinds, stays as it was.
inline void SetPageFlag(PageRecord& page, std::uint16_t bit, bool on)
{
    const auto flags = static_cast<std::uint16_t>(page.flags);
    page.flags = static_cast<std::int16_t>(on ? (flags | bit) : (flags & ~bit));
}
