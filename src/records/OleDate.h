#pragma once

#include <cstdint>
#include <optional>

// The host's 8-byte date value: days since 30 December 1899, the time of day as
// the fraction. Times are whole seconds in UTC, so a date made from a file's
// time stamp and one made by the host from the same instant compare equal.

double OleDateFromUnixSeconds(std::int64_t seconds);
// Nothing for a value that is no date (not finite, or outside the years 100 to 9999).
std::optional<std::int64_t> UnixSecondsFromOleDate(double date);
