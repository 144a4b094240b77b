#include "wire/Wire.h"

namespace wire {

namespace {
// Bodies past this are handed over rather than copied, and their room is not kept.
constexpr std::size_t LargeBody = 64 * 1024;
constexpr std::uint32_t Id = 4;
constexpr std::uint32_t Count = 4; // of a bytes field
// A length-prefixed field at its largest: 4 + 512 = 516 bytes.
constexpr std::uint32_t Command = Count + MaxCommandBytes;
} // namespace

std::uint32_t maxRequestLength(std::uint8_t type)
{
    switch (static_cast<FrameType>(type)) {
    case FrameType::Hello:
    case FrameType::Login:
        return MaxLoginFrame;
    case FrameType::Ping:
    case FrameType::Status:
        return 1 + Id;
    case FrameType::Write:
        return 1 + Id + Command + 2 + Count + MaxPayloadBytes;
    case FrameType::ReadRecord:
        return 1 + Id + Command + 2;
    case FrameType::ReadText:
    case FrameType::FetchFile:
        return 1 + Id + Command;
    case FrameType::UploadFile: // the file name is bounded like a command; then the size
        return 1 + Id + Command + Command + 8 + Count + MaxPartBytes;
    case FrameType::UploadPart:
        return 1 + Id + Count + MaxPartBytes;
    case FrameType::FilePart: // the offset
        return 1 + Id + 8;
    case FrameType::List: // so is the prefix
        return 1 + Id + Command + Command + 2;
    default:
        return 0;
    }
}

Writer& Writer::u8(std::uint8_t v)
{
    m_body.push_back(static_cast<char>(v));
    return *this;
}

Writer& Writer::u16(std::uint16_t v)
{
    // High byte first whatever the machine's own order: 0x1234 is stored as 0x12, 0x34.
    const char b[] = {static_cast<char>(v >> 8), static_cast<char>(v)};
    m_body.append(b, sizeof b);
    return *this;
}

Writer& Writer::u32(std::uint32_t v)
{
    const char b[] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                      static_cast<char>(v)};
    m_body.append(b, sizeof b);
    return *this;
}

Writer& Writer::i64(std::int64_t v)
{
    // Unsigned, so the shift brings in zeros; -1 travels as eight 0xFF bytes.
    const auto u = static_cast<std::uint64_t>(v);
    return u32(static_cast<std::uint32_t>(u >> 32)).u32(static_cast<std::uint32_t>(u));
}

Writer& Writer::bytes(std::string_view v)
{
    if (v.size() > MaxFrameSize) {
        // Nothing of the field is written, and the flag is never reset, so later fields can't make
        // the frame valid again.
        m_overflow = true; // frame() refuses it rather than truncating the count
        return *this;
    }
    u32(static_cast<std::uint32_t>(v.size()));
    m_body.append(v);
    return *this;
}

std::string_view filePart(std::string_view file, std::uint64_t offset)
{
    if (offset >= file.size())
        return {};
    return file.substr(static_cast<std::size_t>(offset), MaxPartBytes);
}

std::optional<std::string> Writer::frame(FrameType type) const
{
    std::string out;
    out.reserve(5 + m_body.size()); // one allocation per frame
    if (!appendFrame(out, type))
        return std::nullopt;
    return out;
}

bool Writer::appendFrame(std::string& out, FrameType type) const
{
    // Checked before anything is appended; the + 1 is the type byte. A 3-byte body gets length 4
    // and takes 8 bytes in all.
    if (m_overflow || m_body.size() + 1 > MaxFrameSize)
        return false;
    const auto length = static_cast<std::uint32_t>(m_body.size() + 1);
    const char head[] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                         static_cast<char>(length >> 8), static_cast<char>(length), static_cast<char>(type)};
    out.append(head, sizeof head);
    out.append(m_body);
    return true;
}

void wipe(std::string& secret)
{
    // Writes through a volatile pointer can't be optimised away. They come before clear(), which
    // resets the size that bounds the loop.
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i)
        p[i] = 0;
    secret.clear();
}

void Writer::wipe()
{
    wire::wipe(m_body);
}

