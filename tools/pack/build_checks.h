// Checks of a build's stub and output against its inputs, made before
// anything is written.
#pragma once

#include <string>
#include <vector>

#include "pack/entries.h"
#include "pack/status.h"

namespace morla::pack {

// The stub must be a Windows executable (an MZ header leading to a PE
// signature) that carries no package yet.
Status checkStub(const std::string& stubPath);

// The output may not be the stub, one of the inputs (any of their files, by
// identity, so links and other spellings count), nor lie inside an input folder.
Status checkOutput(const std::string& outputPath, const std::string& stubPath,
                   const std::vector<std::string>& inputs, const std::vector<SourceEntry>& entries);

}  // namespace morla::pack
