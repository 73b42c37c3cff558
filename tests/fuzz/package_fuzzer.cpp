// libFuzzer target: an arbitrary file as a package, opened and, when it opens,
// extracted into a scratch folder that is removed after every input.
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"

using namespace morla::fuzz;

namespace {
std::string scratch;

void removeScratch() { removeTree(scratch); }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/morla-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  scratch = pattern;
  std::atexit(removeScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = scratch + "/input.pkg";
  const std::string output = scratch + "/out";
  if (!writeFile(input, data, size)) std::abort();
  SeededPrompts prompts(static_cast<uint32_t>(crc32(0L, data, static_cast<uInt>(size))));
  RoundResult round = openAndExtract(input.c_str(), output, &prompts);

  // Almost every mutation breaks the checksum; give the same bytes a second
  // round with the CRC the reader computed, so the fuzzer reaches extraction.
  if (round.crcMismatchOnly && round.crcOffset >= 0 && static_cast<size_t>(round.crcOffset) + 4 <= size) {
    Bytes fixed(data, data + size);
    putLe32(fixed.data() + round.crcOffset, round.computedCrc);
    if (!writeFile(input, fixed.data(), fixed.size())) std::abort();
    openAndExtract(input.c_str(), output, &prompts);
  }
  removeTree(output);
  return 0;
}
