// The temporary file that output is written to beside its final name, so
// that a failure leaves the old file or nothing, never half of a new one; and
// the small files that the tool reads whole.
#pragma once

#include <cstdint>
#include <string>

#include "pack/status.h"
#include "platform/tool_platform.h"

namespace morla::pack {

// Creates a new file beside `path` and gives its name in `tempPath`; the
// caller renames it over `path` when it is complete and removes it otherwise.
bool createBeside(const std::string& path, platform::ScratchFile& file, std::string& tempPath, std::string& error,
                  platform::ScratchFile::Access access = platform::ScratchFile::Access::Executable);

// Up to `limit` bytes of the file at `path` and whether it has more; Io,
// naming it as the `what`, when it cannot be opened or read.
Status readSmallFile(const std::string& path, uint32_t limit, std::string& bytes, bool& longer, const char* what);

}  // namespace morla::pack
