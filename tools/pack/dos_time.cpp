// Conversion between seconds since 1970 and MS-DOS date and time words.
#include "pack/dos_time.h"

#include <cstdio>

namespace morla::pack {

namespace {
// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last in its year.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 becomes year 1969, which is era 4, year 369 of it and day 306: 4 * 146097 + 135080
  // - 719468 = 0.
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // The divisions take out the leap days so far, or the last days of a leap cycle would land in
  // the next year. For day 0, `doe` is 135080 and this gives 134991 / 365 = 369.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}
}  // namespace

namespace {
int64_t earliestDos() { return daysFromCivil(1980, 1, 1) * 86400; }
int64_t latestDos() { return daysFromCivil(2107, 12, 31) * 86400 + 86399; }
}  // namespace

bool dosHolds(int64_t seconds) { return seconds >= earliestDos() && seconds <= latestDos(); }

std::string formatUnixTime(int64_t seconds) {
  // Rounded down for times before 1970 too, which keeps `rest` within 0..86399: -1 gives day -1
  // and rest 86399, shown as 1969-12-31 23:59:59.
  int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  int64_t rest = seconds - days * 86400;
  int year, month, day;
  civilFromDays(days, year, month, day);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return text;
}

DosDateTime dosFromUnix(int64_t seconds) {
  if (seconds < earliestDos()) seconds = earliestDos();
  if (seconds > latestDos()) seconds = latestDos();
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  int year, month, day;
  civilFromDays(days, year, month, day);
  int hour = static_cast<int>(rest / 3600);
  int minute = static_cast<int>(rest / 60 % 60);
  int second = static_cast<int>(rest % 60);
  DosDateTime out;
  // Seven bits of years since 1980, four of month, five of day: 2024-05-17 is 44 << 9 | 5 << 5 |
  // 17 = 0x58B1.
  out.date = static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
  out.time = static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
  return out;
}

bool unixFromDos(uint16_t date, uint16_t time, int64_t& seconds) {
  int month = (date >> 5) & 0x0F;
  int day = date & 0x1F;
  int hour = time >> 11;
  int minute = (time >> 5) & 0x3F;
  int second = (time & 0x1F) * 2;
  // The bit fields can hold more than a clock or calendar has, such as month 15 or second 62;
  // `seconds` is not touched then.
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
  seconds = daysFromCivil(1980 + (date >> 9), month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

// Prints the fields unchecked: two zero words give 1980-00-00T00:00:00.
std::string formatDosDateTime(uint16_t date, uint16_t time, char separator) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d", 1980 + (date >> 9),
                (date >> 5) & 0x0F, date & 0x1F, separator, time >> 11, (time >> 5) & 0x3F,
                (time & 0x1F) * 2);
  return text;
}

}  // namespace morla::pack
