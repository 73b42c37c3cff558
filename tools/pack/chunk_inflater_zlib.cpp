// Where libdeflate is not to be had (the Windows build of morla-pack), zlib
// inflates every chunk, for extraction as for verify.
#include "pack/chunk_inflater.h"

namespace morla::pack {

FastInflater* makeFastInflater() { return nullptr; }

void freeFastInflater(FastInflater*) {}

bool fastInflate(FastInflater*, const uint8_t*, uint32_t, uint8_t*, uint32_t*) { return false; }

}  // namespace morla::pack
