#include "tree/MenuTree.h"

#include "host/LocalFiles.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>

// The tree file reader: fields read the way a comma-delimited text reader reads
// them, taken in pairs (name, code). Whatever the file holds, it keeps every
// pair it can make sense of, bounds what it stores, and remembers the first line
// that was not sound. docs/tree-file.md describes the rules.

// The most the editor downloads as a tree file holds the most rows it shows.
static_assert(hostfiles::MaxTreeFileRows >= MaxTreeRows);

namespace {

constexpr int Eof = -1;

// Reads fields straight out of a block buffer; the scan for the end of an
// unquoted field, where nearly all the time goes, runs over the block without
// a call per byte.
class FieldReader
{
public:
    FieldReader(std::FILE* file, std::size_t size)
        : m_file(file), m_size(std::max<std::size_t>(size, 1)), m_buffer(new char[m_size])
    {
    }

    std::size_t line() const { return m_line; }
    bool damaged() const { return m_damaged; }
    // A control character (or DEL) was read since the last clearDamage.
    bool sawControl() const { return m_control; }
    void clearDamage() { m_damaged = m_control = false; }

    // Skips blank lines before a pair. False at the end of the file.
    bool atPair()
    {
        for (;;) {
            skipBlanks();
            const int c = peek();
            if (c == Eof)
                return false;
            if (c != '\r' && c != '\n')
                return true;
            endLine();
        }
    }

    // Reads one field into out, keeping at most keep characters of it; gives the
    // number kept, or -1 when the file ends before the field starts.
    std::ptrdiff_t read(char* out, std::size_t keep)
    {
        skipBlanks();
        int c = peek();
        if (c == Eof)
            return -1;
        std::size_t kept = 0;
        if (c == '"') {
            ++m_pos;
            for (c = peek(); c != '"'; c = peek()) {
                if (c == Eof || c == '\r' || c == '\n') {
                    m_damaged = true; // the closing quote is missing
                    finish();
                    return static_cast<std::ptrdiff_t>(kept);
                }
                if (kept < keep)
                    out[kept++] = static_cast<char>(c);
                if (c < 0x20 || c == 0x7f)
                    m_control = true;
                ++m_pos;
            }
            ++m_pos;
            // What follows the closing quote up to the delimiter is not part of the field.
            std::size_t none = 0;
            scanUnquoted(out, none, 0);
        } else {
            scanUnquoted(out, kept, keep);
        }
        finish();
        return static_cast<std::ptrdiff_t>(kept);
    }

    // The pair as the host writes nearly every one, "NAME,LL K" and a line end,
    // read in one go: a name of 1 to 16 plain characters (an optional "*"
    // first), two digits of a level up to 50, any byte but a delimiter, a kind
    // digit, then CR LF or LF. Anything else is left to read(), which gives the
    // same entry for these lines.
    bool readPlainPair(std::string_view& name, bool& last, int& level, int& kind)
    {
        constexpr std::size_t longest = 1 + PageNameLength + 1 + 4 + 2;
        if (m_end - m_pos < longest)
            return false;
        const char* p = m_buffer.get() + m_pos;
        last = *p == '*';
        const char* begin = p + (last ? 1 : 0);
        const char* q = begin;
        while (q - begin <= static_cast<std::ptrdiff_t>(PageNameLength) && plain(*q))
            ++q;
        const auto length = static_cast<std::size_t>(q - begin);
        if (*q != ',' || length == 0 || length > PageNameLength)
            return false;
        const char* code = q + 1;
        if (!digit(code[0]) || !digit(code[1]) || endsField(code[2]) || code[2] == '"' || !digit(code[3]))
            return false;
        level = (code[0] - '0') * 10 + (code[1] - '0');
        if (level > MaxTreeLevel)
            return false;
        kind = code[3] - '0';
        const char* end = code + 4;
        if (*end == '\r')
            ++end;
        if (*end != '\n' && end == code + 4)
            return false;
        if (*end == '\n')
            ++end;
        name = std::string_view(begin, length);
        m_pos = static_cast<std::size_t>(end - m_buffer.get());
        ++m_line;
        return true;
    }

private:
    static bool endsField(char c) { return c == ',' || c == '\n' || c == '\r'; }
    static bool digit(char c) { return c >= '0' && c <= '9'; }
    // Letters, digits and the punctuation from "-" to "~": never a delimiter, a
    // quote, a blank, a mark or a control character.
    static bool plain(char c)
    {
        return static_cast<unsigned char>(static_cast<unsigned char>(c) - 0x2d) <= 0x7e - 0x2d;
    }

