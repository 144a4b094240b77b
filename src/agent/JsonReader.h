/*
 * Takes a JSON parser's events in document order and passes failures back through their return
 * value: false stops the parse. Null, boolean and signed integer values are wrapped in a Scalar
 * and go through scalar(), while fractions and binary values are refused at once. Depth, section,
 * key and the entry under construction persist between callbacks.
 */
#pragma once

#include "agent/JsonEntry.h"
#include "agent/Sqlite.h"

#include <nlohmann/json.hpp>

#include <set>
#include <string>

namespace agent::json {

class Importer;

// Reads the document's structure and hands each entry to the importer as soon
// as it is complete, so that a large document never stands in memory as a tree.
class Reader : public nlohmann::json_sax<nlohmann::json>
{
public:
    // Keeps only a reference, so the importer must outlive the reader.
    explicit Reader(Importer& importer) : m_importer(importer) {}

    bool null() override { return scalar(Scalar{}); }
    bool boolean(bool value) override { return scalar(Scalar{Scalar::Bool, value ? 1 : 0, {}}); }
    bool number_integer(number_integer_t value) override { return scalar(Scalar{Scalar::Int, value, {}}); }
    bool number_unsigned(number_unsigned_t value) override;
    // The parser also sends 1.0 and 1e3 here, so both are refused although their values are whole.
    bool number_float(number_float_t, const string_t&) override { return fail("a number is not a whole number"); }
    bool string(string_t& value) override;
    bool binary(binary_t&) override { return fail("unexpected binary value"); }

    bool start_object(std::size_t) override;
    bool end_object() override;
    bool start_array(std::size_t) override;
    bool end_array() override;
    bool key(string_t& value) override;
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override;

    const std::string& error() const { return m_error; }
    bool sawFormat() const { return m_seen.count("formatVersion") != 0; }

private:
    static bool isList(const std::string& section);
    // The leading space lets the result be appended straight to a message; outside a section it
    // adds nothing.
    std::string inSection() const { return m_section.empty() ? std::string() : " in " + m_section; }

    bool fail(const std::string& why);

    // Turns import and database exceptions into a failed parse; other exception types pass through
    // to the caller.
    template <typename F> bool guarded(F&& body)
    {
        try {
            body();
            return true;
        } catch (const ImportError& e) {
            return fail(e.message);
        } catch (const sql::Error& e) {
            return fail(std::string("database error: ") + e.what());
        }
    }

    bool scalar(Scalar value);

    void deliver();

    Importer& m_importer;
    int m_depth = 0;
    bool m_inList = false;
    std::string m_section;
    std::string m_key;
    std::set<std::string> m_seen;
    Entry m_entry;
    std::string m_error;
};

} // namespace agent::json
