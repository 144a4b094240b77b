#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The frame codec of the editor-to-host link (docs/protocol.md), shared by
// RemoteHost and treewright-host. Standard library only.
namespace wire {

// 2: files travel in parts (FilePart, UploadPart), so their size is not bounded by a frame.
inline constexpr std::uint16_t ProtocolVersion = 2;
inline constexpr std::string_view Magic = "TREEWRIGHT";
inline constexpr std::uint32_t MaxFrameSize = 16u * 1024u * 1024u;
inline constexpr std::uint16_t DefaultPort = 7170;

// What a client's frames can legitimately carry. The server refuses a longer frame
// from its first five bytes, so a peer cannot make it hold a body it has no use for.
inline constexpr std::uint32_t MaxCommandBytes = 512; // the agent's longest command
// A Write's payload: the largest record (265 bytes) and the longest text (260) fit.
inline constexpr std::uint32_t MaxPayloadBytes = 512;
inline constexpr std::uint32_t MaxUploadBytes = 1u << 20; // the editor's largest icon upload, in all
// The most file bytes one frame carries, either way: a transfer holds one part at a time.
inline constexpr std::uint32_t MaxPartBytes = 256u * 1024u;
inline constexpr std::uint32_t MaxLoginFrame = 8 * 1024; // Hello and Login

enum class FrameType : std::uint8_t
{
    Hello = 0x01,
    Login = 0x02,
    Ping = 0x03,
    Write = 0x10,
    ReadRecord = 0x11,
    ReadText = 0x12,
    FetchFile = 0x13,
    UploadFile = 0x14,
    List = 0x15,
    Status = 0x16,
    FilePart = 0x17,
    UploadPart = 0x18,

    Welcome = 0x81,
    LoginOk = 0x82,
    LoginRefused = 0x83,
    Pong = 0x84,
    Error = 0x85,
    TextReply = 0x90,
    RecordReply = 0x91,
    FileReply = 0x92,
    ListReply = 0x93,
    StatusReply = 0x94,
    FilePartReply = 0x95,
    Event = 0xA0,
};

enum class RefusalReason : std::uint8_t
{
    WrongCredentials = 1,
    TooManyFailures = 2,
};

// Builds one frame: the fields in order, then frame() prefixes length and type.
class Writer
{
public:
    // Room for a request and its command, so a small frame grows its body once.
    Writer() : Writer(64) {}
    explicit Writer(std::size_t capacity) { m_body.reserve(capacity); }
    Writer& u8(std::uint8_t v);
    Writer& u16(std::uint16_t v);
    Writer& u32(std::uint32_t v);
    Writer& i16(std::int16_t v) { return u16(static_cast<std::uint16_t>(v)); }
    Writer& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    Writer& i64(std::int64_t v);
    Writer& bytes(std::string_view v);

    // The whole frame; a body that would exceed MaxFrameSize yields nothing.
    std::optional<std::string> frame(FrameType type) const;
    // The same frame appended to out, with no string of its own; false (out
    // untouched) where frame() yields nothing.
    bool appendFrame(std::string& out, FrameType type) const;
    // Overwrites the body (it may hold a password) before it is freed.
    void wipe();

private:
    std::string m_body;
    bool m_overflow = false;
};

// Reads the fields of one frame's body. A read past the end, or a bytes count
// running past it, sets failed(); finish() is true only when every byte was
// read and nothing failed.
class Reader
{
public:
    explicit Reader(std::string_view body) : m_body(body) {}

    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::int64_t i64();
    std::string bytes();
    // The same field without a copy; valid while the body is.
    std::string_view bytesView();

    bool failed() const { return m_failed; }
    bool finish() const { return !m_failed && m_pos == m_body.size(); }

private:
    bool take(std::size_t n);

    std::string_view m_body;
    std::size_t m_pos = 0;
    bool m_failed = false;
};

// The part of a file that starts at offset: MaxPartBytes of it, or what is left.
std::string_view filePart(std::string_view file, std::uint64_t offset);

// Overwrites a buffer that held a secret, in a way the compiler keeps.
void wipe(std::string& secret);

struct Frame
{
    std::uint8_t type = 0;
    std::string body;
};

// The largest length (type byte and body) a client's frame of this type can have;
// 0 for a type a client never sends.
std::uint32_t maxRequestLength(std::uint8_t type);

// Splits a byte stream into frames. A length of 0 or above the maximum is a
// protocol error, reported as soon as the four length bytes are in (with
// limitRequests(), the five bytes of length and type): the rest is never
// buffered. A frame is held once: a large body is handed over, not copied.
class FrameSplitter
{
public:
    enum class Result
    {
        NeedMore,
        Frame,
        Error,
    };

    void feed(std::string_view data);
    Result next(Frame& frame);
    // Lengths above max (at most MaxFrameSize) are errors from now on.
    void setMaxFrame(std::uint32_t max) { m_max = max < MaxFrameSize ? max : MaxFrameSize; }
    // Lengths above maxRequestLength() of their type are errors from now on.
    void limitRequests() { m_byType = true; }
    std::size_t buffered() const { return m_buffer.size() - m_pos; }
    // Overwrites the bytes of the frames already taken (a Login holds a password).
    void wipeConsumed();

private:
    std::string m_buffer;
    std::size_t m_pos = 0;
    std::uint32_t m_max = MaxFrameSize;
    bool m_byType = false;
    bool m_error = false;
};

} // namespace wire
