/*
 * Writes a menu database as one JSON document and reads such a document back into a database.
 * Export runs through the tables inside one read transaction and appends each entry as text. On
 * import a streaming parser drives Reader, which fills a reusable Entry and passes it to Importer;
 * pages go on to PageWriter's thread, while selections wait in memory for finish(). Text is
 * Latin-1 in the database and UTF-8 in the document. Importer needs its calls in the order
 * clear(), entries, finish(), and the commit comes after that.
 */
#include "agent/Json.h"

#include "agent/IconFile.h"
#include "agent/MenuStore.h"
#include "agent/Names.h"
#include "records/FieldText.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace agent::json {

namespace {

// Keys in the order they are written: the document's bytes depend on it.
using Json = nlohmann::ordered_json;

// Empty when text holds a character beyond Latin-1 (the parser has checked the UTF-8).
std::optional<std::string> latin1(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += text[i];
        } else if ((c == 0xc2 || c == 0xc3) && i + 1 < text.size()) {
            // The lead byte's low two bits become the top two of the result: 0xc3 0xa9 gives (3 <<
            // 6) | 0x29 = 0xe9. The ++i steps over the second byte, which would otherwise be taken
            // for a character and refused.
            out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3f));
        } else {
            return std::nullopt;
        }
    }
    return out;
}

const char Base64Table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and writes them as four 6-bit digits; a short last group is
// filled up with zero bits and '='. The single byte 0x4d gives v = 0x4d0000 and the digits 19 and
// 16, so "TQ==".
std::string base64(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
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

// Only the form base64() writes: padded, no line breaks.
std::optional<std::string> fromBase64(std::string_view text)
{
    // An empty text passes and gives an empty result, not nullopt; callers that need content check
    // the size themselves.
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
            // Padding counts only as the third or fourth character of the last group; an '='
            // elsewhere goes to the table lookup and fails there.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
            } else {
                // After a first '=' no digit may follow, so "TQ=A" is refused. strchr also matches
                // the table's closing NUL, hence the separate test for a NUL, which would
                // otherwise pass as digit 64.
                const char* at = pad ? nullptr : std::strchr(Base64Table, c);
                if (!at || c == '\0')
                    return std::nullopt;
                d = static_cast<int>(at - Base64Table);
            }
            v = (v << 6) | static_cast<unsigned>(d);
        }
        out += static_cast<char>((v >> 16) & 0xff);
        // Each '=' takes one byte off the group: "TQ==" yields one byte, "TWE=" two.
        if (pad < 2)
            out += static_cast<char>((v >> 8) & 0xff);
        if (pad < 1)
            out += static_cast<char>(v & 0xff);
    }
    // "TR==" decodes to the same byte as "TQ=="; encoding the result again and comparing tells
    // them apart.
    if (text.size() >= 4 && base64(out) != text)
        return std::nullopt; // stray bits in the last group: not what we wrote
    return out;
}

std::string hex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char ch : bytes) {
        // Where char is signed, 0xf3 would be negative and c >> 4 would index before the table.
        const auto c = static_cast<unsigned char>(ch);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Exactly out's size in bytes, as hex() writes them.
template <std::size_t N> bool fromHex(std::string_view text, std::array<char, N>& out)
{
    if (text.size() != 2 * N)
        return false;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    // Capital digits are refused, as hex() writes none. "3f" gives 3 * 16 + 15 = 63. On failure
    // out may be partly filled, so the caller must not use it.
    for (std::size_t i = 0; i < N; ++i) {
        const int hi = digit(text[2 * i]);
        const int lo = digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<char>(hi * 16 + lo);
    }
    return true;
}

std::string dump(const Json& j)
{
    // An indent of -1 puts the value on one line. The strict handler throws on invalid UTF-8
    // instead of altering it; strings therefore go through text() first or are plain ASCII, as
    // from hex().
    return j.dump(-1, ' ', false, Json::error_handler_t::strict);
}

Json text(std::string_view latin1Text)
{
    return Json(utf8(latin1Text));
}

// A text field without its fill; NULs travel as \u0000, so nothing is lost.
template <std::size_t N> Json field(const Field<N>& f)
{
    return text(TrimRight(std::string_view(f.data(), f.size())));
}

// An empty column gives one blank, so the view in the document is one character long in either
// case.
std::string view1(const std::string& s)
{
    return s.empty() ? std::string(" ") : s.substr(0, 1);
}

// The comma goes before an item, not after it, so no list ends in one and an empty list needs no
// special case. Each list starts with first set to true.
void appendItem(std::string& out, bool& first, const std::string& item)
{
    out += first ? "\n    " : ",\n    ";
    out += item;
    first = false;
}

} // namespace

