// Dates and times as the message bases store them.
//
// A packed date-time is the 32-bit layout of DOS file time stamps:
//   bits 31..25 year - 1980, 24..21 month, 20..16 day,
//   bits 15..11 hour, 10..5 minute, 4..0 seconds / 2.
// Conversions to seconds since 1970 take the date and time as they are:
// no time zone and no daylight saving adjustment, as JAM bases expect.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace msgbase {

using PackedDateTime = uint32_t;

struct DateTimeRecord {
  uint16_t year = 0;  // full year, e.g. 1996
  uint16_t month = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
};

PackedDateTime PackDateTime(const DateTimeRecord& t);
DateTimeRecord UnpackDateTime(PackedDateTime p);

// The system clock (platform::LocalNow), packed: seconds to the even second.
PackedDateTime PackedNow();

// "MM-DD-YY".
std::string DateText(PackedDateTime p);
// "HH:MM:SS"; the message bases keep the first five characters.
std::string TimeText(PackedDateTime p);

// Julian day number of the record's date.
uint32_t DayNumber(const DateTimeRecord& t);
// Seconds from 1970-01-01 00:00 to the record's moment, in 32-bit
// arithmetic (it wraps for dates past 2106, as the stored fields do).
uint32_t SecondsSince1970(const DateTimeRecord& t);
// The reverse of SecondsSince1970.
DateTimeRecord DateTimeFromSeconds(uint32_t seconds);

// Formats after a pattern in which YYYY, YY, MM, DD, HH, II (minutes), SS
// and NNN (month name "Jan".."Dec", "???" for others) are replaced; any
// other character is copied. "MM-DD-YY" and "HH:II" give the base texts.
std::string FormatDateTime(const DateTimeRecord& t, std::string_view pattern);

}  // namespace msgbase
