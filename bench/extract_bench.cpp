// Engine side of the extraction benchmark. "extract PKG DIR" opens a package
// and extracts it into the new folder DIR, as the stub does, and
// "extract-one-thread PKG DIR" the same on one thread, as before the
// extraction had two stages; "inflate PKG"
// reads every chunk into memory first and then times inflating them alone,
// the ceiling that extraction is measured against; it prints the best wall
// and CPU seconds of three rounds and the bytes inflated.
#include <zlib.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "package/package.h"
#include "platform/platform.h"

using namespace morla;

namespace {

double cpuSeconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  ULARGE_INTEGER k{{kernel.dwLowDateTime, kernel.dwHighDateTime}};
  ULARGE_INTEGER u{{user.dwLowDateTime, user.dwHighDateTime}};
  return static_cast<double>(k.QuadPart + u.QuadPart) / 1e7;
#else
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
#endif
}

int extract(const char* packagePath, const char* directory, bool inflateAhead) {
  platform::threadsRefused = !inflateAhead;
  auto package = std::make_unique<Package>();
  if (package->open(packagePath) != 0) {
    std::fprintf(stderr, "extract: %s\n", package->failureReason() ? package->failureReason() : "refused");
    return 1;
  }
  // The folder must be new, as it is for every timed run.
  if (platform::isDirectory(directory) || !platform::createDirectory(directory) ||
      !platform::setCurrentDirectory(directory)) {
    std::fprintf(stderr, "extract: cannot create and enter the new folder %s\n", directory);
    return 1;
  }
  DecliningPrompts prompts;
  package->setPrompts(&prompts);
  return package->extractAll() == ExtractResult::Completed ? 0 : 1;
}

int inflateAll(const char* packagePath) {
  auto package = std::make_unique<Package>();
  if (package->open(packagePath) != 0) {
    std::fprintf(stderr, "inflate: %s\n", package->failureReason() ? package->failureReason() : "refused");
    return 1;
  }
  uint64_t start = static_cast<uint64_t>(package->packageEnd) - package->totalStoredSize -
                   package->directorySize - kTrailerSize;
  std::vector<uint8_t> chunks(package->totalStoredSize);
  if (!package->packageFile.seekFromStart(start) ||
      !package->packageFile.readExact(chunks.data(), static_cast<uint32_t>(chunks.size()))) {
    std::fprintf(stderr, "inflate: cannot read the chunks\n");
    return 1;
  }

  static uint8_t output[kChunkCapacity];
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return 1;
  double best = 1e30;
  double bestCpu = 1e30;
  uint64_t produced = 0;
  // One untimed round warms caches and branch predictors, then the best of three.
  for (int round = 0; round < 4; ++round) {
    auto begin = std::chrono::steady_clock::now();
    double cpuBegin = cpuSeconds();
    produced = 0;
    size_t at = 0;
    while (at + 2 <= chunks.size()) {
      uint32_t c = chunks[at] | uint32_t{chunks[at + 1]} << 8;
      inflateReset(&z);
      z.next_in = chunks.data() + at + 2;
      z.avail_in = c;
      z.next_out = output;
      z.avail_out = kChunkCapacity;
      if (inflate(&z, Z_FINISH) != Z_STREAM_END) {
        std::fprintf(stderr, "inflate: bad chunk at %zu\n", at);
        return 1;
      }
      produced += kChunkCapacity - z.avail_out;
      at += 2 + c;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    double cpu = cpuSeconds() - cpuBegin;
    if (round > 0 && seconds < best) best = seconds;
    if (round > 0 && cpu < bestCpu) bestCpu = cpu;
  }
  inflateEnd(&z);
  std::printf("%.3f %.3f %llu\n", best, bestCpu, static_cast<unsigned long long>(produced));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "extract") == 0) return extract(argv[2], argv[3], true);
  if (argc == 4 && std::strcmp(argv[1], "extract-one-thread") == 0) return extract(argv[2], argv[3], false);
  if (argc == 3 && std::strcmp(argv[1], "inflate") == 0) return inflateAll(argv[2]);
  std::fprintf(stderr, "usage: morla-bench-extract extract PKG DIR | extract-one-thread PKG DIR | inflate PKG\n");
  return 2;
}
