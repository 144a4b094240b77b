/*
 * Converts text and bytes between the host's one-byte characters and the forms a JSON document can
 * carry. The decoders return nullopt at the first input they cannot represent, so a caller never
 * gets a partial result. base64() and fromBase64() share one table, and the decoder calls the
 * encoder to check its own answer. The append functions write to the end of the caller's string,
 * so their input must not be a view into that same string.
 */
#include "agent/JsonText.h"

#include "agent/Json.h"

#include <cstdint>
#include <cstring>

namespace agent::json {

std::optional<std::string> latin1(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            // ASCII is the same single byte in both encodings.
            out += text[i];
        } else if ((c == 0xc2 || c == 0xc3) && i + 1 < text.size()) {
            // Lead bytes c2 and c3 cover exactly U+0080 to U+00FF. For c3 a9, the low two bits of
            // c3 give c0 and the low six of a9 give 29, together e9.
            out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3f));
        } else {
            return std::nullopt;
        }
    }
    return out;
}

const char Base64Table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(std::string_view bytes)
{
    std::string out;
    // Rounds up to whole groups of three: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        // Missing bytes stay zero in the 24-bit group. A lone "A" (0x41) becomes 0x410000, whose
        // first two sextets are both 16, giving "QQ==".
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (n > 1)
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (n > 2)
            v |= static_cast<unsigned char>(bytes[i + 2]);
        out += Base64Table[(v >> 18) & 63];
        out += Base64Table[(v >> 12) & 63];
        out += n > 1 ? Base64Table[(v >> 6) & 63] : '=';
        out += n > 2 ? Base64Table[v & 63] : '=';
    }
    return out;
}

std::optional<std::string> fromBase64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        unsigned v = 0;
        int pad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            int d = 0;
            // Padding may stand only in the last two places of the final group.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
            } else {
                // After one '=' nothing but another '=' may follow. strchr also finds the table's
                // terminating zero, hence the separate test for a zero character.
                const char* at = pad ? nullptr : std::strchr(Base64Table, c);
                if (!at || c == '\0')
                    return std::nullopt;
                d = static_cast<int>(at - Base64Table);
            }
            // A '=' shifts in six zero bits, so the bytes sit at the same positions however short
            // the group is.
            v = (v << 6) | static_cast<unsigned>(d);
        }
        out += static_cast<char>((v >> 16) & 0xff);
        if (pad < 2)
            out += static_cast<char>((v >> 8) & 0xff);
        if (pad < 1)
            out += static_cast<char>(v & 0xff);
    }
    // "QR==" decodes to "A" just as "QQ==" does, but encodes back to "QQ==", so it is refused.
    if (text.size() >= 4 && base64(out) != text)
        return std::nullopt; // stray bits in the last group: not what we wrote
    return out;
}

void appendHex(std::string& out, std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    const std::size_t at = out.size();
    // Grows once, then fills by index; whatever out held before stays in front.
    out.resize(at + 2 * bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        out[at + 2 * i] = digits[c >> 4];
        out[at + 2 * i + 1] = digits[c & 15];
    }
}

std::string hex(std::string_view bytes)
{
    std::string out;
    appendHex(out, bytes);
    return out;
}

void appendQuoted(std::string& out, std::string_view latin1)
{
    static const char digits[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < latin1.size(); ++i) {
        // Runs that need no escape go in whole: most texts are nothing else.
        std::size_t end = i;
        while (end < latin1.size()) {
            const auto c = static_cast<unsigned char>(latin1[end]);
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
                break;
            ++end;
        }
        if (end > i) {
            out.append(latin1.data() + i, end - i);
            // i now stands on the character that ended the run, handled below; if the text ended
            // instead, there is none to read.
            i = end;
            if (i == latin1.size())
                break;
        }
        const char ch = latin1[i];
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += digits[c >> 4];
                out += digits[c & 15];
            } else if (c < 0x80) {
                out += ch;
            } else {
                // e9 splits into c3 (c0 with the top two bits) and a9 (80 with the low six).
                out += static_cast<char>(0xc0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3f));
            }
        }
    }
    out += '"';
}

std::string utf8(std::string_view latin1)
{
    std::string out;
    // A lower bound only: each character from 0x80 up takes two bytes, and the string then grows
    // by itself.
    out.reserve(latin1.size());
    for (const char ch : latin1) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

} // namespace agent::json
