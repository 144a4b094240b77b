/*
 * Turns raw bytes into text as a JSON string literal, base64 or lower-case hex. The functions are
 * independent, keep no state and accept every byte value, zero included.
 */
#include "agent/Json.h"

namespace agent::json {

std::string quote(std::string_view latin1)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(latin1.size() + 2);
    out += '"';
    for (const char ch : latin1) {
        // Without the cast, bytes from 0x80 up could be negative, and the comparisons and shifts
        // below would go wrong.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\u00";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else if (c < 0x80) {
            out += ch;
        } else {
            // A Latin-1 byte equals its code point, so two UTF-8 bytes suffice: 0xe9 becomes 0xc3
            // 0xa9.
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    out += '"';
    return out;
}

std::string base64(std::string_view bytes)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 because size() - 2 would wrap for inputs shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    // One or two bytes remain and are padded to four characters: "M" gives "TQ==", "Ma" gives
    // "TWE=".
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Writes two digits per byte, high half first.
std::string hex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace agent::json