std::string exportDocument(MenuStore& store)
{
    auto& db = store.db();
    // One transaction around all the queries, so a change made meanwhile cannot leave selections
    // naming pages that the pages list lacks.
    sql::Transaction t(db, sql::Transaction::Read);
    // The format comes first, so that Reader can refuse a newer document before it meets any
    // entry.
    std::string out = "{\n  \"formatVersion\": " + std::to_string(FormatVersion);
    out += ",\n  \"schemaVersion\": " + std::to_string(SchemaVersion);

    out += ",\n  \"settings\": {";
    {
        bool first = true;
        auto s = db.prepare("SELECT key, value FROM settings ORDER BY key");
        while (s->step())
            appendItem(out, first, dump(text(s->text(0))) + ": " + dump(text(s->text(1))));
    }
    out += "\n  },\n  \"pages\": [";
    {
        bool first = true;
        // One pass in name order; view, name and flags are the columns', as every read gives them.
        auto s = db.prepare("SELECT view, name, flags, record FROM pages ORDER BY view, name");
        while (s->step()) {
            PageRecord p;
            // decode() gets only a pointer, so the size must be checked here. A blob of another
            // size leaves p at its defaults; the page is still written, since selections may refer
            // to it.
            const auto blob = s->blobView(3);
            if (blob.size() == PageRecord::Size)
                p = PageRecord::decode(blob.data());
            const std::string view = view1(s->text(0));
            const std::string name = s->text(1);
            Json o;
            o["mode"] = text(view);
            o["name"] = text(name);
            o["carried17"] = hex(std::string_view(p.carried17.data(), p.carried17.size()));
            o["dispfile"] = field(p.dispfile);
            o["modname"] = field(p.modname);
            o["cmdstr"] = field(p.cmdstr);
            o["gokey"] = field(p.gokey);
            // The cast keeps the number within the range that page() accepts, -32768 to 32767.
            o["flags"] = static_cast<std::int16_t>(s->integer(2));
            o["title"] = field(p.title);
            o["carried259"] = p.carried259;
            o["carried261"] = p.carried261;
            appendItem(out, first, dump(o));
        }
    }
    out += "\n  ],\n  \"selections\": [";
    {
        bool first = true;
        // Pages are joined twice: o owns the selection and d is where it leads. The destination's
        // name thus comes from dest_id, not from the destpage inside the record.
        auto s = db.prepare("SELECT o.view, o.name, s.number, d.name, s.record FROM pages o "
                            "JOIN selections s ON s.page_id = o.id JOIN pages d ON d.id = s.dest_id "
                            "ORDER BY o.view, o.name, s.number");
        while (s->step()) {
            const auto blob = s->blobView(4);
            if (blob.size() != SelectionRecord::Size)
                continue;
            const SelectionRecord r = SelectionRecord::decode(blob.data());
            Json o;
            o["view"] = text(view1(s->text(0)));
            o["page"] = text(s->text(1));
            o["number"] = s->integer(2);
            o["selchr"] = text(std::string_view(&r.selchr, 1));
            o["iconame"] = field(r.iconame);
            o["destpage"] = text(s->text(3));
            o["optdsp"] = r.optdsp;
            o["keyreq"] = field(r.keyreq);
            o["shortd"] = field(r.shortd);
            o["longd"] = field(r.longd);
            appendItem(out, first, dump(o));
        }
    }
    out += "\n  ],\n  \"applications\": [";
    {
        bool first = true;
        auto s = db.prepare("SELECT kind, name FROM applications ORDER BY kind, name");
        while (s->step()) {
            Json o;
            o["kind"] = text(s->text(0));
            o["name"] = text(s->text(1));
            appendItem(out, first, dump(o));
        }
    }
    out += "\n  ],\n  \"icons\": [";
    {
        bool first = true;
        auto s = db.prepare("SELECT name, stamp, content FROM icons ORDER BY name");
        while (s->step()) {
            Json o;
            o["name"] = text(s->text(0));
            o["stamp"] = s->integer(1);
            // Base64 makes the content a third longer: 65536 bytes become 87384 characters.
            o["content"] = base64(s->blobView(2));
            appendItem(out, first, dump(o));
        }
    }
    out += "\n  ],\n  \"userSettings\": [";
    {
        bool first = true;
        auto s = db.prepare("SELECT user, kind, key, value FROM user_settings ORDER BY user, kind, key");
        while (s->step()) {
            const std::string kind = s->text(1);
            Json o;
            o["user"] = text(s->text(0));
            // The stored letter becomes a word here, and userSetting() turns it back. A placement
            // is a binary record and travels as base64; the other kind is Latin-1 text.
            if (kind == "R") {
                o["kind"] = "placement";
                o["key"] = text(s->text(2));
                o["record"] = base64(s->blobView(3));
            } else {
                o["kind"] = "directory";
                o["key"] = text(s->text(2));
                o["text"] = text(s->blob(3));
            }
            appendItem(out, first, dump(o));
        }
    }
    out += "\n  ]\n}\n";
    t.commit();
    return out;
}

namespace {

// One value of an entry: entries hold no nested objects or arrays.
struct Scalar
{
    // Reader fills a Scalar by braces, as in Scalar{Scalar::Int, 5, {}}, so the order of the
    // members matters. A bool keeps 0 or 1 in number, and its own type stops true from passing as
    // the integer 1.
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
    // Resets only the counters. m_what stays as well, so each importer method must set it before
    // anything can fail.
    void clear()
    {
        m_count = 0;
        m_cursor = 0;
    }
    // A key given twice takes two slots; nothing is refused until done().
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
    // Looks without marking the field as read, so a field that is only asked about still counts as
    // left over in done().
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
        // The width counts Latin-1 bytes: a field of 10 takes ten accented letters, although they
        // fill 20 bytes in the document.
        if (bytes->size() > width)
            throw fail(std::string(key) + " is longer than " + std::to_string(width) + " characters");
        return std::move(*bytes);
    }
    // For hex and base64 values, whose decoders refuse anything outside their own alphabet, so no
    // Latin-1 copy is needed. The reference holds only until the next add().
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
        // Both bounds are allowed. A bool, a null or a text fails by its type, whatever number
        // holds.
        if (v.type != Scalar::Int || v.number < lo || v.number > hi)
            throw fail(std::string(key) + " is not a whole number from " + std::to_string(lo) + " to " +
                       std::to_string(hi));
        return v.number;
    }
    // Must come after the last accessor for the entry, as a field not yet read is an error here.
    // This is how misspelt fields are found.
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
    // Builds the error and leaves the throw to the caller: "page A TOP" and "unknown field x" give
    // "page A TOP: unknown field x".
    ImportError fail(const std::string& why) const { return ImportError{m_what + ": " + why}; }

