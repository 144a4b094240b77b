#pragma once

// Test helpers, shared by every test that speaks to a host: the arguments the
// editor puts into its commands, built here by hand rather than by the code
// under test.

#include "records/FieldText.h"

#include <cstdint>
#include <string>

// A page argument: the view letter, then the name blank-filled to 16.
inline std::string page(char view, const std::string& name)
{
    std::string out(1, view);
    out += PadField(name, 16);
    return out;
}

// A 16-bit payload as the host reads it, low byte first.
inline std::string int16(int value)
{
    const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
    return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}
