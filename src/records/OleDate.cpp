#include "records/OleDate.h"

#include <cmath>

namespace {
constexpr double UnixEpochAsOleDate = 25569.0; // 1 January 1970
constexpr double SecondsPerDay = 86400.0;
constexpr double MinDate = -657434.0; // 1 January 100
constexpr double MaxDate = 2958466.0; // 1 January 10000
} // namespace

double OleDateFromUnixSeconds(std::int64_t seconds)
{
    // Whole days and the day's seconds apart, so the fraction is exact for any
    // instant that is a whole second.
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    return UnixEpochAsOleDate + static_cast<double>(days) + static_cast<double>(rest) / SecondsPerDay;
}

std::optional<std::int64_t> UnixSecondsFromOleDate(double date)
{
    // The date comes from the host: anything but a day from year 100 to 9999 is no time at all.
    if (!std::isfinite(date) || date < MinDate || date >= MaxDate)
        return std::nullopt;
    const double days = std::floor(date);
    const double fraction = date - days;
    return (static_cast<std::int64_t>(days) - 25569) * 86400 + std::llround(fraction * SecondsPerDay);
}