// Subtracting is sound because m_pos never passes the end, whereas m_pos + n could wrap for a huge
// count. A failure sticks: later reads give 0 or empty, so a caller can read all fields and check
// finish() once.
bool Reader::take(std::size_t n)
{
    if (m_failed || m_body.size() - m_pos < n) {
        m_failed = true;
        return false;
    }
    return true;
}

std::uint8_t Reader::u8()
{
    if (!take(1))
        return 0;
    return static_cast<std::uint8_t>(m_body[m_pos++]);
}

std::uint16_t Reader::u16()
{
    // Read in its own statement because the operands of | have no fixed order of evaluation, and
    // the high byte must be taken first.
    const std::uint16_t hi = u8();
    return static_cast<std::uint16_t>((hi << 8) | u8());
}

std::uint32_t Reader::u32()
{
    const std::uint32_t hi = u16();
    return (hi << 16) | u16();
}

std::int64_t Reader::i64()
{
    const std::uint64_t hi = u32();
    return static_cast<std::int64_t>((hi << 32) | u32());
}

std::string Reader::bytes()
{
    return std::string(bytesView());
}

std::string_view Reader::bytesView()
{
    const std::uint32_t n = u32();
    // If the count itself was cut short, n is 0 but m_failed already makes this refuse.
    if (!take(n))
        return {};
    const std::string_view out = m_body.substr(m_pos, n);
    m_pos += n;
    return out;
}

void FrameSplitter::feed(std::string_view data)
{
    if (m_error)
        return;
    // With everything consumed, the buffer restarts at 0 without moving bytes; normal capacity is
    // kept for reuse, an oversized one is released.
    if (m_pos > 0 && m_pos == m_buffer.size()) {
        if (m_buffer.capacity() > LargeBody)
            std::string().swap(m_buffer);
        m_buffer.clear();
        m_pos = 0;
    }
    m_buffer.append(data);
}

// Reaches only the bytes still in front of m_pos. Call it right after taking the frame, as a later
// feed() or next() may drop that stretch; the copy in Frame::body is separate.
void FrameSplitter::wipeConsumed()
{
    volatile char* p = m_buffer.data();
    for (std::size_t i = 0; i < m_pos; ++i)
        p[i] = 0;
}

FrameSplitter::Result FrameSplitter::next(Frame& frame)
{
    if (m_error)
        return Result::Error;
    if (buffered() < 4)
        return Result::NeedMore;
    Reader head(std::string_view(m_buffer).substr(m_pos, 4));
    const std::uint32_t length = head.u32();
    bool refused = length == 0 || length > m_max;
    if (!refused && m_byType) {
        if (buffered() < 5)
            return Result::NeedMore;
        refused = length > maxRequestLength(static_cast<std::uint8_t>(m_buffer[m_pos + 4]));
    }
    if (refused) {
        m_error = true;
        std::string().swap(m_buffer);
        m_pos = 0;
        return Result::Error;
    }
    const std::size_t end = m_pos + 4 + length;
    // The room grows with the bytes that arrive, never with the length a header
    // claims: a few bytes must not buy a peer megabytes of this process.
    if (m_buffer.size() < end)
        return Result::NeedMore;
    frame.type = static_cast<std::uint8_t>(m_buffer[m_pos + 4]);
    if (length > LargeBody && m_buffer.size() - end <= LargeBody) {
        // The buffer becomes the body; only the little that follows the frame is
        // copied. With more behind it the body is copied instead: copying the rest
        // for each of many large frames would cost their square.
        std::string rest = m_buffer.substr(end);
        frame.body = std::move(m_buffer);
        frame.body.resize(end);
        frame.body.erase(0, m_pos + 5);
        m_buffer = std::move(rest);
        m_pos = 0;
        return Result::Frame;
    }
    frame.body.assign(m_buffer, m_pos + 5, length - 1);
    m_pos = end;
    // Drop consumed bytes now and then so a long session's buffer stays small.
    if (m_pos > 65536 && m_pos * 2 > m_buffer.size()) {
        m_buffer.erase(0, m_pos);
        m_pos = 0;
    }
    return Result::Frame;
}

} // namespace wire
