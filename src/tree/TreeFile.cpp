#include "tree/MenuTree.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

// The tree file reader: fields read the way a comma-delimited text reader reads
// them, taken in pairs (name, code). Whatever the file holds, it keeps every
// pair it can make sense of, bounds what it stores, and remembers the first line
// that was not sound. docs/tree-file.md describes the rules.

namespace {

constexpr int Eof = -1;

class ByteReader
{
public:
    explicit ByteReader(std::FILE* file) : m_file(file), m_buffer(new char[BufferSize]) {}

    int peek()
    {
        if (m_pos == m_end && !refill())
            return Eof;
        return static_cast<unsigned char>(m_buffer[m_pos]);
    }
    void skip() { ++m_pos; }

private:
    static constexpr std::size_t BufferSize = 1 << 20;

    bool refill()
    {
        m_pos = 0;
        m_end = std::fread(m_buffer.get(), 1, BufferSize, m_file);
        return m_end != 0;
    }

    std::FILE* m_file;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
};

class FieldReader
{
public:
    explicit FieldReader(std::FILE* file) : m_in(file) {}

    std::size_t line() const { return m_line; }
    bool damaged() const { return m_damaged; }
    void clearDamage() { m_damaged = false; }

    // Skips blank lines before a pair. False at the end of the file.
    bool atPair()
    {
        for (;;) {
            skipBlanks();
            const int c = m_in.peek();
            if (c == Eof)
                return false;
            if (c != '\r' && c != '\n')
                return true;
            endLine();
        }
    }

    // Reads one field, keeping at most keep characters of it. False when the file
    // ends before the field starts.
    bool read(std::string& out, std::size_t keep)
    {
        out.clear();
        skipBlanks();
        int c = m_in.peek();
        if (c == Eof)
            return false;
        if (c == '"') {
            m_in.skip();
            for (c = m_in.peek(); c != '"'; c = m_in.peek()) {
                if (c == Eof || c == '\r' || c == '\n') {
                    m_damaged = true; // the closing quote is missing
                    finish();
                    return true;
                }
                take(out, keep, c);
            }
            m_in.skip();
            // What follows the closing quote up to the delimiter is not part of the field.
            for (c = m_in.peek(); c != ',' && c != '\r' && c != '\n' && c != Eof; c = m_in.peek())
                m_in.skip();
        } else {
            for (; c != ',' && c != '\r' && c != '\n' && c != Eof; c = m_in.peek())
                take(out, keep, c);
        }
        finish();
        return true;
    }

private:
    void take(std::string& out, std::size_t keep, int c)
    {
        if (out.size() < keep)
            out += static_cast<char>(c);
        m_in.skip();
    }

    void skipBlanks()
    {
        while (m_in.peek() == ' ')
            m_in.skip();
    }

    // Consumes the delimiter that ended a field.
    void finish()
    {
        const int c = m_in.peek();
        if (c == ',')
            m_in.skip();
        else if (c == '\r' || c == '\n')
            endLine();
    }

    void endLine()
    {
        if (m_in.peek() == '\r') {
            m_in.skip();
            if (m_in.peek() == '\n')
                m_in.skip();
        } else {
            m_in.skip();
        }
        ++m_line;
    }

    ByteReader m_in;
    std::size_t m_line = 1;
    bool m_damaged = false;
};

// The value of the decimal digits at the start of text; blanks and a sign may
// come first; no digits give 0.
int number(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    while (i < text.size() && text[i] == ' ')
        ++i;
    int value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

TreeFileReport MenuTree::ParseTreeFile(const std::string& path)
{
    clear();
    TreeFileReport report;
    std::error_code error;
    // Only a plain file: a directory or a device of that name must not block or mislead the reader.
    if (!std::filesystem::is_regular_file(path, error)) {
        BuildTreeRows();
        return report;
    }
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        BuildTreeRows();
        return report;
    }
    report.opened = true;

    FieldReader in(file.get());
    std::string nameField;
    std::string codeField;
    // A name one longer than a page name can be, after the mark, tells an overlong name.
    constexpr std::size_t keepName = PageNameLength + 2;
    while (in.atPair()) {
        const std::size_t line = in.line();
        auto damage = [&] {
            if (report.firstDamagedLine == 0)
                report.firstDamagedLine = line;
        };
        if (entryCount() >= MaxTreeRows) {
            damage();
            break;
        }
        in.clearDamage();
        in.read(nameField, keepName);
        if (!in.read(codeField, 4)) {
            damage(); // the file ends inside the pair: the name alone is not a page
            break;
        }
        if (in.damaged())
            damage();

        std::string_view name = nameField;
        const bool last = name.starts_with('*');
        if (last)
            name.remove_prefix(1);
        if (name.size() > PageNameLength) {
            damage();
            name = name.substr(0, PageNameLength);
        }
        for (char& c : nameField) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7f) {
                c = '?'; // a control character can be neither shown nor sent
                damage();
            }
        }
        if (name.empty())
            damage();

        int level = number(std::string_view(codeField).substr(0, 2));
        if (level < 0 || level > MaxTreeLevel) {
            damage();
            level = std::clamp(level, 0, MaxTreeLevel);
        }
        const int kind = codeField.size() >= 4 ? number(std::string_view(codeField).substr(3, 1)) : 0;
        appendEntry(name, level, kind, last);
    }
    BuildTreeRows();
    return report;
}