private:
    struct Slot
    {
        std::string key;
        Scalar value;
        bool read = false;
    };

    // Grows the vector only when an entry has more fields than any before it. Growth moves the
    // slots, so the reference is good only until the next call. The caller must set the value,
    // which may still be an earlier entry's.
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
        // With m_count at 0 the loop does not run, so the modulo never divides by zero. After a
        // hit in the last of 11 slots m_cursor is 11 and wraps to 0.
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
    // The accessors get their values through here, so a missing field is handled in one place and
    // no value is used without being marked.
    const Scalar& need(std::string_view key)
    {
        Slot* slot = find(key);
        if (!slot)
            throw fail("lacks the field " + std::string(key));
        slot->read = true;
        return slot->value;
    }

    // Slots of earlier, longer entries may lie beyond m_count, so loops must stop at m_count and
    // not at the vector's size.
    std::vector<Slot> m_fields;
    std::size_t m_count = 0;
    std::size_t m_cursor = 0;
    std::string m_what;
};

// Page TOP of view A gets the key "ATOP". The view is a single character, so the key can be split
// again without a separator, as pageLabel() and finish() do.
std::string pageKey(char view, const std::string& name)
{
    std::string key(1, view);
    key += name;
    return key;
}

std::string pageLabel(const std::string& key)
{
    return "page " + key.substr(0, 1) + " " + key.substr(1);
}

template <std::size_t N> void put(Field<N>& f, const std::string& text)
{
    WriteField(f, text);
}

// Inserts the document's pages on a thread of its own while the reader goes on
// through the document. Only one side uses the connection at a time: the
// reader drains the writer before any statement of its own.
class PageWriter
{
public:
    explicit PageWriter(sql::Database& db) : m_db(db) {}
    // Batches still queued are dropped, so drain() must come first if they are wanted. The join
    // comes before the finalize because the thread uses m_insert; without any page added there is
    // no thread to join.
    ~PageWriter()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        sqlite3_finalize(m_insert);
    }
    PageWriter(const PageWriter&) = delete;
    PageWriter& operator=(const PageWriter&) = delete;

    // Holds everything by value, so a batch can cross to the other thread without sharing memory
    // with the reader. nameLength says how much of name is set.
    struct Row
    {
        std::int64_t id;
        std::int16_t flags;
        char view;
        std::uint8_t nameLength;
        std::array<char, 15> name;
        std::array<char, PageRecord::Size> record;
    };

    // A failed insert shows up only when a later batch is full, or in drain(), so the row being
    // added then need not be the one at fault.
    void add(const Row& row)
    {
        if (!m_thread.joinable())
            start();
        m_filling.push_back(row);
        if (m_filling.size() == BatchRows)
            hand(false);
    }

    // Returns once every page added is in the file; throws what the writer met.
    void drain()
    {
        if (m_thread.joinable())
            hand(true);
    }

private:
    static constexpr std::size_t BatchRows = 2048;
    // With 8 batches waiting, one being written and one being filled, at most 10 * 2048 = 20480
    // rows are in memory, however long the document is.
    static constexpr std::size_t QueuedBatches = 8;

    // The insert is prepared before the thread starts, while the connection still belongs to the
    // reader alone.
    void start()
    {
        const char* sql = "INSERT INTO pages(id, view, name, flags, record) VALUES (?1, ?2, ?3, ?4, ?5)";
        sqlite3* handle = m_db.handle();
        if (const int rc = sqlite3_prepare_v2(handle, sql, -1, &m_insert, nullptr); rc != SQLITE_OK)
            throw sql::Error(sqlite3_errmsg(handle), rc);
        m_filling.reserve(BatchRows);
        m_thread = std::thread([this] { run(); });
    }

    // Queues the current batch, even a part-filled one, and with wait set stays until the writer
    // has finished. A failure in the writer is thrown here, on the reader's thread, by this call
    // and each later one.
    void hand(bool wait)
    {
        std::unique_lock lock(m_mutex);
        // Holds the reader back when the writer falls behind. m_failed must be part of the test: a
        // failed writer takes no more batches, and the wait would never end.
        m_room.wait(lock, [this] { return m_queue.size() < QueuedBatches || m_failed; });
        if (!m_failed && !m_filling.empty()) {
            m_queue.push_back(std::move(m_filling));
            // A moved-from vector is in an unspecified state; assigning an empty one makes sure
            // that the next batch starts with no rows.
            m_filling = {};
            m_filling.reserve(BatchRows);
            m_wake.notify_one();
        }
        // An empty queue is not enough: the writer may still be inserting the batch it took last,
        // which m_busy tells.
        if (wait)
            m_room.wait(lock, [this] { return (m_queue.empty() && !m_busy) || m_failed; });
        if (m_failed)
            throw sql::Error(m_error, m_errorCode);
    }

    void run()
    {
        for (;;) {
            std::vector<Row> batch;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
                // Stopping wins over queued batches, so the destructor waits for the batch in hand
                // at most.
                if (m_stopping)
                    return;
                batch = std::move(m_queue.front());
                m_queue.pop_front();
                // Set under the same lock as the pop, so drain() cannot see an empty queue and an
                // idle writer while a batch is in hand.
                m_busy = true;
            }
            m_room.notify_all();
            int rc = SQLITE_DONE;
            for (const Row& r : batch) {
                // SQLITE_STATIC keeps SQLite from copying. The batch outlives each step, and all
                // five parameters are bound again before the next one.
                sqlite3_bind_int64(m_insert, 1, r.id);
                sqlite3_bind_text(m_insert, 2, &r.view, 1, SQLITE_STATIC);
                sqlite3_bind_text(m_insert, 3, r.name.data(), r.nameLength, SQLITE_STATIC);
                sqlite3_bind_int(m_insert, 4, r.flags);
                sqlite3_bind_blob(m_insert, 5, r.record.data(), static_cast<int>(r.record.size()), SQLITE_STATIC);
                rc = sqlite3_step(m_insert);
                // A statement must be reset before it can be bound again; rc already holds the
                // step's own result.
                sqlite3_reset(m_insert);
                if (rc != SQLITE_DONE)
                    break;
            }
            {
                // The failure is published under the same lock that clears m_busy, so a waiting
                // drain() cannot take a failed writer for one that has finished.
                std::lock_guard lock(m_mutex);
                m_busy = false;
                if (rc != SQLITE_DONE) {
                    m_failed = true;
                    m_errorCode = rc;
                    m_error = sqlite3_errmsg(m_db.handle());
                }
            }
            m_room.notify_all();
            if (rc != SQLITE_DONE)
                return;
        }
    }

    sql::Database& m_db;
    // Belongs to the writer's thread from its start until the join.
    sqlite3_stmt* m_insert = nullptr;
    std::vector<Row> m_filling; // the reader's own
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake; // a batch came, or stop
    std::condition_variable m_room; // a batch was taken, or the writer is idle or failed
    // This and the members below are read and written only under m_mutex.
    std::deque<std::vector<Row>> m_queue;
    bool m_busy = false;
    bool m_stopping = false;
    bool m_failed = false;
    int m_errorCode = 0;
    std::string m_error;
};

