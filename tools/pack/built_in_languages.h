// The translation files of resources/languages, compiled into morla-pack so
// that it needs no data folder beside it.
#pragma once

#include <cstddef>

namespace morla::pack {

struct BuiltInLanguage {
  const char* code;  // the file's name: de for de.txt
  const unsigned char* text;
  size_t size;
};

extern const BuiltInLanguage kBuiltInLanguages[];
extern const size_t kBuiltInLanguageCount;

}  // namespace morla::pack
