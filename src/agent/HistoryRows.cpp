/*
 * Packs row changes into one compact byte string, reads them back, and answers what an undo must
 * know about them. encodeRow appends row after row to the same blob through putInt and putText,
 * and decodeRows takes the fields back in the same order through ByteReader. An after image keeps
 * its record just as a hash, so leftAsAfter can check a live row from currentRow but nothing can
 * rebuild that record. beforeRecord therefore needs the live record as its base when the before
 * image was stored as a diff. touchedBy reduces decoded rows to flags and names per page.
 */
#include "agent/HistoryRows.h"

#include "agent/AgentImpl.h"
#include "agent/MenuStore.h"
#include "agent/Names.h"
#include "records/FieldText.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include <sqlite3.h>

namespace agent {

// encodeRow stores these values and leftAsAfter compares them later, so a change to the seed, the
// multipliers or the steps would make untouched rows look changed.
std::uint64_t wideHashOf(std::string_view bytes)
{
    // Eight bytes a step, then the rest, each step multiplied through.
    std::uint64_t h = 1469598103934665603ull ^ bytes.size();
    std::size_t i = 0;
    // Twenty bytes go through as two words and then four single bytes.
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        h = (h ^ word) * 0x9e3779b97f4a7c15ull;
        // Multiplying carries differences towards the high bits only; the shift brings them back
        // down before the next word.
        h ^= h >> 29;
    }
    for (; i < bytes.size(); ++i)
        h = (h ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
    return h ^ (h >> 32);
}

// leftAsAfter uses this for rows decoded without flag 8, so its results are tied to stored entries
// as well.
std::uint64_t hashOf(std::string_view bytes)
{
    std::uint64_t h = 1469598103934665603ull; // FNV-1a
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

// 150 becomes 300 and is written as 0xAC 0x02; -1 becomes 1 and takes one byte, where without the
// zigzag it would take ten.
void putInt(std::string& out, std::int64_t value)
{
    // Zigzag, then 7 bits a byte: most numbers here take one or two.
    auto v = (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7f) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

void putText(std::string& out, std::string_view text)
{
    putInt(out, static_cast<std::int64_t>(text.size()));
    out += text;
}

namespace {

// The runs where before differs from after (of the same size): offset, length, bytes.
std::string diffOf(std::string_view before, std::string_view after)
{
    std::string out;
    std::size_t i = 0;
    // The bounds are checked against before alone, so both texts must have the same size. Equal
    // texts give an empty diff.
    while (i < before.size()) {
        // Most of a record is unchanged: skip it a word at a time.
        while (i + 8 <= before.size() && std::memcmp(before.data() + i, after.data() + i, 8) == 0)
            i += 8;
        if (i == before.size())
            break;
        if (before[i] == after[i]) {
            ++i;
            continue;
        }
        // For "abcdefgh" turned into "aXcYefgh", the run starts at 1, passes the equal c, and
        // stops after the equal e, f, g. Trimming those leaves offset 1, length 3 and the old
        // bytes "bcd".
        std::size_t end = i;
        // A short equal gap costs less inside a run than as a new run.
        for (std::size_t same = 0; end < before.size() && same < 3; ++end)
            same = before[end] == after[end] ? same + 1 : 0;
        while (end > i && before[end - 1] == after[end - 1])
            --end;
        putInt(out, static_cast<std::int64_t>(i));
        putText(out, before.substr(i, end - i));
        i = end;
    }
    return out;
}

} // namespace

void encodeRow(std::string& out, char table, std::int64_t k1, std::int64_t k2, const ImageView* before,
               const ImageView* after)
{
    out += table;
    putInt(out, k1);
    putInt(out, k2);
    // Runs overwrite bytes in place and cannot lengthen or shorten a record, so a change of size
    // stores the whole old record. The flags come to 10 for an insert, 1 for a delete, 15 for an
    // update of equal size and 11 for another update.
    const bool diff = before && after && before->blob.size() == after->blob.size();
    // 8: the after image's hash is the wide one (entries before it used hashOf).
    out += static_cast<char>((before ? 1 : 0) | (after ? 2 : 0) | (diff ? 4 : 0) | (after ? 8 : 0));
    if (before) {
        putInt(out, before->a);
        putText(out, before->view);
        putText(out, before->name);
        if (diff)
            putText(out, diffOf(before->blob, after->blob));
        else
            putText(out, before->blob);
    }
    if (after) {
        putInt(out, after->a);
        putText(out, after->view);
        putText(out, after->name);
        putInt(out, static_cast<std::int64_t>(wideHashOf(after->blob)));
    }
}

void ByteReader::need(std::size_t n) const
{
    // Comparing with what is left, rather than adding n to at, keeps a huge n from wrapping round.
    // It relies on at never passing the end, which holds because it advances only after this
    // check.
    if (in.size() - at < n)
        throw Refusal{"The history entry is damaged"};
}

char ByteReader::byte()
{
    need(1);
    return in[at++];
}

std::int64_t ByteReader::integer()
{
    std::uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
        // Ten bytes, with shifts 0 to 63, are enough for 64 bits; a longer number is refused
        // before the shift becomes undefined.
        if (shift > 63)
            throw Refusal{"The history entry is damaged"};
        const auto b = static_cast<unsigned char>(byte());
        v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
        if (b < 0x80)
            break;
    }
    // Undoes the zigzag: the low bit selects a mask of all zeros or all ones, so 300 gives 150 and
    // 1 gives -1.
    return static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1));
}

