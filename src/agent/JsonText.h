// How the document spells the host's texts and bytes: Latin-1 against UTF-8,
// base64 and hex, each both ways.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace agent::json {

// Empty when text holds a character beyond Latin-1 (the parser has checked the UTF-8).
std::optional<std::string> latin1(std::string_view text);
std::string base64(std::string_view bytes);
// Only the form base64() writes: padded, no line breaks.
std::optional<std::string> fromBase64(std::string_view text);
std::string hex(std::string_view bytes);
void appendHex(std::string& out, std::string_view bytes);
// Appends a host text (Latin-1) as a quoted JSON string of UTF-8, escaped as
// the JSON library writes it, without building a value for it first.
void appendQuoted(std::string& out, std::string_view latin1);

// Exactly out's size in bytes, as hex() writes them.
template <std::size_t N> bool fromHex(std::string_view text, std::array<char, N>& out)
{
    if (text.size() != 2 * N)
        return false;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < N; ++i) {
        const int hi = digit(text[2 * i]);
        const int lo = digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<char>(hi * 16 + lo);
    }
    return true;
}

} // namespace agent::json