// Writes the entries into the database as they come; the selections wait for
// the end, when every page is known, and are checked against the tree's rules.
class Importer
{
public:
    // The document's size gives a bound on its pages, so the index of names
    // is not built again and again as it grows.
    Importer(sql::Database& db, std::size_t documentSize) : m_db(db)
    {
        // Only a reservation: 32000 bytes make room for 100 pages, and a document with more of
        // them still works, at the cost of growing.
        const std::size_t pages = documentSize / 320;
        m_index.reserve(pages);
        m_pages.reserve(pages);
    }

    // Must run before the first entry: page() gives out ids from 1 and would meet rows left in the
    // table.
    void clear()
    {
        for (const char* table : {"selections", "pages", "settings", "applications", "icons", "user_settings"})
            database().exec(std::string("DELETE FROM ") + table);
    }

    // Called for each member of the settings object. Reader wraps the bare value in an Entry under
    // the name "value", so it gets the same checks as a field of a list's entry.
    void setting(const std::string& key, Entry& value)
    {
        value.setWhat("setting ", key);
        auto k = latin1(key);
        if (!k || k->empty())
            throw value.fail("not a valid setting name");
        auto s = database().prepare("INSERT INTO settings(key, value) VALUES (?1, ?2)");
        s->bind(1, *k).bind(2, value.text("value"));
        runUnique(*s, value, "the setting is given twice");
    }

    // Checks the whole entry, then keeps it in two forms: a row for the writer, and a short Page
    // that finish() needs for the tree's rules. Nothing is handed on before the last check has
    // passed.
    void page(Entry& e)
    {
        e.setWhat("page ", std::to_string(m_pages.size() + 1));
        // A missing mode is read as empty, so it gets the message about "A" or "C" below and not
        // the one for a lacking field.
        const std::string mode = e.has("mode") ? e.text("mode") : std::string();
        const std::string name = e.has("name") ? e.text("name") : std::string();
        const char view = mode.size() == 1 ? viewLetter(mode[0]) : 0;
        // From here on errors name the page; until mode is valid they can give only its number in
        // the list.
        if (view && mode[0] == view)
            e.setWhat("page ", mode, " ", name);
        if (!view || mode[0] != view)
            throw e.fail("mode is not \"A\" or \"C\"");
        // The name must already be in its normal form. Storing a changed one would cut off the
        // selections that refer to it as the document spells it.
        if (normalizePageName(name) != name)
            throw e.fail("not a valid page name");
        PageRecord r;
        r.mode = view;
        put(r.name, name);
        if (!fromHex(e.rawText("carried17"), r.carried17))
            throw e.fail("carried17 is not 16 bytes in hex");
        put(r.dispfile, e.text("dispfile", r.dispfile.size()));
        put(r.modname, e.text("modname", r.modname.size()));
        put(r.cmdstr, e.text("cmdstr", r.cmdstr.size()));
        put(r.gokey, e.text("gokey", r.gokey.size()));
        // The range check makes the cast lossless: 40000 is refused and does not turn into -25536.
        r.flags = static_cast<std::int16_t>(e.integer("flags", -32768, 32767));
        put(r.title, e.text("title", r.title.size()));
        r.carried259 = static_cast<std::int16_t>(e.integer("carried259", -32768, 32767));
        r.carried261 = static_cast<std::int32_t>(e.integer("carried261", std::numeric_limits<std::int32_t>::min(),
                                                           std::numeric_limits<std::int32_t>::max()));
        e.done();
        std::string key = pageKey(view, name);
        // Duplicates are looked for here and not left to the insert, which runs later on another
        // thread, when this entry can no longer be named. The index stored is the place the page
        // is about to take in m_pages.
        if (!m_index.try_emplace(key, static_cast<int>(m_pages.size())).second)
            throw e.fail("a page by that name is already in the document");
        // The tables were emptied, so ids run from 1 in the document's order,
        // as SQLite would give them.
        PageWriter::Row row;
        row.id = static_cast<std::int64_t>(m_pages.size()) + 1;
        row.flags = r.flags;
        row.view = view;
        row.nameLength = static_cast<std::uint8_t>(name.size());
        std::copy(name.begin(), name.end(), row.name.begin());
        r.encode(row.record.data());
        // A parent of -1 means that no selection leads here so far; finish() fills it in.
        m_pages.push_back(Page{row.id, r.flags, -1, std::move(key)});
        m_writer.add(row);
    }

