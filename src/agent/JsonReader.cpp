/*
 * Receives the JSON parser's events and turns them into entries for the Importer, without building
 * the document in memory. m_depth tells where an event belongs: 1 is the document's own object, 2
 * a section, 3 an entry of a list. An entry's values gather in m_entry until its object closes,
 * when deliver() sends it to the method for its section. A handler that returns false stops the
 * parse, and m_error keeps the first reason.
 */
#include "agent/JsonReader.h"

#include "agent/JsonImporter.h"
#include "agent/Sqlite.h"

#include <limits>

namespace agent::json {

// The parser reports plain non-negative integers here, so this is the usual path for numbers;
// 9223372036854775807 is the largest accepted.
bool Reader::number_unsigned(number_unsigned_t value)
{
    if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
        return fail("a number is too large");
    return scalar(Scalar{Scalar::Int, static_cast<std::int64_t>(value), {}});
}

bool Reader::string(string_t& value)
{
    // Most values are fields of an entry: copied, so the parser keeps its room.
    if (m_depth == 3 && m_inList) {
        m_entry.add(m_key, Scalar::Text, 0, value);
        return true;
    }
    return scalar(Scalar{Scalar::Text, 0, std::move(value)});
}

bool Reader::start_object(std::size_t)
{
    ++m_depth;
    if (m_depth == 1)
        return true;
    if (m_depth == 2 && m_section == "settings")
        return true;
    if (m_depth == 3 && m_inList) {
        m_entry.clear();
        return true;
    }
    return fail("unexpected object" + inSection());
}

bool Reader::end_object()
{
    // Lowered first, so the tests below see the depth outside the closed object: 2 after a list's
    // entry, 1 after the settings.
    --m_depth;
    if (m_depth == 2 && m_inList)
        return guarded([&] { deliver(); });
    if (m_depth == 1)
        m_section.clear();
    return true;
}

bool Reader::start_array(std::size_t)
{
    ++m_depth;
    if (m_depth == 2 && isList(m_section)) {
        m_inList = true;
        return true;
    }
    return fail("unexpected list" + inSection());
}

bool Reader::end_array()
{
    --m_depth;
    m_inList = false;
    m_section.clear();
    return true;
}

bool Reader::key(string_t& value)
{
    if (m_depth == 1) {
        m_section = value;
        // Importer::selection() relies on a section coming only once: it takes the pages seen
        // before the first selection to be all of them.
        if (!m_seen.insert(value).second)
            return fail("the document gives " + value + " twice");
        if (!isList(value) && value != "settings" && value != "formatVersion" && value != "schemaVersion")
            return fail("unknown section " + value);
    }
    m_key.assign(value);
    return true;
}

bool Reader::parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex)
{
    if (m_error.empty())
        m_error = "not a valid JSON document (at byte " + std::to_string(position) + "): " + ex.what();
    return false;
}

bool Reader::isList(const std::string& section)
{
    return section == "pages" || section == "selections" || section == "applications" || section == "icons" ||
           section == "userSettings";
}

bool Reader::fail(const std::string& why)
{
    if (m_error.empty())
        m_error = why;
    return false;
}

bool Reader::scalar(Scalar value)
{
    if (m_depth == 3 && m_inList) {
        m_entry.add(m_key, std::move(value));
        return true;
    }
    if (m_depth == 2 && m_section == "settings") {
        // The field is called value because Importer::setting() reads it by that name; the
        // setting's own name is the key.
        return guarded([&] {
            Entry e;
            e.add("value", std::move(value));
            m_importer.setting(m_key, e);
        });
    }
    if (m_depth == 1 && m_key == "formatVersion") {
        // Accepts 1 up to FormatVersion, so documents in an older format are still read.
        if (value.type != Scalar::Int || value.number < 1)
            return fail("formatVersion is not a version number");
        if (value.number > FormatVersion)
            return fail("the document was written by a newer version (format " + std::to_string(value.number) + ")");
        return true;
    }
    // Only the type is checked; the number itself is not used here.
    if (m_depth == 1 && m_key == "schemaVersion")
        return value.type == Scalar::Int ? true : fail("schemaVersion is not a version number");
    return fail("unexpected value" + inSection());
}

// The last branch needs no test, as m_inList is set only for the names in isList(). A name added
// there needs a branch here, or its entries would be taken for user settings.
void Reader::deliver()
{
    if (m_section == "pages")
        m_importer.page(m_entry);
    else if (m_section == "selections")
        m_importer.selection(m_entry);
    else if (m_section == "applications")
        m_importer.application(m_entry);
    else if (m_section == "icons")
        m_importer.icon(m_entry);
    else
        m_importer.userSetting(m_entry);
}

} // namespace agent::json
