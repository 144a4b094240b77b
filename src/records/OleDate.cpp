#include "records/OleDate.h"

#include <cmath>

namespace {
constexpr double UnixEpochAsOleDate = 25569.0; // 1 January 1970
constexpr double SecondsPerDay = 86400.0;
} // namespace

double OleDateFromUnixSeconds(std::int64_t seconds)
{
    // Whole days and the day's seconds apart, so the fraction is exact for any
    // instant that is a whole second.
    const std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    const std::int64_t rest = seconds - days * 86400;
    return UnixEpochAsOleDate + static_cast<double>(days) + static_cast<double>(rest) / SecondsPerDay;
}

std::int64_t UnixSecondsFromOleDate(double date)
{
    const double days = std::floor(date);
    const double fraction = date - days;
    return (static_cast<std::int64_t>(days) - 25569) * 86400 + std::llround(fraction * SecondsPerDay);
}