    // Checks only what the entry shows by itself. Whether its pages exist is left to finish(),
    // since the document may give selections before pages.
    void selection(Entry& e)
    {
        e.setWhat("selection ", std::to_string(m_selections.size() + 1));
        const std::string view = e.text("view");
        const std::string owner = e.text("page");
        if (view.size() != 1 || viewLetter(view[0]) != view[0] || normalizePageName(owner) != owner)
            throw e.fail("view and page do not name a page");
        // The upper limit of 24 lets finish() keep a page's taken positions as bits of one 32-bit
        // value.
        const auto number = static_cast<int>(e.integer("number", 0, 24));
        e.setWhat("page ", view, " ", owner, ", selection number ", std::to_string(number));
        SelectionRecord r;
        r.number = static_cast<std::int16_t>(number);
        const std::string selchr = e.text("selchr");
        if (selchr.size() != 1)
            throw e.fail("selchr is not one character");
        r.selchr = selchr[0];
        put(r.iconame, e.text("iconame", r.iconame.size()));
        const std::string dest = e.text("destpage");
        if (normalizePageName(dest) != dest)
            throw e.fail("destpage is not a valid page name");
        put(r.destpage, dest);
        r.optdsp = static_cast<std::uint8_t>(e.integer("optdsp", 0, 255));
        put(r.keyreq, e.text("keyreq", r.keyreq.size()));
        put(r.shortd, e.text("shortd", r.shortd.size()));
        put(r.longd, e.text("longd", r.longd.size()));
        e.done();
        // The destination gets the owner's view, because the entry names none for it: a selection
        // stays within one view.
        m_selections.push_back(Selection{pageKey(view[0], owner), pageKey(view[0], dest), r});
    }

    void application(Entry& e)
    {
        e.setWhat("application ", std::to_string(++m_applications));
        const std::string kind = e.text("kind");
        const std::string name = e.text("name");
        e.done();
        if (kind != "agent" && kind != "module")
            throw e.fail("kind is not \"agent\" or \"module\"");
        if (name.empty() || name.size() > 25 || !isPrintableLatin1(name))
            throw e.fail("not a valid application name");
        auto s = database().prepare("INSERT INTO applications(kind, name) VALUES (?1, ?2)");
        s->bind(1, kind).bind(2, name);
        runUnique(*s, e, "the application is listed twice");
    }