std::string_view ByteReader::textView()
{
    // A negative length turns into a huge unsigned one, which need refuses. The view returned
    // points into the blob and is valid only while that lives.
    const auto n = static_cast<std::size_t>(integer());
    need(n);
    const std::string_view out = in.substr(at, n);
    at += n;
    return out;
}

std::string ByteReader::text()
{
    return std::string(textView());
}

std::vector<HistoryRow> decodeRows(std::string_view blob)
{
    std::vector<HistoryRow> rows;
    ByteReader r{blob};
    // There is no row count: rows follow one another until the bytes run out. An empty blob gives
    // no rows, and a cut one throws, so no partial list is returned.
    while (r.at < blob.size()) {
        HistoryRow c;
        c.table = r.byte();
        c.k1 = r.integer();
        c.k2 = r.integer();
        const char present = r.byte();
        c.beforeIsDiff = present & 4;
        c.wideHash = present & 8;
        if (present & 1) {
            HistoryImage& b = c.before.emplace();
            b.a = r.integer();
            b.view = r.text();
            b.name = r.text();
            b.blob = r.text();
        }
        if (present & 2) {
            HistoryImage& a = c.after.emplace();
            a.a = r.integer();
            a.view = r.text();
            a.name = r.text();
            c.afterHash = static_cast<std::uint64_t>(r.integer());
        }
        rows.push_back(std::move(c));
    }
    return rows;
}

// The before image's record, from the row as the change left it.
std::string beforeRecord(const HistoryRow& r, std::string_view now)
{
    if (!r.beforeIsDiff)
        return r.before->blob;
    // Valid only when now is the record exactly as this change left it, since bytes outside the
    // runs are taken from it. Each run replaces as many bytes as it holds, so later offsets stay
    // true.
    std::string out(now);
    ByteReader d{r.before->blob};
    while (d.at < d.in.size()) {
        const auto offset = static_cast<std::size_t>(d.integer());
        const std::string bytes = d.text();
        if (offset > out.size() || bytes.size() > out.size() - offset)
            throw Refusal{"The history entry is damaged"};
        out.replace(offset, bytes.size(), bytes);
    }
    return out;
}

// True when the row is as the change left it.
bool leftAsAfter(const std::optional<HistoryImage>& now, const HistoryRow& r)
{
    // A row that the change deleted matches when it is still absent; one image without the other
    // is a mismatch.
    if (!now || !r.after)
        return !now && !r.after;
    return now->a == r.after->a && now->view == r.after->view && now->name == r.after->name &&
           (r.wideHash ? wideHashOf(now->blob) : hashOf(now->blob)) == r.afterHash;
}

std::optional<HistoryImage> currentRow(sql::Database& db, const HistoryRow& r)
{
    if (r.table == 'P') {
        auto s = db.prepare("SELECT flags, view, name, record FROM pages WHERE id = ?1");
        s->bind(1, r.k1);
        if (!s->step())
            return std::nullopt;
        return HistoryImage{s->integer(0), s->text(1), s->text(2), s->blob(3)};
    }
    auto s = db.prepare("SELECT dest_id, record FROM selections WHERE page_id = ?1 AND number = ?2");
    s->bind(1, r.k1).bind(2, r.k2);
    if (!s->step())
        return std::nullopt;
    return HistoryImage{s->integer(0), {}, {}, s->blob(1)};
}

PageRecord pageOf(const HistoryImage& image)
{
    PageRecord record = PageRecord::decode(image.blob.data());
    // The view, name and flags columns override whatever the record bytes hold for them.
    record.mode = image.view.empty() ? ' ' : image.view[0];
    WriteField(record.name, image.name);
    record.flags = static_cast<std::int16_t>(image.a);
    return record;
}

std::string changeText(std::int64_t id)
{
    return "change " + std::to_string(id);
}

Touched touchedBy(const std::vector<HistoryRow>& rows)
{
    Touched out;
    const auto touch = [&out](std::int64_t id, int how) -> Touch& {
        auto [it, added] = out.pages.try_emplace(id);
        if (added)
            out.order.push_back(id);
        it->second.how |= how;
        return it->second;
    };
    for (const HistoryRow& r : rows) {
        if (r.table == 'P') {
            Touch& t = touch(r.k1, TouchedPage | (r.before ? 0 : TouchedCreated));
            const HistoryImage& last = r.after ? *r.after : *r.before;
            t.view = last.view;
            t.name = last.name;
            t.deleted = !r.after;
            // The first old name is kept: a page renamed from A to B and then to C ends with was A
            // and name C.
            if (r.before && r.after && r.before->name != r.after->name && t.was.empty())
                t.was = r.before->name;
            continue;
        }
        touch(r.k1, TouchedPage);
        const std::optional<std::int64_t> from = r.before ? std::optional(r.before->a) : std::nullopt;
        const std::optional<std::int64_t> to = r.after ? std::optional(r.after->a) : std::nullopt;
        // A selection on page 5 moved from page 7 to page 9 marks 5 as TouchedPage and both 7 and
        // 9 as TouchedParent. If just its record changed, the destination is not marked.
        if (from != to) {
            if (from)
                touch(*from, TouchedParent);
            if (to)
                touch(*to, TouchedParent);
        }
    }
    return out;
}

} // namespace agent
