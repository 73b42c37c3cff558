// What `morla-pack list` prints about an opened package: a table for people,
// or one JSON object for programs.
#pragma once

#include <cstdint>
#include <string>

#include "package/package.h"
#include "pack/stub_record.h"

namespace morla::pack {

// A JSON string literal of UTF-8 `text`, in ASCII: other characters as
// \uXXXX escapes, bytes that are not UTF-8 as \ufffd, so it is always valid.
std::string jsonString(const char* text);

// Attribute letters in the order R H S D A, '-' where a bit is clear.
std::string attributeLetters(uint8_t attributes);

// Text is shown decoded from `codePage`, names up to a zero byte; an entry
// that the installer passes over is marked as such. `recorded` is what the
// installer records: its code page and maker host.
std::string listingText(const Package& package, int codePage, const RecordedSettings& recorded);
std::string listingJson(const Package& package, int codePage, const RecordedSettings& recorded);

}  // namespace morla::pack
