// The temporary file that output is written to beside its final name, so
// that a failure leaves the old file or nothing, never half of a new one.
#pragma once

#include <string>

#include "platform/tool_platform.h"

namespace morla::pack {

// Creates a new file beside `path` and gives its name in `tempPath`; the
// caller renames it over `path` when it is complete and removes it otherwise.
bool createBeside(const std::string& path, platform::ScratchFile& file, std::string& tempPath, std::string& error,
                  platform::ScratchFile::Access access = platform::ScratchFile::Access::Executable);

}  // namespace morla::pack
