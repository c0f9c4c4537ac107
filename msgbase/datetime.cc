/*
 * Converts between calendar fields, the packed 32-bit form, day numbers and seconds since 1970,
 * and renders dates as text. DateTimeRecord is the hub: packed values are unpacked into it before
 * formatting, and the clock is read into it before packing. Nothing checks that a date exists, so
 * a zero or odd field passes through to the result. The functions share no state and can be called
 * in any order.
 */
#include "msgbase/datetime.h"

#include "os/system.h"

namespace msgbase {

PackedDateTime PackDateTime(const DateTimeRecord& t) {
  // Years before 1980 are stored as 1980; the seven-bit mask makes 2108 wrap round to 1980 as
  // well.
  uint32_t year = t.year >= 1980 ? uint32_t(t.year - 1980) & 0x7F : 0;
  return (year << 25) | (uint32_t(t.month & 0x0F) << 21) | (uint32_t(t.day & 0x1F) << 16) |
         (uint32_t(t.hour & 0x1F) << 11) | (uint32_t(t.minute & 0x3F) << 5) |
         (uint32_t(t.second / 2) & 0x1F);
}

DateTimeRecord UnpackDateTime(PackedDateTime p) {
  DateTimeRecord t;
  t.year = uint16_t(1980 + (p >> 25));
  t.month = uint16_t((p >> 21) & 0x0F);
  t.day = uint16_t((p >> 16) & 0x1F);
  t.hour = uint16_t((p >> 11) & 0x1F);
  t.minute = uint16_t((p >> 5) & 0x3F);
  t.second = uint16_t((p & 0x1F) * 2);
  return t;
}

PackedDateTime PackedNow() {
  platform::DateTime now = platform::LocalNow();
  DateTimeRecord t;
  t.year = uint16_t(now.year);
  t.month = uint16_t(now.month);
  t.day = uint16_t(now.day);
  t.hour = uint16_t(now.hour);
  t.minute = uint16_t(now.minute);
  t.second = uint16_t(now.second);
  return PackDateTime(t);
}

namespace {

void AppendTwo(std::string* out, unsigned n) {
  // The remainder keeps the output at exactly two digits, and turns a full year into its short
  // form: 1996 gives "96".
  n %= 100;
  out->push_back(char('0' + n / 10));
  out->push_back(char('0' + n % 10));
}

void AppendFour(std::string* out, unsigned n) {
  n %= 10000;
  AppendTwo(out, n / 100);
  AppendTwo(out, n % 100);
}

}  // namespace

std::string DateText(PackedDateTime p) {
  return FormatDateTime(UnpackDateTime(p), "MM-DD-YY");
}

std::string TimeText(PackedDateTime p) {
  return FormatDateTime(UnpackDateTime(p), "HH:II:SS");
}

uint32_t DayNumber(const DateTimeRecord& t) {
  int32_t y = t.year, m = t.month, d = t.day;
  // January and February count as months 10 and 11 of the previous year, so a leap day falls at
  // the year's end and the month term needs no leap test. 1970-01-01 becomes y 1969, m 10: 1 + 306
  // + 1721119 + 25202 + 693960 = 2440588, the value SecondsSince1970 subtracts.
  if (m == 1 || m == 2) {
    y -= 1;
    m += 12;
  }
  m -= 3;
  int32_t h = y / 100, r = y % 100;
  return uint32_t(d + (153 * m + 2) / 5 + 1721119 + (1461 * r) / 4 + (146097 * h) / 4);
}

uint32_t SecondsSince1970(const DateTimeRecord& t) {
  return (DayNumber(t) - 2440588u) * 86400u + uint32_t(t.hour) * 3600u +
         uint32_t(t.minute) * 60u + uint32_t(t.second);
}

DateTimeRecord DateTimeFromSeconds(uint32_t seconds) {
  // Days to civil date (proleptic Gregorian), after H. Hinnant's algorithm.
  uint32_t days = seconds / 86400u, rest = seconds % 86400u;
  // Moves day zero to 0000-03-01, so that eras of 146097 days (400 years) start in March.
  int64_t z = int64_t(days) + 719468;
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March as 0, so 10 and 11 are January and February, which belong to the next
  // calendar year.
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) y += 1;
  DateTimeRecord t;
  t.year = uint16_t(y);
  t.month = uint16_t(m);
  t.day = uint16_t(d);
  t.hour = uint16_t(rest / 3600u);
  t.minute = uint16_t(rest / 60u % 60u);
  t.second = uint16_t(rest % 60u);
  return t;
}

std::string FormatDateTime(const DateTimeRecord& t, std::string_view pattern) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string out;
  size_t i = 0;
  while (i < pattern.size()) {
    std::string_view rest = pattern.substr(i);
    // Must be tested before YY, or 1996 would come out as "9696".
    if (rest.starts_with("YYYY")) {
      AppendFour(&out, t.year);
      i += 4;
    } else if (rest.starts_with("NNN")) {
      out += (t.month >= 1 && t.month <= 12) ? kMonths[t.month - 1] : "???";
      i += 3;
    } else if (rest.starts_with("YY")) {
      AppendTwo(&out, t.year);
      i += 2;
    } else if (rest.starts_with("MM")) {
      AppendTwo(&out, t.month);
      i += 2;
    } else if (rest.starts_with("DD")) {
      AppendTwo(&out, t.day);
      i += 2;
    } else if (rest.starts_with("HH")) {
      AppendTwo(&out, t.hour);
      i += 2;
    } else if (rest.starts_with("II")) {
      AppendTwo(&out, t.minute);
      i += 2;
    } else if (rest.starts_with("SS")) {
      AppendTwo(&out, t.second);
      i += 2;
    } else {
      out.push_back(pattern[i]);
      ++i;
    }
  }
  return out;
}

}  // namespace msgbase
