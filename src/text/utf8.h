// UTF-8: the one decoder and encoder of code points, for every part that
// reads or writes UTF-8 by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morla {

struct Utf8Char {
  uint32_t code = 0;
  size_t length = 0;  // bytes taken; 0 when no valid sequence starts there
};

// The code point that starts `text`. Only the shortest form of a code point
// up to U+10FFFF that is no surrogate counts; a stray continuation byte, a
// cut-off sequence or any other byte gives length 0.
Utf8Char decodeUtf8(std::string_view text);

// Writes `code` (at most U+10FFFF) as UTF-8 into `out`, which holds 4 bytes;
// returns the number of bytes written.
size_t encodeUtf8(uint32_t code, char* out);

}  // namespace morla
