// Temporary files beside an output, named for this process.
#include "pack/output_file.h"

namespace morla::pack {

bool createBeside(const std::string& path, platform::ScratchFile& file, std::string& tempPath, std::string& error,
                  platform::ScratchFile::Access access) {
  for (int attempt = 0;; ++attempt) {
    std::string candidate = path + ".morla-tmp-" + std::to_string(platform::processId()) + "-" + std::to_string(attempt);
    if (file.create(candidate, error, access)) {
      tempPath = candidate;
      return true;
    }
    if (!platform::pathExists(candidate) || attempt >= 100) return false;
  }
}

}  // namespace morla::pack
