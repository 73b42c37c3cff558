// MS-DOS date and time words as the package stores them: taken and shown as
// UTC, since the installer applies them without a time-zone shift.
#pragma once

#include <cstdint>
#include <string>

namespace morla::pack {

struct DosDateTime {
  uint16_t date = 0;
  uint16_t time = 0;
};

// Seconds since 1970 UTC to MS-DOS date and time: seconds rounded down to
// even, clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
DosDateTime dosFromUnix(int64_t seconds);

// True when `seconds` lies within what MS-DOS date and time hold, so that
// dosFromUnix does not clamp it.
bool dosHolds(int64_t seconds);

// "YYYY-MM-DD HH:MM:SS" of seconds since 1970 UTC, any year.
std::string formatUnixTime(int64_t seconds);

// Seconds since 1970 UTC of an MS-DOS date and time; false when the words
// hold no valid date.
bool unixFromDos(uint16_t date, uint16_t time, int64_t& seconds);

// "YYYY-MM-DDTHH:MM:SS" (or with `separator` between date and time).
std::string formatDosDateTime(uint16_t date, uint16_t time, char separator = 'T');

}  // namespace morla::pack
