#include "tree/MenuTree.h"

#include "host/LocalFiles.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The tree file reader: fields read the way a comma-delimited text reader reads
// them, taken in pairs (name, code). Whatever the file holds, it keeps every
// pair it can make sense of, bounds what it stores, and remembers the first line
// that was not sound. docs/tree-file.md describes the rules.

// The most the editor downloads as a tree file holds the most rows it shows.
static_assert(hostfiles::MaxTreeFileRows >= MaxTreeRows);

namespace {

constexpr int Eof = -1;

// Letters, digits and the punctuation from "-" to "~": never a delimiter, a
// quote, a blank, a mark or a control character.
inline bool plain(char c)
{
    return static_cast<unsigned char>(static_cast<unsigned char>(c) - 0x2d) <= 0x7e - 0x2d;
}

// The longest plain line before its line end: a mark, a full name, the comma and
// four code characters.
constexpr std::ptrdiff_t PlainLineLongest = 1 + PageNameLength + 1 + 4;
static_assert(PageNameLength == 16, "names are looked at 16 bytes at a time");
// The reader's block has this much readable room after its end, so that 64 bytes
// can be looked at from anywhere inside it.
constexpr std::size_t BlockPadding = 64;

// Bit i: byte i of the 16 at p is a line feed, or is plain.
inline unsigned lineFeedBits(const char* p)
{
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
#else
    unsigned bits = 0;
    for (unsigned i = 0; i < 16; ++i)
        bits |= (p[i] == '\n' ? 1u : 0u) << i;
    return bits;
#endif
}

// Bit i: byte i of the 64 at p is a line feed.
inline std::uint64_t lineFeedBits64(const char* p)
{
    return std::uint64_t{lineFeedBits(p)} | std::uint64_t{lineFeedBits(p + 16)} << 16 |
           std::uint64_t{lineFeedBits(p + 32)} << 32 | std::uint64_t{lineFeedBits(p + 48)} << 48;
}

// Without the instruction, which not every x86-64 has.
inline unsigned bitCount(std::uint64_t x)
{
    x -= (x >> 1) & 0x5555555555555555u;
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}

inline unsigned plainBits(const char* p)
{
#if defined(__SSE2__)
    // (c - 0x2d) as unsigned <= 0x51, as a signed compare once the range is moved down by 0x80.
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i shifted = _mm_xor_si128(_mm_sub_epi8(bytes, _mm_set1_epi8(0x2d)), _mm_set1_epi8(-0x80));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_set1_epi8(0x51 - 0x80 + 1), shifted)));
#else
    unsigned bits = 0;
    for (unsigned i = 0; i < 16; ++i)
        bits |= (plain(p[i]) ? 1u : 0u) << i;
    return bits;
#endif
}

inline unsigned digitOf(char c)
{
    return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0';
}

// Reads fields straight out of a block buffer; the scan for the end of an
// unquoted field, where nearly all the time goes, runs over the block without
// a call per byte.
class FieldReader
{
public:
    FieldReader(std::FILE* file, std::size_t size)
        : m_file(file), m_size(std::max<std::size_t>(size, 1)), m_buffer(new char[m_size + BlockPadding]())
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

