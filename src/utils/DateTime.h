// Date-time values: days since 1899-12-30 00:00 as a double, the fraction
// being the time of day (before 1899-12-30 the time of day counts with the
// negative sign). Gregorian calendar, years 1 .. 9999.
#pragma once

#include <cstdint>

namespace zarn {

struct TKDateParts {
    std::int32_t Year = 0, Month = 0, Day = 0;
};
struct TKTimeParts {
    std::int32_t Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

bool IsLeapYear(std::int32_t Year);
std::int32_t DaysInMonth(std::int32_t Year, std::int32_t Month);
// Whole days since 1899-12-30. An impossible date raises EKError
// ("Invalid argument to date encode").
double EncodeDate(std::int32_t Year, std::int32_t Month, std::int32_t Day);
// The time of day as a fraction of a day. Hour 0..23, Minute and Second
// 0..59, Millisecond 0..999; otherwise EKError ("Invalid argument to time encode").
double EncodeTime(std::int32_t Hour, std::int32_t Minute, std::int32_t Second, std::int32_t Millisecond);
// EncodeDate + EncodeTime, the time subtracted for dates before 1899-12-30.
double EncodeDateTime(const TKDateParts& Date, const TKTimeParts& Time);
// The calendar date of the value's whole days (truncated towards zero).
TKDateParts DecodeDate(double Value);
// The time of day of the value's fraction (its absolute value), to the millisecond.
TKTimeParts DecodeTime(double Value);
// 1 for Sunday .. 7 for Saturday.
std::int32_t DayOfWeek(double Value);

}  // namespace zarn
