// Windows' device names (CON, NUL, COM1 and the like): the one rule that the
// stub's ZIP unpacker and morla-pack's name checks share.
#pragma once

#include <string_view>

namespace morla {

// How a name spells the superscript digits, which Windows counts as digits
// of COM and LPT: one byte each in code page 1252 (0xB9, 0xB2, 0xB3), two in
// UTF-8 (U+00B9, U+00B2, U+00B3).
enum class NameEncoding { codePage1252, utf8 };

// True when the name component stands for a device in every folder: the
// device names in any case, with any extension or stream after '.' or ':',
// and blanks before them.
bool isDeviceName(std::string_view component, NameEncoding encoding);

}  // namespace morla