    // The unread rest of the block, for the reader of whole plain lines.
    const char* cursor() const { return m_buffer.get() + m_pos; }
    const char* blockEnd() const { return m_buffer.get() + m_end; }
    void took(const char* to, std::size_t lines)
    {
        m_pos = static_cast<std::size_t>(to - m_buffer.get());
        m_line += lines;
    }

private:
    static bool endsField(char c) { return c == ',' || c == '\n' || c == '\r'; }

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

std::size_t MenuTree::appendPlainPairs(const char*& from, const char* end, std::size_t most, std::uint64_t& closed)
{
    const char* p = from;
    if (p >= end || most == 0)
        return 0;
    // Every line read takes at least 7 bytes, and its name fewer bytes than the
    // line; names are copied 16 bytes at a time into room beyond them.
    const auto bytes = static_cast<std::size_t>(end - p);
    const std::size_t lines = std::min(most, bytes / 7 + 1);
    m_names.reserve(m_names.size() + bytes + PageNameLength);
    m_meta.reserve(m_meta.size() + lines);
    m_nameStart.reserve(m_nameStart.size() + lines / NameBlock + 1);
    char* names = m_names.data();
    std::size_t namesUsed = m_names.size();
    std::uint16_t* meta = m_meta.data();
    const std::size_t first = m_meta.size();
    std::size_t n = first;
    const std::size_t stop = first + lines;
    std::uint32_t* starts = m_nameStart.data();
    std::size_t startsUsed = m_nameStart.size();
    // The rows' column state, as indexRowsFrom keeps it, in the same pass.
    m_closedAt.reserve(m_closedAt.size() + lines / RowBlock + 1);
    std::uint64_t* closedAt = m_closedAt.data();
    std::size_t closedUsed = m_closedAt.size();
    std::uint64_t columns = closed;
    unsigned previous = first == 0 ? 0 : static_cast<unsigned>(level(first - 1));

    // The line ends are found 64 bytes at a time, a batch of them ahead of the
    // lines, so that no line's reading waits for the one before it and nothing
    // turns on how many lines a window holds: each line is read back from its end.
    // A line is "NAME,LL K" and LF or CR LF: a name of 1 to 16 plain characters
    // (a "*" first marks the last child), two digits of a level up to 50, any
    // byte but a delimiter or a quote, a kind digit. Anything else is left to the
    // field reader, which gives the same entry for these lines.
    constexpr std::size_t MostAhead = 256;
    const char* ahead[MostAhead + 64];
    std::size_t batch = 8; // grows: a file of other lines should not be scanned far for nothing
    const char* scan = p;
    while (n < stop) {
        std::size_t found = 0;
        while (found < batch && scan < end) {
            if (found == 0 && scan - p > PlainLineLongest + 1)
                goto done; // the line is too long to be plain
            std::uint64_t feeds = lineFeedBits64(scan);
            if (end - scan < 64)
                feeds &= (std::uint64_t{1} << (end - scan)) - 1;
            const unsigned count = bitCount(feeds);
            for (unsigned j = 0; j < 8; ++j) {
                ahead[found + j] = scan + std::countr_zero(feeds);
                feeds &= feeds - 1;
            }
            for (unsigned j = 8; j < count; ++j) {
                ahead[found + j] = scan + std::countr_zero(feeds);
                feeds &= feeds - 1;
            }
            found += count;
            scan += 64;
        }
        if (found == 0)
            break;
        batch = std::min(batch * 2, MostAhead);
        for (std::size_t k = 0; k < found; ++k) {
            if (n == stop)
                goto done;
            const char* feed = ahead[k];
            const char* tail = feed > p && feed[-1] == '\r' ? feed - 1 : feed; // after the kind digit
            const bool last = *p == '*';
            const char* name = p + (last ? 1 : 0);
            const std::ptrdiff_t length = tail - 5 - name;
            if (length < 1 || length > static_cast<std::ptrdiff_t>(PageNameLength))
                goto done;
            const unsigned wanted = (1u << length) - 1;
            const unsigned tens = digitOf(tail[-4]);
            const unsigned ones = digitOf(tail[-3]);
            const char gap = tail[-2];
            const unsigned kind = digitOf(tail[-1]);
            const unsigned level = tens * 10 + ones;
            // One test for the lot: every line of a sound file passes it.
            if (((plainBits(name) & wanted) != wanted) | (tail[-5] != ',') | (tens > 9) | (ones > 9) | (kind > 9) |
                (gap == ',') | (gap == '\r') | (gap == '"') | (level > MaxTreeLevel))
                goto done;
            if (n % NameBlock == 0)
                starts[startsUsed++] = static_cast<std::uint32_t>(namesUsed);
            if (n % RowBlock == 0)
                closedAt[closedUsed++] = columns;
            const std::uint64_t opened =
                level < previous ? ((std::uint64_t{2} << previous) - 1) & ~((std::uint64_t{1} << level) - 1) : 0;
            columns = (columns & ~opened) | (std::uint64_t{last} << level);
            previous = level;
            std::memcpy(names + namesUsed, name, PageNameLength);
            namesUsed += static_cast<std::size_t>(length);
            meta[n++] = static_cast<std::uint16_t>(level | (kind << 6) | (last ? 0x400u : 0u) |
                                                   (static_cast<unsigned>(length) << 11));
            p = feed + 1;
        }
    }
done:
    m_names.setSize(namesUsed);
    m_meta.setSize(n);
    m_nameStart.setSize(startsUsed);
    m_closedAt.setSize(closedUsed);
    closed = columns;
    from = p;
    return n - first;
}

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
    std::size_t indexed = 0;
    std::uint64_t closed = 0;
    std::size_t fieldPairs = 0; // to read field by field before the quick way is tried again
    std::size_t fieldPairsAfterMiss = 1;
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
        if (fieldPairs == 0) {
            // The rows are indexed as the entries come: those the field reader added first.
            if (indexed < entryCount())
                closed = indexRowsFrom(indexed, closed);
            const char* from = in.cursor();
            const std::size_t read = appendPlainPairs(from, in.blockEnd(), MaxTreeRows - entryCount(), closed);
            indexed = entryCount();
            if (read != 0) {
                in.took(from, read);
                fieldPairsAfterMiss = 1;
                continue;
            }
            // A file of other lines tries the quick way ever more seldom.
            fieldPairs = fieldPairsAfterMiss;
            fieldPairsAfterMiss = std::min<std::size_t>(fieldPairsAfterMiss * 2, 64);
        }
        --fieldPairs;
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
    setColumnClosed(indexRowsFrom(indexed, closed));
    shrinkToFit();
    return report;
}
