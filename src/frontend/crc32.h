// The CRC-32 of the package check and of ZIP entries, sixteen bytes a step on
// tables built once at start-up: the stub's zlib takes it in place of its own
// (zlib_crc32_win32.cpp), whose fast form weighs kilobytes in the file and
// whose small one reads a byte a step.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morla {

// Builds the tables; before any other thread starts and before any crc32Update.
void buildCrc32Tables();
// Continues the CRC-32 crc (0 for none yet) over length bytes of data.
uint32_t crc32Update(uint32_t crc, const unsigned char* data, size_t length);

}  // namespace morla
