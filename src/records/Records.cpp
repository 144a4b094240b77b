/*
 * Converts the host's fixed-size records between structs and bytes. Each field list is a template
 * that takes either a Reader or a Writer and calls it once per field in layout order, so decoding
 * and encoding cannot drift apart. The macro ties a list to its record's decode and encode; the
 * icon time, a single number, is converted directly. Neither direction checks the buffer length:
 * callers must supply at least the record's Size bytes.
 */
#include "records/Records.h"

#include "records/Bytes.h"

#include <algorithm>

namespace {

// Walks a record's bytes field by field in layout order.
class Reader
{
public:
    // Keeps only a moving pointer. Each call advances it by the field's width, so a field left out
    // or out of order shifts all that follow.
    explicit Reader(const char* p) : m_p(p) {}
    template <std::size_t N>
    void text(Field<N>& f)
    {
        std::copy_n(m_p, N, f.begin());
        m_p += N;
    }
    void byte(char& c) { c = *m_p++; }
    // The two overloads let the field's own type choose, so a list can say byte for a character as
    // well as for a small number such as optdsp.
    void byte(std::uint8_t& c) { c = static_cast<std::uint8_t>(*m_p++); }
    void i16(std::int16_t& v) { v = bytes::getI16(m_p), m_p += 2; }
    void i32(std::int32_t& v) { v = bytes::getI32(m_p), m_p += 4; }
    void f32(float& v) { v = bytes::getF32(m_p), m_p += 4; }
    void f64(double& v) { v = bytes::getF64(m_p), m_p += 8; }

private:
    const char* m_p;
};

// Must offer the same method names and widths as Reader, since the field lists call both.
class Writer
{
public:
    explicit Writer(char* p) : m_p(p) {}
    template <std::size_t N>
    void text(const Field<N>& f)
    {
        // std::copy returns the position after the last byte written, which is where the next
        // field starts.
        m_p = std::copy(f.begin(), f.end(), m_p);
    }
    void byte(char c) { *m_p++ = c; }
    void byte(std::uint8_t c) { *m_p++ = static_cast<char>(c); }
    void i16(std::int16_t v) { bytes::putI16(m_p, v), m_p += 2; }
    void i32(std::int32_t v) { bytes::putI32(m_p, v), m_p += 4; }
    void f32(float v) { bytes::putF32(m_p, v), m_p += 4; }
    void f64(double v) { bytes::putF64(m_p, v), m_p += 8; }

private:
    char* m_p;
};

// One field list per record serves both directions.
template <typename IO, typename R>
void pageFields(IO& io, R& r)
{
    // The order is the layout: 1 + 16 + 16 + 80 + 25 + 60 + 16 + 2 + 43 + 2 + 4 makes the 265
    // bytes of PageRecord::Size. A change here needs the same change in Size.
    io.byte(r.mode);
    io.text(r.name);
    io.text(r.carried17);
    io.text(r.dispfile);
    io.text(r.modname);
    io.text(r.cmdstr);
    io.text(r.gokey);
    io.i16(r.flags);
    io.text(r.title);
    io.i16(r.carried259);
    io.i32(r.carried261);
}

template <typename IO, typename R>
void selectionFields(IO& io, R& r)
{
    // 2 + 1 + 9 + 16 + 1 + 16 + 31 + 50 makes 126 bytes, the step from one selection to the next
    // in a page's table.
    io.i16(r.number);
    io.byte(r.selchr);
    io.text(r.iconame);
    io.text(r.destpage);
    io.byte(r.optdsp);
    io.text(r.keyreq);
    io.text(r.shortd);
    io.text(r.longd);
}

template <typename IO, typename R>
void placementFields(IO& io, R& r)
{
    // 15 bytes of key, four 4-byte floats and a 2-byte flag make 33.
    io.text(r.key);
    io.f32(r.top);
    io.f32(r.left);
    io.f32(r.height);
    io.f32(r.width);
    io.i16(r.maximised);
}

template <typename IO, typename R>
void spawnFields(IO& io, R& r)
{
    // 1 + 1 + 16 + 16 + 2 + 2 makes 38 bytes.
    io.byte(r.selchr);
    io.byte(r.mode);
    io.text(r.newpage);
    io.text(r.ownerpage);
    io.i16(r.number);
    io.i16(r.pagekind);
}

template <typename IO, typename R>
void statusFields(IO& io, R& r)
{
    // 8 + 40 + 2 + 2 makes 52 bytes.
    io.text(r.sysname);
    io.text(r.title);
    io.i16(r.sessions);
    io.i16(r.lockHeld);
}

template <typename R, typename F>
R decodeWith(const char* p, F fields)
{
    // Starts from the record's defaults, which the field list then overwrites one by one.
    R r;
    Reader in(p);
    fields(in, r);
    return r;
}

template <typename R, typename F>
void encodeWith(const R& r, char* p, F fields)
{
    Writer out(p);
    fields(out, r);
}

} // namespace

// The field lists are templates and cannot be passed as plain function arguments, so a lambda with
// fixed types wraps each. Decoding hands over a mutable record and encoding a const one, which is
// why the lists leave the record type open.
#define TREEWRIGHT_RECORD_IO(Record, fields)                                                                           \
    Record Record::decode(const char* p)                                                                               \
    {                                                                                                                  \
        return decodeWith<Record>(p, [](Reader& io, Record& r) { fields(io, r); });                                    \
    }                                                                                                                  \
    void Record::encode(char* p) const                                                                                 \
    {                                                                                                                  \
        encodeWith(*this, p, [](Writer& io, const Record& r) { fields(io, r); });                                      \
    }

TREEWRIGHT_RECORD_IO(PageRecord, pageFields)
TREEWRIGHT_RECORD_IO(SelectionRecord, selectionFields)
TREEWRIGHT_RECORD_IO(WindowPlacementRecord, placementFields)
TREEWRIGHT_RECORD_IO(SpawnRequest, spawnFields)
TREEWRIGHT_RECORD_IO(HostStatusRecord, statusFields)

IconTimeRecord IconTimeRecord::decode(const char* p)
{
    IconTimeRecord r;
    // The date is taken as it comes, with no range check; UnixSecondsFromOleDate is what refuses
    // values that are no date.
    r.date = bytes::getF64(p);
    return r;
}

void IconTimeRecord::encode(char* p) const
{
    bytes::putF64(p, date);
}
