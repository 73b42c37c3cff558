// Text from a package made safe for a terminal: a package may carry any
// byte, and a raw escape sequence could clear the screen or forge a line.
#pragma once

#include <string>

namespace morla::pack {

// `text` with every control character (0x00-0x1F, 0x7F) written as \xNN.
std::string visibleText(const std::string& text);

// `text` made visible and put in single quotes, for messages.
std::string quotedName(const std::string& text);

// The UTF-8 character at byte `at` of `text` (a lone byte when it starts none)
// made visible and put in single quotes, for messages.
std::string quotedCharacterAt(const std::string& text, size_t at);

}  // namespace morla::pack
