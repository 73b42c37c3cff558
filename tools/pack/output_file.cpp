// Temporary files beside an output, named for this process, and small files
// read whole.
#include "pack/output_file.h"

#include "pack/visible_text.h"
#include "platform/platform.h"

namespace morla::pack {

bool createBeside(const std::string& path, platform::ScratchFile& file, std::string& tempPath, std::string& error,
                  platform::ScratchFile::Access access) {
  for (int attempt = 0;; ++attempt) {
    // For `out.exe` in process 412 the names tried are `out.exe.morla-tmp-412-0`, then `-1` and so
    // on.
    std::string candidate = path + ".morla-tmp-" + std::to_string(platform::processId()) + "-" + std::to_string(attempt);
    if (file.create(candidate, error, access)) {
      tempPath = candidate;
      return true;
    }
    // Only a taken name is worth another number; any other failure would just repeat. After
    // attempt 100 it gives up, with `tempPath` untouched.
    if (!platform::pathExists(candidate) || attempt >= 100) return false;
  }
}

Status readSmallFile(const std::string& path, uint32_t limit, std::string& bytes, bool& longer, const char* what) {
  platform::File file = platform::File::openRead(path.c_str());
  if (!file.isOpen()) return Status::failure(ExitCode::Io, "cannot open the " + std::string(what) + " " + quotedName(path));
  // The one byte past the limit tells a longer file from one that fits exactly: with limit 4, a
  // 9-byte file gives `got` 5, so `longer` is set and `bytes` is cut to 4.
  bytes.assign(limit + 1, '\0');
  uint32_t got = 0;
  // A read may return less than asked, so only 0 counts as the end.
  while (got < limit + 1) {
    int32_t n = file.read(bytes.data() + got, limit + 1 - got);
    if (n < 0) return Status::failure(ExitCode::Io, "cannot read the " + std::string(what) + " " + quotedName(path));
    if (n == 0) break;
    got += static_cast<uint32_t>(n);
  }
  longer = got > limit;
  bytes.resize(got > limit ? limit : got);
  return Status::success();
}

}  // namespace morla::pack
