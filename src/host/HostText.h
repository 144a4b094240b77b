#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

// The one crossing between host texts (bytes in the host's character set,
// Latin-1) and display text. Nothing is changed silently: a character the host
// set cannot hold is reported.

QString fromHost(std::string_view bytes);

// Host bytes for a place where control characters would act, not show (a
// terminal, a log): each control character, and the backslash, as \xHH.
QString printableFromHost(std::string_view bytes);

// The host bytes of text, or nothing when it holds a character outside Latin-1.
std::optional<std::string> toHost(const QString& text);

// The host bytes in upper case within the host's set (Latin-1): the accented
// small letters too, whose capitals stand 0x20 below them; sharp s and y
// diaeresis have none there and stay.
std::string upperHost(std::string text);

// Index of the first character of text that Latin-1 cannot hold, or -1.
qsizetype firstNonHostChar(const QString& text);
