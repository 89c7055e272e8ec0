// Date-time values: an IEEE double counting days since 1899-12-30 00:00, the
// fraction being the time of day (0.5 is noon). Before the epoch the integral
// part is the (negative) day and the absolute value of the fraction the time,
// so -1.25 is 1899-12-29 06:00.
//
// Text form (used by TField::AsString and parsed back by assignment):
//   "yyyy-mm-dd"                  when the time is midnight
//   "yyyy-mm-dd hh:nn:ss"         otherwise
//   "yyyy-mm-dd hh:nn:ss.zzz"     when the milliseconds are not zero
// The parser also takes "dd.mm.yyyy" and a time of "hh:nn" or "hh:nn:ss[.zzz]";
// a time alone is a time on day 0. Text written and parsed again gives the same
// value to the millisecond.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gl {

struct TDateParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Day number of a calendar date; nothing when the date is invalid.
std::optional<double> EncodeDate(int year, int month, int day);
std::optional<double> EncodeTime(int hour, int minute, int second, int millisecond);
std::optional<double> EncodeDateTime(const TDateParts& p);
// Calendar fields of a value, the time rounded to the nearest millisecond.
TDateParts DecodeDateTime(double value);

std::string DateTimeToText(double value);
std::string DateToText(double value);
std::string TimeToText(double value);
std::optional<double> TextToDateTime(std::string_view text);

}  // namespace gl