    void icon(Entry& e)
    {
        e.setWhat("icon ", std::to_string(++m_icons));
        const std::string name = e.text("name");
        if (normalizeIconName(name) != name)
            throw e.fail("not a valid icon name");
        e.setWhat("icon ", name);
        // The bounds are the whole 64-bit range, so this call checks only that the stamp is a
        // whole number.
        const std::int64_t stamp =
            e.integer("stamp", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
        const auto content = fromBase64(e.rawText("content"));
        e.done();
        if (!content)
            throw e.fail("content is not base64");
        if (content->size() > MaxIconBytes)
            throw e.fail("larger than 64 KB");
        // Empty content is valid base64 but has no header, so it is refused here as not an icon
        // file.
        if (const std::string problem = iconFileProblem(*content); !problem.empty())
            throw e.fail(problem);
        auto s = database().prepare("INSERT INTO icons(name, content, stamp) VALUES (?1, ?2, ?3)");
        s->bind(1, name).bindBlob(2, *content).bind(3, stamp);
        runUnique(*s, e, "the icon is listed twice");
    }

    void userSetting(Entry& e)
    {
        e.setWhat("user setting ", std::to_string(++m_userSettings));
        const std::string user = e.text("user");
        const std::string kind = e.text("kind");
        const std::string key = e.text("key");
        std::string value;
        char code = 0;
        if (kind == "placement") {
            code = 'R';
            const auto record = fromBase64(e.rawText("record"));
            if (!record || record->size() != WindowPlacementRecord::Size)
                throw e.fail("record is not 33 bytes in base64");
            value = *record;
        } else if (kind == "directory") {
            code = 'I';
            value = e.text("text");
        } else {
            throw e.fail("kind is not \"placement\" or \"directory\"");
        }
        // Called after the branches, so a field of the other kind is refused as unknown: a
        // placement may not carry text.
        e.done();
        auto s = database().prepare("INSERT INTO user_settings(user, kind, key, value) VALUES (?1, ?2, ?3, ?4)");
        s->bind(1, user).bind(2, std::string_view(&code, 1)).bind(3, key).bindBlob(4, value);
        runUnique(*s, e, "the setting is given twice");
    }

    // The tree's rules, checked once every page is known; the first offence in
    // the document's order is named.
    void finish()
    {
        // Both views need a TOP menu page, even in a document without selections.
        for (const char view : {'A', 'C'}) {
            const int top = indexOf(pageKey(view, "TOP"));
            if (top < 0)
                throw ImportError{std::string("view ") + view + " has no TOP page"};
            if (kindOf(m_pages[static_cast<std::size_t>(top)].flags) != PageKind::Menu)
                throw ImportError{std::string("page ") + view + " TOP: TOP must be a menu page"};
        }
        // Indexed like m_pages. Position 3 is the bit 1 << 3 = 8, and a second selection 3 of the
        // same page finds it set.
        std::vector<std::uint32_t> used(m_pages.size(), 0); // positions taken, one bit each
        const std::string* lastOwner = nullptr;
        int owner = -1;
        for (Selection& s : m_selections) {
            // Called only when a check fails, so good selections do not pay for building a label.
            const auto where = [&s] {
                return pageLabel(s.owner) + ", selection number " + std::to_string(s.record.number);
            };
            // A page's selections mostly come together.
            if (!lastOwner || *lastOwner != s.owner)
                owner = indexOf(s.owner);
            // Points into m_selections, which works because the loop never resizes that vector.
            lastOwner = &s.owner;
            if (owner < 0)
                throw ImportError{where() + ": the document holds no such page"};
            if (kindOf(m_pages[static_cast<std::size_t>(owner)].flags) != PageKind::Menu)
                throw ImportError{where() + ": only a menu page has selections"};
            std::uint32_t& taken = used[static_cast<std::size_t>(owner)];
            const std::uint32_t bit = 1u << s.record.number;
            if (taken & bit)
                throw ImportError{where() + ": the position is given twice"};
            taken |= bit;
            const int dest = indexOf(s.dest);
            if (dest < 0) {
                // Looks for the same name in the other view to give a more exact error: "ASALES"
                // becomes "CSALES".
                std::string other = s.dest;
                other[0] = other[0] == 'A' ? 'C' : 'A';
                if (indexOf(other) >= 0)
                    throw ImportError{where() + ": the destination " + s.dest.substr(1) +
                                      " is a page of the other view"};
                throw ImportError{where() + ": the destination page " + s.dest.substr(1) + " does not exist"};
            }
            if (dest == owner)
                throw ImportError{where() + ": a page cannot lead to itself"};
            if (s.dest.compare(1, std::string::npos, "TOP") == 0)
                throw ImportError{where() + ": TOP cannot be a destination page"};
            Page& d = m_pages[static_cast<std::size_t>(dest)];
            // With at most one parent for each page, rejectLoops() has a single chain to follow
            // upwards.
            if (d.parent >= 0)
                throw ImportError{where() + ": " + s.dest.substr(1) + " is already the child of another selection"};
            d.parent = owner;
            s.ownerIndex = owner;
            s.destIndex = dest;
        }
        // Needs all parents set. The checks above see one link at a time, so they catch a page
        // leading to itself but no longer loop.
        rejectLoops();
        // database() drains the writer, so all pages are in the table before selections refer to
        // their ids.
        auto put =
            database().prepare("INSERT INTO selections(page_id, number, dest_id, record) VALUES (?1, ?2, ?3, ?4)");
        std::array<char, SelectionRecord::Size> bytes;
        // One buffer serves all rows. The statement borrows it, so it may change only after run()
        // is done, and SQLite takes new values only after reset().
        for (const Selection& s : m_selections) {
            s.record.encode(bytes.data());
            put->bind(1, m_pages[static_cast<std::size_t>(s.ownerIndex)].id)
                .bind(2, s.record.number)
                .bind(3, m_pages[static_cast<std::size_t>(s.destIndex)].id)
                .bindBlobBorrowed(4, std::string_view(bytes.data(), bytes.size()));
            put->run();
            put->reset();
        }
    }

private:
    // What the tree's checks need of a page; the full record has gone to the writer.
    struct Page
    {
        std::int64_t id;
        std::int16_t flags;
        int parent; // index of the owner of the selection that leads here, or -1
        std::string key;
    };
    // Owner and dest are page keys, view letter included. The indexes stay at -1 until finish()
    // has found both pages.
    struct Selection
    {
        std::string owner;
        std::string dest;
        SelectionRecord record;
        int ownerIndex = -1;
        int destIndex = -1;
    };

    // The connection for the importer's own statements, once the writer is done
    // with it: the two never use it at once.
    sql::Database& database()
    {
        // May throw the error of an earlier page insert, whichever entry asks for the connection.
        m_writer.drain();
        return m_db;
    }

    int indexOf(const std::string& key) const
    {
        const auto it = m_index.find(key);
        return it == m_index.end() ? -1 : it->second;
    }

    // Leaves finding duplicates to the table. The low byte of an extended SQLite code is the
    // primary one: SQLITE_CONSTRAINT_UNIQUE is 2067 = 0x813, and 0x813 & 0xff is 19,
    // SQLITE_CONSTRAINT. Other errors pass on unchanged.
    void runUnique(sql::Statement& s, const Entry& e, const std::string& why)
    {
        try {
            s.run();
        } catch (const sql::Error& error) {
            if ((error.code & 0xff) == SQLITE_CONSTRAINT)
                throw e.fail(why);
            throw;
        }
    }

    // Every page's chain of parents must end at a root; when one comes back to
    // itself instead, the loop's first page in the document is named.
    void rejectLoops()
    {
        // Pages marked 2 end later walks early, so each page is walked once and the cost grows
        // with the number of pages, not with the depth of the tree.
        std::vector<char> state(m_pages.size(), 0); // 1 on the walk now, 2 known to reach a root
        std::vector<int> walk;
        for (std::size_t start = 0; start < m_pages.size(); ++start) {
            walk.clear();
            int at = static_cast<int>(start);
            while (at >= 0 && state[static_cast<std::size_t>(at)] != 2) {
                // If page 1 has parent 3, page 3 has parent 2 and page 2 has parent 3, the walk
                // from 1 is 1, 3, 2 and then 3 again. The loop starts at that 3, so page 1 is left
                // out and the smallest index, 2, is named.
                if (state[static_cast<std::size_t>(at)] == 1) {
                    const auto from = std::find(walk.begin(), walk.end(), at);
                    const int first = *std::min_element(from, walk.end());
                    throw ImportError{pageLabel(m_pages[static_cast<std::size_t>(first)].key) +
                                      ": the selections that lead to it form a loop"};
                }
                state[static_cast<std::size_t>(at)] = 1;
                walk.push_back(at);
                at = m_pages[static_cast<std::size_t>(at)].parent;
            }
            // The walk ended at a root or at a page known to reach one, so every page on it
            // reaches one too.
            for (const int k : walk)
                state[static_cast<std::size_t>(k)] = 2;
        }
    }

    sql::Database& m_db;
    // Must stay below m_db, as members are initialized in the order of their declaration.
    PageWriter m_writer{m_db};
    std::vector<Page> m_pages; // in the document's order
    // From page key to index in m_pages, which is one less than the row's id.
    std::unordered_map<std::string, int> m_index;
    std::vector<Selection> m_selections;
    // These counters serve only to number entries in errors; pages and selections use the sizes of
    // their vectors for that.
    int m_applications = 0;
    int m_icons = 0;
    int m_userSettings = 0;
};

// Reads the document's structure and hands each entry to the importer as soon
// as it is complete, so that a large document never stands in memory as a tree.
class Reader : public nlohmann::json_sax<nlohmann::json>
{
public:
    explicit Reader(Importer& importer) : m_importer(importer) {}

