#pragma once

#include <cstdint>

// The message box's flags and answers by name; the values are the standard
// message-box values, which callers and hosts give as numbers. A call adds one
// of each kind it needs: MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2.

// The button set: flags & MB_TYPEMASK.
inline constexpr std::int16_t MB_OK = 0;
inline constexpr std::int16_t MB_OKCANCEL = 1;
inline constexpr std::int16_t MB_ABORTRETRYIGNORE = 2;
inline constexpr std::int16_t MB_YESNOCANCEL = 3;
inline constexpr std::int16_t MB_YESNO = 4;
inline constexpr std::int16_t MB_RETRYCANCEL = 5;
inline constexpr std::int16_t MB_TYPEMASK = 15;

// The icon, which also chooses the sound: flags & MB_ICONMASK.
inline constexpr std::int16_t MB_ICONSTOP = 16;
inline constexpr std::int16_t MB_ICONQUESTION = 32;
inline constexpr std::int16_t MB_ICONEXCLAMATION = 48;
inline constexpr std::int16_t MB_ICONINFORMATION = 64;
inline constexpr std::int16_t MB_ICONMASK = 112;

// The default button; the first unless one of these is set, the third when both are.
inline constexpr std::int16_t MB_DEFBUTTON1 = 0;
inline constexpr std::int16_t MB_DEFBUTTON2 = 256;
inline constexpr std::int16_t MB_DEFBUTTON3 = 512;

// No sound with the icon.
inline constexpr std::int16_t MB_NOSOUND = 1024;

// The answer: the code of the button pressed.
inline constexpr std::int16_t IDOK = 1;
inline constexpr std::int16_t IDCANCEL = 2; // also a box closed without a button
inline constexpr std::int16_t IDABORT = 3;
inline constexpr std::int16_t IDRETRY = 4;
inline constexpr std::int16_t IDIGNORE = 5;
inline constexpr std::int16_t IDYES = 6;
inline constexpr std::int16_t IDNO = 7;
