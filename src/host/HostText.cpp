/*
 * Converts between host bytes and QString one to one, each byte being the character of the same
 * number, so a text up to 0xFF survives both ways. toHost gives up on the whole text when
 * firstNonHostChar finds something, rather than replace a character.
 */
#include "host/HostText.h"

QString fromHost(std::string_view bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString printableFromHost(std::string_view bytes)
{
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char c : bytes) {
        // Where char is signed, bytes from 0x80 up would be negative and all pass for control
        // characters.
        const auto u = static_cast<unsigned char>(c);
        // C1 too: a terminal may take 0x9B as the start of a sequence.
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == '\\')
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += QChar(static_cast<char16_t>(u));
    }
    return out;
}

qsizetype firstNonHostChar(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).unicode() > 0xff)
            return i;
    }
    return -1;
}

std::optional<std::string> toHost(const QString& text)
{
    if (firstNonHostChar(text) >= 0)
        return std::nullopt;
    std::string out(static_cast<std::size_t>(text.size()), '\0');
    for (qsizetype i = 0; i < text.size(); ++i)
        out[static_cast<std::size_t>(i)] = static_cast<char>(text.at(i).unicode());
    return out;
}

std::string upperHost(std::string text)
{
    for (char& c : text) {
        const auto u = static_cast<unsigned char>(c);
        // 0xE9 becomes 0xC9. 0xF7, the division sign, stands among the letters and would turn into
        // the multiplication sign.
        if ((u >= 'a' && u <= 'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7))
            c = static_cast<char>(u - 0x20);
    }
    return text;
}
