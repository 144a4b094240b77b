/*
 * Converts integers and floating-point values to and from little-endian bytes at a given address.
 * Integers are built and split by shifts, and the floating-point functions pass their bit patterns
 * through the integer ones. Nothing checks the length: the caller must provide 2, 4 or 8 bytes,
 * which need no alignment.
 */
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

// Little-endian field access for the fixed-width records, independent of the
// machine's own byte order.
namespace bytes {

inline std::int16_t getI16(const char* p)
{
    // Read as unsigned, since a plain char of 0x80 or more could be negative and spoil the upper
    // bits. The bytes FE FF give 0xFFFE, which is -2.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(u[0] | (u[1] << 8)));
}

inline std::int32_t getI32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    // Each byte is widened before its shift, as shifting a large top byte in a signed int would
    // overflow.
    return static_cast<std::int32_t>(std::uint32_t(u[0]) | (std::uint32_t(u[1]) << 8) | (std::uint32_t(u[2]) << 16) |
                                     (std::uint32_t(u[3]) << 24));
}

inline std::uint64_t getU64(const char* p)
{
    std::uint64_t v = 0;
    // Starts at the last byte, the most significant one.
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

inline void putI16(char* p, std::int16_t value)
{
    const auto v = static_cast<std::uint16_t>(value);
    p[0] = static_cast<char>(v & 0xff);
    p[1] = static_cast<char>(v >> 8);
}

inline void putI32(char* p, std::int32_t value)
{
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

inline void putU64(char* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

inline float getF32(const char* p) { return std::bit_cast<float>(static_cast<std::uint32_t>(getI32(p))); }
inline void putF32(char* p, float value) { putI32(p, static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(value))); }
inline double getF64(const char* p) { return std::bit_cast<double>(getU64(p)); }
inline void putF64(char* p, double value) { putU64(p, std::bit_cast<std::uint64_t>(value)); }

// A 16-bit value as the 2-byte payload of a command.
inline std::string i16Payload(std::int16_t value)
{
    // For example, 258 (0x0102) gives the bytes 02 01.
    std::string out(2, '\0');
    putI16(out.data(), value);
    return out;
}

} // namespace bytes
