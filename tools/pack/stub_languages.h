// Translations put into the stub's copy: for each language a string table
// and the two dialogs, beside the stub's English ones, so that Windows'
// resource loader picks the user's language and falls back to English.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/languages.h"
#include "pack/status.h"

namespace morla::pack {

// Adds `translations` to `stub`, the bytes of the stub at `stubPath`. Each
// text is checked against the English one it stands for (see
// translationProblem), and no two File Exists controls may share an
// accelerator. Usage, naming the translation and the line, when a text
// breaks a rule; Usage when the stub cannot take them.
Status addLanguages(std::vector<uint8_t>& stub, const std::string& stubPath,
                    const std::vector<Translation>& translations);

// The languages of the string table of `image`, the start of an installer
// up to its package, in the order of their ids; none when it has no string
// table that can be read.
std::vector<uint16_t> stringTableLanguages(const std::vector<uint8_t>& image);

}  // namespace morla::pack
