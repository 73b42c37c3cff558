// libFuzzer target: an arbitrary file as a ZIP archive, unpacked into a folder
// three levels below a scratch folder. A file or folder that appears beside
// that folder, above it, or anywhere an entry name could point outside it,
// stops the run.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "runtime/zip_unpacker.h"

using namespace morla::fuzz;
namespace fs = std::filesystem;

namespace {
std::string scratch;
std::string output;
std::string startDirectory;  // libFuzzer reads relative corpus paths from here

void removeScratch() { removeTree(scratch); }

struct Snapshot {
  std::string path;
  bool exists;
  struct stat st;
};

Snapshot snapshot(const std::string& path) {
  Snapshot s{path, false, {}};
  s.exists = lstat(path.c_str(), &s.st) == 0;
  return s;
}

bool unchanged(const Snapshot& before) {
  Snapshot now = snapshot(before.path);
  if (now.exists != before.exists) return false;
  if (!now.exists || S_ISDIR(now.st.st_mode)) return true;
  return now.st.st_ino == before.st.st_ino && now.st.st_size == before.st.st_size &&
         now.st.st_mtim.tv_sec == before.st.st_mtim.tv_sec && now.st.st_mtim.tv_nsec == before.st.st_mtim.tv_nsec;
}

// Every path outside the output folder that a name in the archive leads to,
// with the folders along it, as the names would be taken when no rule held
// them back. The names are those of every directory record and local header
// found anywhere in the bytes, so that no reading of the archive escapes.
std::vector<Snapshot> reachableOutside(const uint8_t* data, size_t size) {
  std::vector<Snapshot> found;
  const fs::path base(output);
  struct Record {
    uint8_t kind;  // the signature's third byte
    size_t header, lengthAt;
  };
  const Record records[] = {{1, 46, 28}, {3, 30, 26}};
  for (size_t at = 0, names = 0; at + 4 <= size && names < 512; ++at) {
    if (data[at] != 'P' || data[at + 1] != 'K') continue;
    for (const Record& r : records) {
      if (data[at + 2] != r.kind || data[at + 3] != r.kind + 1 || at + r.header > size) continue;
      size_t length = data[at + r.lengthAt] | data[at + r.lengthAt + 1] << 8;
      length = std::min(length, size - at - r.header);
      std::string path(reinterpret_cast<const char*>(data + at + r.header), length);
      path = path.substr(0, path.find('\0'));
      ++names;
      for (char& c : path) {
        if (c == '\\') c = '/';
      }
      fs::path target = (path.empty() || path[0] != '/' ? base / path : fs::path(path)).lexically_normal();
      fs::path prefix;
      for (const fs::path& part : target) {
        prefix /= part;
        auto [inside, end] = std::mismatch(base.begin(), base.end(), prefix.begin(), prefix.end());
        if (inside == base.end()) break;
        if (end == prefix.end() && prefix != base) continue;  // an ancestor of the output folder
        found.push_back(snapshot(prefix.string()));
      }
    }
  }
  return found;
}

bool holdsOnly(const std::string& dir, std::set<std::string> expected) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names == expected;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/morla-zipfuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  scratch = pattern;
  startDirectory = fs::current_path().string();
  output = scratch + "/up1/up2/out";
  fs::create_directories(output);
  std::atexit(removeScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = scratch + "/input.zip";
  if (!writeFile(input, data, size)) std::abort();
  std::vector<Snapshot> outside = reachableOutside(data, size);

  removeTree(output);
  if (mkdir(output.c_str(), 0777) != 0 || chdir(output.c_str()) != 0) std::abort();
  SeededPrompts prompts(static_cast<uint32_t>(crc32(0L, data, static_cast<uInt>(size))));
  morla::unzipArchive("../../../input.zip", &prompts);
  if (chdir(startDirectory.c_str()) != 0) std::abort();

  bool contained = holdsOnly(scratch, {"input.zip", "up1"}) && holdsOnly(scratch + "/up1", {"up2"}) &&
                   holdsOnly(scratch + "/up1/up2", {"out"});
  for (const Snapshot& s : outside) {
    if (!unchanged(s)) {
      std::fprintf(stderr, "zip_fuzzer: %s was written outside the output folder\n", s.path.c_str());
      contained = false;
    }
  }
  if (!contained) std::abort();
  removeTree(output);
  return 0;
}
