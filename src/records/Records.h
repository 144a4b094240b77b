#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The fixed-size byte records exchanged with the host. Each is read and written
// field by field, little-endian; carried fields travel back exactly as received.

template <std::size_t N>
using Field = std::array<char, N>;

template <std::size_t N>
constexpr Field<N> blankField()
{
    Field<N> f{};
    f.fill(' ');
    return f;
}

// Adds whole-record conversions to a record type that has Size, decode(const char*)
// and encode(char*).
template <typename Record>
struct RecordBytes
{
    static std::optional<Record> fromBytes(std::string_view bytes)
    {
        if (bytes.size() != Record::Size)
            return std::nullopt;
        return Record::decode(bytes.data());
    }
    std::string toBytes() const
    {
        std::string out(Record::Size, '\0');
        static_cast<const Record*>(this)->encode(out.data());
        return out;
    }
    bool operator==(const RecordBytes&) const = default; // lets the records compare field by field
};

struct PageRecord : RecordBytes<PageRecord>
{
    static constexpr std::size_t Size = 265;

    char mode = ' ';
    Field<16> name = blankField<16>();
    Field<16> carried17{};
    Field<80> dispfile = blankField<80>();
    Field<25> modname = blankField<25>();
    Field<60> cmdstr = blankField<60>();
    Field<16> gokey = blankField<16>();
    std::int16_t flags = 0;
    Field<43> title = blankField<43>();
    std::int16_t carried259 = 0;
    std::int32_t carried261 = 0;

    static PageRecord decode(const char* p);
    void encode(char* p) const;
    bool operator==(const PageRecord&) const = default;
};

struct SelectionRecord : RecordBytes<SelectionRecord>
{
    static constexpr std::size_t Size = 126;

    std::int16_t number = 0;
    char selchr = ' ';
    Field<9> iconame = blankField<9>();
    Field<16> destpage = blankField<16>();
    std::uint8_t optdsp = 0; // 0 hide, 1 dim, 2 show to users without the key
    Field<16> keyreq = blankField<16>();
    Field<31> shortd = blankField<31>();
    Field<50> longd = blankField<50>();

    static SelectionRecord decode(const char* p);
    void encode(char* p) const;
    bool operator==(const SelectionRecord&) const = default;
};

// The 25 selections of one menu page, as "sa:getlinks" returns them.
inline constexpr std::size_t SelectionsPerPage = 25;
inline constexpr std::size_t SelectionTableSize = SelectionsPerPage * SelectionRecord::Size; // 3150

struct WindowPlacementRecord : RecordBytes<WindowPlacementRecord>
{
    static constexpr std::size_t Size = 33;

    Field<15> key = blankField<15>();
    float top = 0;
    float left = 0;
    float height = 0; // 0: size not stored
    float width = 0;
    std::int16_t maximised = 0; // -1 when stored maximised

    static WindowPlacementRecord decode(const char* p);
    void encode(char* p) const;
    bool operator==(const WindowPlacementRecord&) const = default;
};

struct SpawnRequest : RecordBytes<SpawnRequest>
{
    static constexpr std::size_t Size = 38;

    char selchr = ' ';
    char mode = ' ';
    Field<16> newpage = blankField<16>();
    Field<16> ownerpage = blankField<16>();
    std::int16_t number = 0;
    std::int16_t pagekind = 0;

    static SpawnRequest decode(const char* p);
    void encode(char* p) const;
    bool operator==(const SpawnRequest&) const = default;
};

// The host's status record, filled by systat. Its layout is ours: the host
// system's short name (what sysrno reads), a longer title, and two counters.
struct HostStatusRecord : RecordBytes<HostStatusRecord>
{
    static constexpr std::size_t Size = 52;

    Field<8> sysname = blankField<8>();
    Field<40> title = blankField<40>();
    std::int16_t sessions = 0;
    std::int16_t lockHeld = 0; // -1 while some session holds the editing lock

    static HostStatusRecord decode(const char* p);
    void encode(char* p) const;
    bool operator==(const HostStatusRecord&) const = default;
};

// The icon time value: an 8-byte floating date, days since 30 December 1899
// with the time of day as the fraction.
struct IconTimeRecord : RecordBytes<IconTimeRecord>
{
    static constexpr std::size_t Size = 8;

    double date = 0;

    static IconTimeRecord decode(const char* p);
    void encode(char* p) const;
    bool operator==(const IconTimeRecord&) const = default;
};
