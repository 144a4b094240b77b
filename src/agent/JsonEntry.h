// One entry of an imported document's lists, its fields by name, as the reader
// collects it and the importer takes it apart.
#pragma once

#include "agent/Json.h"
#include "agent/JsonText.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace agent::json {

// One value of an entry: entries hold no nested objects or arrays.
struct Scalar
{
    enum Type
    {
        Null,
        Bool,
        Int,
        Text
    } type = Null;
    std::int64_t number = 0;
    std::string text; // UTF-8 as in the document
};

// An entry of one of the document's lists, its fields by name. One entry is
// filled again and again, so its strings keep their room.
class Entry
{
public:
    void clear()
    {
        m_count = 0;
        m_cursor = 0;
    }
    void add(std::string_view key, Scalar value)
    {
        Slot& slot = next(key);
        slot.value = std::move(value);
    }
    // A value the parser will reuse: copied into the slot's own room.
    void add(std::string_view key, Scalar::Type type, std::int64_t number, const std::string& text)
    {
        Slot& slot = next(key);
        slot.value.type = type;
        slot.value.number = number;
        slot.value.text.assign(text);
    }
    bool has(std::string_view key) const { return contains(key); }

    // Each accessor marks its field as read; done() refuses any field left over.
    std::string text(std::string_view key, std::size_t width = std::numeric_limits<std::size_t>::max())
    {
        const Scalar& v = need(key);
        if (v.type != Scalar::Text)
            throw fail(std::string(key) + " is not a text");
        auto bytes = latin1(v.text);
        if (!bytes)
            throw fail(std::string(key) + " holds a character the host's character set cannot hold");
        if (bytes->size() > width)
            throw fail(std::string(key) + " is longer than " + std::to_string(width) + " characters");
        return std::move(*bytes);
    }
    const std::string& rawText(std::string_view key)
    {
        const Scalar& v = need(key);
        if (v.type != Scalar::Text)
            throw fail(std::string(key) + " is not a text");
        return v.text;
    }
    std::int64_t integer(std::string_view key, std::int64_t lo, std::int64_t hi)
    {
        const Scalar& v = need(key);
        if (v.type != Scalar::Int || v.number < lo || v.number > hi)
            throw fail(std::string(key) + " is not a whole number from " + std::to_string(lo) + " to " +
                       std::to_string(hi));
        return v.number;
    }
    void done() const
    {
        for (std::size_t i = 0; i < m_count; ++i) {
            if (m_fields[i].read)
                continue;
            // A lookup reads one slot of a key, so a key given twice leaves one unread.
            for (std::size_t k = 0; k < m_count; ++k) {
                if (k != i && m_fields[k].key == m_fields[i].key)
                    throw fail("the field " + m_fields[i].key + " is given twice");
            }
            throw fail("unknown field " + m_fields[i].key);
        }
    }
    // What the entry is, for its errors: the parts are joined in the entry's own room.
    template <typename... Parts> void setWhat(const Parts&... parts)
    {
        m_what.clear();
        (m_what.append(parts), ...);
    }
    ImportError fail(const std::string& why) const { return ImportError{m_what + ": " + why}; }

private:
    struct Slot
    {
        std::string key;
        Scalar value;
        bool read = false;
    };

    Slot& next(std::string_view key)
    {
        if (m_count == m_fields.size())
            m_fields.emplace_back();
        Slot& slot = m_fields[m_count++];
        slot.key.assign(key);
        slot.read = false;
        return slot;
    }

    // Fields mostly come in the order they are asked for: the search starts
    // after the last one found.
    Slot* find(std::string_view key)
    {
        for (std::size_t n = 0; n < m_count; ++n) {
            const std::size_t i = (m_cursor + n) % m_count;
            if (m_fields[i].key == key) {
                m_cursor = i + 1;
                return &m_fields[i];
            }
        }
        return nullptr;
    }
    bool contains(std::string_view key) const
    {
        for (std::size_t i = 0; i < m_count; ++i) {
            if (m_fields[i].key == key)
                return true;
        }
        return false;
    }
    const Scalar& need(std::string_view key)
    {
        Slot* slot = find(key);
        if (!slot)
            throw fail("lacks the field " + std::string(key));
        slot->read = true;
        return slot->value;
    }

    std::vector<Slot> m_fields;
    std::size_t m_count = 0;
    std::size_t m_cursor = 0;
    std::string m_what;
};

} // namespace agent::json
