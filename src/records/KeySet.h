#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// A caller's keys, as selections and /GO ask for them. Keys compare without
// letter case and without blanks (or NULs) around them; an empty key is held by
// everyone.
class KeySet
{
public:
    // Which small letters have a capital: the ASCII ones, as the host's agent
    // names them, or the accented Latin-1 ones too, as the editor shows host text.
    enum class Letters
    {
        Ascii,
        Latin1,
    };
    static constexpr std::size_t MaxKey = 15;

    explicit KeySet(Letters letters) : m_letters(letters) {}
    static KeySet every(Letters letters);
    // "KEY,KEY": blanks around each key are dropped, empty ones ignored; "*"
    // alone is every key.
    static KeySet parse(std::string_view text, Letters letters);
    // The same, but empty when a key is longer than MaxKey or not printable.
    static std::optional<KeySet> parseChecked(std::string_view text, Letters letters);

    void add(std::string_view key);
    bool holds(std::string_view key) const;
    bool all() const { return m_all; }
    const std::set<std::string>& keys() const { return m_keys; }
    // "*" for every key, else the keys joined by ","; what parse reads back.
    std::string text() const;

private:
    Letters m_letters;
    bool m_all = false;
    std::set<std::string> m_keys; // upper case
};

// A key as KeySet compares it.
std::string normalKey(std::string_view key, KeySet::Letters letters);

// The text without blanks or NULs at either end.
std::string_view trimBlanks(std::string_view text);