    bool null() override { return scalar(Scalar{}); }
    bool boolean(bool value) override { return scalar(Scalar{Scalar::Bool, value ? 1 : 0, {}}); }
    bool number_integer(number_integer_t value) override { return scalar(Scalar{Scalar::Int, value, {}}); }
    // The parser brings whole numbers without a minus sign here. Above 9223372036854775807 the
    // cast could not keep the value.
    bool number_unsigned(number_unsigned_t value) override
    {
        if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
            return fail("a number is too large");
        return scalar(Scalar{Scalar::Int, static_cast<std::int64_t>(value), {}});
    }
    // The parser counts 1.0 and 1e3 as floats, and also whole numbers too large for 64 bits, so
    // all of these are refused.
    bool number_float(number_float_t, const string_t&) override { return fail("a number is not a whole number"); }
    bool string(string_t& value) override
    {
        // Most values are fields of an entry: copied, so the parser keeps its room.
        if (m_depth == 3 && m_inList) {
            m_entry.add(m_key, Scalar::Text, 0, value);
            return true;
        }
        return scalar(Scalar{Scalar::Text, 0, std::move(value)});
    }
    bool binary(binary_t&) override { return fail("unexpected binary value"); }

    bool start_object(std::size_t) override
    {
        // Counted before the checks, so m_depth is the depth inside the new object. An object
        // within an entry would be at depth 4 and is refused.
        ++m_depth;
        if (m_depth == 1)
            return true;
        if (m_depth == 2 && m_section == "settings")
            return true;
        if (m_depth == 3 && m_inList) {
            // The same Entry serves all the lists, so the fields of the one before must go first.
            m_entry.clear();
            return true;
        }
        return fail("unexpected object" + inSection());
    }
    bool end_object() override
    {
        --m_depth;
        // Inside a list, falling back to depth 2 means that an entry has just closed and all its
        // fields are known.
        if (m_depth == 2 && m_inList)
            return guarded([&] { deliver(); });
        if (m_depth == 1)
            m_section.clear();
        return true;
    }
    bool start_array(std::size_t) override
    {
        ++m_depth;
        if (m_depth == 2 && isList(m_section)) {
            m_inList = true;
            return true;
        }
        return fail("unexpected list" + inSection());
    }
    bool end_array() override
    {
        // Only a section's own list can end here, as start_array() refuses others, so no test is
        // needed before clearing.
        --m_depth;
        m_inList = false;
        m_section.clear();
        return true;
    }
    bool key(string_t& value) override
    {
        if (m_depth == 1) {
            m_section = value;
            // Covers the top level only. Repeats inside settings are found by Importer::setting(),
            // those inside an entry by Entry::done().
            if (!m_seen.insert(value).second)
                return fail("the document gives " + value + " twice");
            if (!isList(value) && value != "settings" && value != "formatVersion" && value != "schemaVersion")
                return fail("unknown section " + value);
        }
        m_key.assign(value);
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override
    {
        if (m_error.empty())
            m_error = "not a valid JSON document (at byte " + std::to_string(position) + "): " + ex.what();
        return false;
    }

    const std::string& error() const { return m_error; }
    bool sawFormat() const { return m_seen.count("formatVersion") != 0; }

private:
    static bool isList(const std::string& section)
    {
        return section == "pages" || section == "selections" || section == "applications" || section == "icons" ||
               section == "userSettings";
    }
    std::string inSection() const { return m_section.empty() ? std::string() : " in " + m_section; }

    bool fail(const std::string& why)
    {
        // The first error is kept. Returning false makes the parser stop, and importInto() then
        // throws the text.
        if (m_error.empty())
            m_error = why;
        return false;
    }

    template <typename F> bool guarded(F&& body)
    {
        // Keeps the importer's errors from passing through the parser: they become the reader's
        // error and end the parse. Other exceptions go through.
        try {
            body();
            return true;
        } catch (const ImportError& e) {
            return fail(e.message);
        } catch (const sql::Error& e) {
            return fail(std::string("database error: ") + e.what());
        }
    }

    // Depth decides what a value is: a field of an entry, a setting or one of the two version
    // numbers. Whatever fits none of these is an error, such as "pages": 3.
    bool scalar(Scalar value)
    {
        if (m_depth == 3 && m_inList) {
            m_entry.add(m_key, std::move(value));
            return true;
        }
        if (m_depth == 2 && m_section == "settings") {
            return guarded([&] {
                Entry e;
                e.add("value", std::move(value));
                m_importer.setting(m_key, e);
            });
        }
        if (m_depth == 1 && m_key == "formatVersion") {
            // The version may stand after some sections, so entries may already be inserted when
            // it is refused; they are not committed. An older version is accepted.
            if (value.type != Scalar::Int || value.number < 1)
                return fail("formatVersion is not a version number");
            if (value.number > FormatVersion)
                return fail("the document was written by a newer version (format " + std::to_string(value.number) +
                            ")");
            return true;
        }
        if (m_depth == 1 && m_key == "schemaVersion")
            return value.type == Scalar::Int ? true : fail("schemaVersion is not a version number");
        return fail("unexpected value" + inSection());
    }

    void deliver()
    {
        // The last branch can only be userSettings, since isList() lets in no other section. A new
        // list needs a name there and a branch here.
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

    Importer& m_importer;
    // 1 inside the document's object, 2 inside settings or a list, 3 inside an entry.
    int m_depth = 0;
    bool m_inList = false;
    std::string m_section;
    std::string m_key;
    std::set<std::string> m_seen;
    Entry m_entry;
    std::string m_error;
};

// Decides whether an import may go ahead without --replace: TOP pages that lead nowhere do not
// count as a menu tree.
bool holdsOnlyEmptyTops(sql::Database& db)
{
    auto count = [&db](const std::string& sql) {
        auto s = db.prepare(sql);
        return s->step() ? s->integer(0) : 0;
    };
    return count("SELECT count(*) FROM pages WHERE name <> 'TOP'") == 0 &&
           count("SELECT count(*) FROM selections") == 0 && count("SELECT count(*) FROM icons") == 0 &&
           count("SELECT count(*) FROM applications") == 0;
}

void removeDatabaseFiles(const std::string& path)
{
    // Errors are dropped, as a missing file is normal here. The side files go too, because SQLite
    // could replay a leftover log or journal into a new database of the same name.
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(path + suffix, ignored);
}

} // namespace

namespace {

void importInto(const std::string& path, std::string_view document, bool replace, bool fresh)
{
    MenuStore store(path);
    auto& db = store.db();
    if (!fresh && !replace && !holdsOnlyEmptyTops(db))
        throw ImportError{"the menu database already holds a menu tree (replace it with --replace)"};
    // The importer checks every reference itself, before anything is committed.
    db.exec("PRAGMA foreign_keys = OFF");
    db.exec("PRAGMA cache_size = -262144");
    // A file nobody else has seen yet needs no write-ahead log: its rows would be
    // written twice. The next open puts it back into WAL mode.
    if (fresh)
        db.exec("PRAGMA journal_mode = MEMORY");
    // Covers clear() and every insert, so an error before the commit leaves an existing database
    // with its old rows.
    sql::Transaction t(db, sql::Transaction::Write);
    // In a new file the covering indexes are built once, by sorting, after the
    // rows are in, rather than kept up row by row.
    std::vector<std::string> laterIndexes;
    if (fresh) {
        // Names are collected first and dropped once the query is closed: SQLite refuses to drop
        // an index while a SELECT is still running on the connection.
        std::vector<std::string> names;
        {
            auto s = db.prepare("SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL "
                                "AND name IN ('pages_tree', 'selections_tree')");
            while (s->step()) {
                names.push_back(s->text(0));
                laterIndexes.push_back(s->text(1));
            }
        }
        for (const auto& name : names)
            db.exec("DROP INDEX " + name);
    }
    // Declared after the transaction and so destroyed before it: on an error the writer's thread
    // has stopped using the connection by the time the transaction ends.
    Importer importer(db, document.size());
    importer.clear();
    Reader reader(importer);
    // The last argument makes the parser refuse anything but white space after the document. The
    // entries are imported during this call; only the selections are left for finish().
    const bool parsed = nlohmann::json::sax_parse(document, &reader, nlohmann::json::input_format_t::json, true);
    if (!parsed || !reader.error().empty())
        throw ImportError{reader.error().empty() ? std::string("not a valid JSON document") : reader.error()};
    if (!reader.sawFormat())
        throw ImportError{"not an exported menu database: formatVersion is missing"};
    // finish() fills the last table and the indexes are then built over complete tables, all
    // before the commit.
    importer.finish();
    for (const auto& sql : laterIndexes)
        db.exec(sql);
    t.commit();
}

} // namespace

void importDocument(const std::string& databasePath, std::string_view document, bool replace)
{
    try {
        if (std::filesystem::exists(databasePath)) {
            importInto(databasePath, document, replace, false);
            return;
        }
        // A new database is built beside its place and appears there whole, or not at all.
        const std::string building = databasePath + ".importing";
        // A run that was cut short may have left a half-built file, which would be opened in place
        // of a new one.
        removeDatabaseFiles(building);
        try {
            importInto(building, document, false, true);
            // Looked at again because the import takes time and a rename would replace an existing
            // file on POSIX systems.
            if (std::filesystem::exists(databasePath))
                throw ImportError{databasePath + " appeared while the import ran"};
            // importInto() has returned, so its store is closed, and with the journal in memory no
            // side file holds rows: moving this one file moves the whole database.
            std::filesystem::rename(building, databasePath);
        } catch (...) {
            removeDatabaseFiles(building);
            throw;
        }
    } catch (const std::runtime_error& e) {
        // Filesystem errors derive from std::runtime_error, so they leave here as an ImportError
        // with the path added.
        throw ImportError{std::string("cannot import into ") + databasePath + ": " + e.what()};
    }
}

// The reverse of latin1(). Bytes from 0x80 up become two: 0xe9 gives 0xc0 | 3 = 0xc3 and 0x80 |
// 0x29 = 0xa9. Every byte has a result, so this cannot fail on any input, and out may outgrow its
// reserve.
std::string utf8(std::string_view latin1)
{
    std::string out;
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
