/*
 * Parses comma-separated keys into a set and answers whether a key is in it. Keys pass through
 * normalKey both when stored and when looked up, with the set's own Letters, so the two forms
 * match. The "*" set is only a flag and leaves m_keys empty.
 */
#include "records/KeySet.h"

#include "records/FieldText.h"

namespace {

char capital(char c, KeySet::Letters letters)
{
    const auto u = static_cast<unsigned char>(c);
    // In Latin-1 a capital lies 0x20 below its small letter: 0xe9 becomes 0xc9. The division sign
    // 0xf7 is left out, as it would turn into the multiplication sign 0xd7.
    if ((u >= 'a' && u <= 'z') || (letters == KeySet::Letters::Latin1 && u >= 0xe0 && u <= 0xfe && u != 0xf7))
        return static_cast<char>(u - 0x20);
    return c;
}

// Calls take with each piece between commas, trimmed; false as soon as take does.
template <typename Take> bool eachKey(std::string_view text, Take take)
{
    while (true) {
        const auto comma = text.find(',');
        // Without a comma, substr takes all the rest. "A,,B" gives "A", an empty piece and "B".
        if (!take(trimBlanks(text.substr(0, comma))))
            return false;
        if (comma == std::string_view::npos)
            return true;
        text.remove_prefix(comma + 1);
    }
}

} // namespace

std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\0'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.remove_suffix(1);
    return text;
}

std::string normalKey(std::string_view key, KeySet::Letters letters)
{
    std::string out(trimBlanks(key));
    for (char& c : out)
        c = capital(c, letters);
    return out;
}

KeySet KeySet::every(Letters letters)
{
    KeySet k(letters);
    k.m_all = true;
    return k;
}

KeySet KeySet::parse(std::string_view text, Letters letters)
{
    if (trimBlanks(text) == "*")
        return every(letters);
    KeySet k(letters);
    eachKey(text, [&k](std::string_view key) {
        k.add(key);
        return true;
    });
    return k;
}

std::optional<KeySet> KeySet::parseChecked(std::string_view text, Letters letters)
{
    if (trimBlanks(text) == "*")
        return every(letters);
    KeySet k(letters);
    const bool good = eachKey(text, [&k](std::string_view key) {
        // The length counts after trimming. An empty piece passes here and is dropped by add, but
        // one bad key rejects the whole list.
        if (key.size() > MaxKey || !isPrintableLatin1(key))
            return false;
        k.add(key);
        return true;
    });
    if (!good)
        return std::nullopt;
    return k;
}

void KeySet::add(std::string_view key)
{
    std::string k = normalKey(key, m_letters);
    if (!k.empty())
        m_keys.insert(std::move(k));
}

bool KeySet::holds(std::string_view key) const
{
    key = trimBlanks(key);
    return key.empty() || m_all || m_keys.count(normalKey(key, m_letters)) > 0;
}

std::string KeySet::text() const
{
    if (m_all)
        return "*";
    std::string out;
    // The set is sorted and free of duplicates, so "b, a,B" comes back as "A,B".
    for (const std::string& k : m_keys)
        out += (out.empty() ? "" : ",") + k;
    return out;
}
