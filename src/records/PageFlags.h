#pragma once

#include <cstdint>

// Bits of PageRecord::flags.
inline constexpr std::uint16_t FLAG_AUTOSELECT = 0x0001; // menu page: auto-select
inline constexpr std::uint16_t FLAG_MODULEPAGE = 0x0002; // module page
inline constexpr std::uint16_t FLAG_FILEPAGE = 0x0004;   // file page; neither type bit: menu page
inline constexpr std::uint16_t FLAG_ALLOWGO = 0x0008;    // may be reached with /GO
inline constexpr std::uint16_t FLAG_FILEICONS = 0x0010;  // menu page: no display file ("A"), icons ("C")
inline constexpr std::uint16_t FLAG_DISABLED = 0x0020;
inline constexpr std::uint16_t FLAG_NOMODHDR = 0x0080;  // module page, "A": no module page header
inline constexpr std::uint16_t FLAG_NOFILEHDR = 0x0100; // file page, "A": no file page header
inline constexpr std::uint16_t FLAG_CSMODULE = 0x0200;  // module page, "C": client/server mode module

// 16-bit booleans as the host and the records keep them.
inline constexpr std::int16_t TRUE16 = -1;
inline constexpr std::int16_t FALSE16 = 0;
