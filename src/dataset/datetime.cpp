/*
 * Converts between calendar parts, the day-count double and text. EncodeDate and EncodeTime check
 * ranges and combine into one value; DecodeDateTime goes back with millisecond rounding. Text is
 * read by small helpers that advance a string_view and consume input only on success. The parsed
 * parts are then validated by EncodeDateTime.
 */
#include "dataset/datetime.h"

#include <cmath>
#include <cstdio>

namespace gl {
namespace {

constexpr double kMsPerDay = 86400000.0;

// Divisible by 4 except centuries, unless divisible by 400: IsLeap(100) is false, IsLeap(400)
// true.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1..12; EncodeDate checks the month before calling.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days from 0001-01-01 (day 1) of the proleptic Gregorian calendar.
long long DaysFromCivil(int y, int m, int d) {
  // Counting years from March puts the leap day at the end of the year. 400-year eras of 146097
  // days then repeat exactly. Only differences of results are used, through kEpoch.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;  // days since 1970-01-01
}

void CivilFromDays(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

// Subtracting this from a day number makes 1899-12-30 day 0.
const long long kEpoch = DaysFromCivil(1899, 12, 30);

// Reads up to maxDigits digits with no sign, and consumes them only if at least minDigits were
// read; with maxDigits 4, "12345" yields 1234 and leaves "5".
bool ParseInt(std::string_view& s, int minDigits, int maxDigits, int& out) {
  int n = 0, v = 0;
  while (n < static_cast<int>(s.size()) && n < maxDigits && s[n] >= '0' && s[n] <= '9') {
    v = v * 10 + (s[n] - '0');
    ++n;
  }
  if (n < minDigits) return false;
  s.remove_prefix(n);
  out = v;
  return true;
}

bool Eat(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

bool ParseDate(std::string_view& s, TDateParts& p) {
  // Each format is tried on a copy, so a failed first attempt leaves s whole for the second; both
  // need a four-digit year.
  std::string_view t = s;
  int a, b, c;
  if (ParseInt(t, 4, 4, a) && Eat(t, '-') && ParseInt(t, 1, 2, b) && Eat(t, '-') && ParseInt(t, 1, 2, c)) {
    p.year = a; p.month = b; p.day = c;
    s = t;
    return true;
  }
  t = s;
  if (ParseInt(t, 1, 2, a) && Eat(t, '.') && ParseInt(t, 1, 2, b) && Eat(t, '.') && ParseInt(t, 4, 4, c)) {
    p.day = a; p.month = b; p.year = c;
    s = t;
    return true;
  }
  return false;
}

bool ParseTime(std::string_view& s, TDateParts& p) {
  std::string_view t = s;
  if (!ParseInt(t, 1, 2, p.hour) || !Eat(t, ':') || !ParseInt(t, 1, 2, p.minute)) return false;
  p.second = p.millisecond = 0;
  if (Eat(t, ':')) {
    if (!ParseInt(t, 1, 2, p.second)) return false;
    if (Eat(t, '.')) {
      std::string_view before = t;
      if (!ParseInt(t, 1, 3, p.millisecond)) return false;
      // Scales by the number of digits read: ".5" gives 500, ".05" 50, ".123" 123.
      for (size_t n = before.size() - t.size(); n < 3; ++n) p.millisecond *= 10;
    }
  }
  // Parts are not range-checked here; EncodeTime later rejects, for instance, minute 60.
  s = t;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<double> EncodeDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return std::nullopt;
  return static_cast<double>(DaysFromCivil(year, month, day) - kEpoch);
}

std::optional<double> EncodeTime(int hour, int minute, int second, int millisecond) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999)
    return std::nullopt;
  // A fraction of a day: 12:00:00.000 is 43200000 / 86400000 = 0.5.
  return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / kMsPerDay;
}

std::optional<double> EncodeDateTime(const TDateParts& p) {
  auto d = EncodeDate(p.year, p.month, p.day);
  auto t = EncodeTime(p.hour, p.minute, p.second, p.millisecond);
  if (!d || !t) return std::nullopt;
  // Before the epoch the time is subtracted, so its magnitude stays the fraction: day -1 at 06:00
  // gives -1.25.
  return *d >= 0 ? *d + *t : *d - *t;
}

TDateParts DecodeDateTime(double value) {
  TDateParts p;
  // NaN and infinity give the default parts, midnight of the epoch day.
  if (!std::isfinite(value)) return p;
  // trunc rounds toward zero, so the day keeps its sign and the fraction's absolute value is the
  // time.
  double day = std::trunc(value);
  double ms = std::round(std::fabs(value - day) * kMsPerDay);
  if (ms >= kMsPerDay) {  // rounding reached the next day
    ms = 0;
    day += value >= 0 ? 1 : -1;
  }
  CivilFromDays(static_cast<long long>(day) + kEpoch, p.year, p.month, p.day);
  long long m = static_cast<long long>(ms);
  p.millisecond = static_cast<int>(m % 1000);
  m /= 1000;
  p.second = static_cast<int>(m % 60);
  m /= 60;
  p.minute = static_cast<int>(m % 60);
  p.hour = static_cast<int>(m / 60);
  return p;
}

std::string DateToText(double value) {
  TDateParts p = DecodeDateTime(value);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
  return buf;
}

std::string TimeToText(double value) {
  TDateParts p = DecodeDateTime(value);
  char buf[32];
  if (p.millisecond)
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", p.hour, p.minute, p.second, p.millisecond);
  else
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.hour, p.minute, p.second);
  return buf;
}

std::string DateTimeToText(double value) {
  TDateParts p = DecodeDateTime(value);
  std::string text = DateToText(value);
  // At midnight only the date is written, so a pure date reads back as one.
  if (p.hour || p.minute || p.second || p.millisecond) text += ' ' + TimeToText(value);
  return text;
}

std::optional<double> TextToDateTime(std::string_view text) {
  std::string_view s = Trim(text);
  TDateParts p;
  bool haveDate = ParseDate(s, p);
  if (haveDate) {
    s = Trim(s);
    // A date may be followed by spaces and a time; a time alone leaves the default date, day 0.
    if (!s.empty() && !ParseTime(s, p)) return std::nullopt;
  } else {
    if (!ParseTime(s, p)) return std::nullopt;
  }
  // Any text left over rejects the input, and EncodeDateTime still rejects out-of-range parts such
  // as month 13.
  if (!Trim(s).empty()) return std::nullopt;
  return EncodeDateTime(p);
}

}  // namespace gl
