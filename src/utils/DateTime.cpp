#include "utils/DateTime.h"

#include <cmath>

#include "utils/Errors.h"

namespace zarn {

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

TKDateParts CivilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp + (mp < 10 ? 3 : -9);
    const std::int64_t y = yoe + era * 400 + (m <= 2);
    return {static_cast<std::int32_t>(y), static_cast<std::int32_t>(m), static_cast<std::int32_t>(d)};
}

// 1899-12-30 counted from 1970-01-01.
constexpr std::int64_t KEpoch = -25569;

}  // namespace

bool IsLeapYear(std::int32_t Year) { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

std::int32_t DaysInMonth(std::int32_t Year, std::int32_t Month) {
    static constexpr std::int32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (Month < 1 || Month > 12) return 0;
    return Month == 2 && IsLeapYear(Year) ? 29 : days[Month - 1];
}

double EncodeDate(std::int32_t Year, std::int32_t Month, std::int32_t Day) {
    if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month))
        throw EKError("Invalid argument to date encode");
    return static_cast<double>(DaysFromCivil(Year, Month, Day) - KEpoch);
}

double EncodeTime(std::int32_t Hour, std::int32_t Minute, std::int32_t Second, std::int32_t Millisecond) {
    if (Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59 || Millisecond < 0 ||
        Millisecond > 999)
        throw EKError("Invalid argument to time encode");
    return (((Hour * 60.0 + Minute) * 60.0 + Second) * 1000.0 + Millisecond) / 86400000.0;
}

double EncodeDateTime(const TKDateParts& Date, const TKTimeParts& Time) {
    const double d = EncodeDate(Date.Year, Date.Month, Date.Day);
    const double t = EncodeTime(Time.Hour, Time.Minute, Time.Second, Time.Millisecond);
    return d >= 0 ? d + t : d - t;
}

TKDateParts DecodeDate(double Value) {
    if (!std::isfinite(Value) || std::fabs(Value) > 1e7) return {};
    return CivilFromDays(static_cast<std::int64_t>(std::trunc(Value)) + KEpoch);
}

TKTimeParts DecodeTime(double Value) {
    if (!std::isfinite(Value)) return {};
    const double fraction = std::fabs(Value - std::trunc(Value));
    auto ms = static_cast<std::int64_t>(std::floor(fraction * 86400000.0 + 0.5));
    if (ms >= 86400000) ms = 86400000 - 1;
    TKTimeParts t;
    t.Millisecond = static_cast<std::int32_t>(ms % 1000);
    ms /= 1000;
    t.Second = static_cast<std::int32_t>(ms % 60);
    ms /= 60;
    t.Minute = static_cast<std::int32_t>(ms % 60);
    t.Hour = static_cast<std::int32_t>(ms / 60);
    return t;
}

std::int32_t DayOfWeek(double Value) {
    if (!std::isfinite(Value) || std::fabs(Value) > 1e7) return 0;
    const std::int64_t days = static_cast<std::int64_t>(std::trunc(Value));
    const std::int64_t r = ((days % 7) + 7) % 7;  // 0 for a Saturday
    return static_cast<std::int32_t>((r + 6) % 7 + 1);
}

}  // namespace zarn