    int peek()
    {
        if (m_pos == m_end && !refill())
            return Eof;
        return static_cast<unsigned char>(m_buffer[m_pos]);
    }

    bool refill()
    {
        m_pos = 0;
        m_end = std::fread(m_buffer.get(), 1, m_size, m_file);
        return m_end != 0;
    }

    // Up to the delimiter or the end of the file, keeping the first keep characters.
    void scanUnquoted(char* out, std::size_t& kept, std::size_t keep)
    {
        for (;;) {
            // Locals, so the stores into out are not taken to change the buffer's bounds.
            const char* block = m_buffer.get();
            const std::size_t end = m_end;
            std::size_t i = m_pos;
            std::size_t n = kept;
            for (; i < end; ++i) {
                const char c = block[i];
                // Letters, digits and most punctuation take one test; delimiters,
                // control characters and the rest take the slow way.
                const auto byte = static_cast<unsigned char>(c);
                if (!plain(c)) {
                    if (endsField(c))
                        break;
                    if (byte < 0x20 || byte == 0x7f)
                        m_control = true;
                }
                if (n < keep)
                    out[n++] = c;
            }
            kept = n;
            m_pos = i;
            if (i < end || !refill())
                return;
        }
    }

    void skipBlanks()
    {
        while (peek() == ' ')
            ++m_pos;
    }

    // Consumes the delimiter that ended a field.
    void finish()
    {
        const int c = peek();
        if (c == ',')
            ++m_pos;
        else if (c == '\r' || c == '\n')
            endLine();
    }

    void endLine()
    {
        if (peek() == '\r') {
            ++m_pos;
            if (peek() == '\n')
                ++m_pos;
        } else {
            ++m_pos;
        }
        ++m_line;
    }

    std::FILE* m_file;
    std::size_t m_size;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    std::size_t m_line = 1;
    bool m_damaged = false;
    bool m_control = false;
};

// The value of the decimal digits at the start of text; blanks and a sign may
// come first; no digits give 0.
inline int number(std::string_view text)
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

TreeFileReport MenuTree::ParseTreeFile(const std::string& path, std::size_t readBuffer)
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
    reserveFor(std::filesystem::file_size(path, error));

    FieldReader in(file.get(), readBuffer);
    // A name one longer than a page name can be, after the mark, tells an overlong name.
    char nameField[PageNameLength + 2];
    char codeField[4];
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
        std::string_view plainName;
        bool plainLast = false;
        int plainLevel = 0;
        int plainKind = 0;
        if (in.readPlainPair(plainName, plainLast, plainLevel, plainKind)) {
            appendEntry(plainName, plainLevel, plainKind, plainLast);
            continue;
        }
        in.clearDamage();
        const auto nameSize = static_cast<std::size_t>(in.read(nameField, sizeof nameField));
        const std::ptrdiff_t codeSize = in.read(codeField, sizeof codeField);
        if (codeSize < 0) {
            damage(); // the file ends inside the pair: the name alone is not a page
            break;
        }
        if (in.damaged())
            damage();

        std::string_view name(nameField, nameSize);
        const bool last = name.starts_with('*');
        if (last)
            name.remove_prefix(1);
        if (name.size() > PageNameLength) {
            damage();
            name = name.substr(0, PageNameLength);
        }
        if (in.sawControl()) {
            for (char& c : std::span(nameField, nameSize)) {
                const auto byte = static_cast<unsigned char>(c);
                if (byte < 0x20 || byte == 0x7f) {
                    c = '?'; // a control character can be neither shown nor sent
                    damage();
                }
            }
        }
        if (name.empty())
            damage();

        const std::string_view code(codeField, static_cast<std::size_t>(codeSize));
        int level = number(code.substr(0, 2));
        if (level < 0 || level > MaxTreeLevel) {
            damage();
            level = std::clamp(level, 0, MaxTreeLevel);
        }
        const int kind = code.size() >= 4 ? number(code.substr(3, 1)) : 0;
        appendEntry(name, level, kind, last);
    }
    shrinkToFit();
    BuildTreeRows();
    return report;
}
