// What `morla-pack list` prints about an opened package: a table for people,
// or one JSON object for programs.
#pragma once

#include <cstdint>
#include <string>

#include "package/package.h"

namespace morla::pack {

// A JSON string literal of `text`; bytes from 0x80 up are read as Latin-1
// and written as \u00XX, so any ANSI text gives valid JSON.
std::string jsonString(const char* text);

// Attribute letters in the order R H S D A, '-' where a bit is clear.
std::string attributeLetters(uint8_t attributes);

std::string listingText(const Package& package);
std::string listingJson(const Package& package);

}  // namespace morla::pack
