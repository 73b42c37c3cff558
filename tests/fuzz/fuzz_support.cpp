// Package writer, declining prompts and the open-and-extract round.
#include "fuzz_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace morla::fuzz {

namespace {
// Writes the low byte first whatever the host's byte order, so 0x1234 with size 2 appends 34 12.
// Bits above the given size are dropped, so the value has to fit.
void putLe(Bytes& b, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) b.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Returning 0 keeps the walk going even when one entry can't be removed; any other value would end
// nftw early.
int removeOne(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  return 0;
}
}  // namespace

void putLe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

Bytes SeedPackage::build() const {
  Bytes chunks;
  Bytes directory;
  for (const SeedEntry& e : entries) {
    size_t before = chunks.size();
    // Each piece is compressed separately, so 25000 bytes at a piece size of 10000 become pieces
    // of 10000, 10000 and 5000. Empty content adds no chunk at all. The piece size must be above
    // zero, or the loop would not advance.
    for (size_t at = 0; at < e.content.size(); at += pieceSize) {
      size_t n = std::min(pieceSize, e.content.size() - at);
      uLongf size = compressBound(n);
      Bytes stream(size);
      // compress2 lowers size from the bound to the real length, which has to fit the two-byte
      // prefix written below.
      if (compress2(stream.data(), &size, e.content.data() + at, n, 9) != Z_OK || size > 0xFFFF) {
        std::abort();
      }
      putLe(chunks, size, 2);
      chunks.insert(chunks.end(), stream.begin(), stream.begin() + static_cast<long>(size));
    }
    directory.push_back(static_cast<uint8_t>(e.name.size()));
    directory.insert(directory.end(), e.name.begin(), e.name.end());
    // This counts the stored bytes, compressed data plus the two-byte prefixes, not the size of
    // the original content.
    putLe(directory, chunks.size() - before, 4);
    directory.push_back(e.attributes);
    putLe(directory, e.lastWriteDate, 2);
    putLe(directory, e.lastWriteTime, 2);
    putLe(directory, e.creationDate, 2);
    putLe(directory, e.creationTime, 2);
  }
  for (const std::string& s : strings) {
    directory.push_back(static_cast<uint8_t>(s.size()));
    directory.insert(directory.end(), s.begin(), s.end());
  }
  putLe(directory, passwordHash, 4);

  Bytes out = chunks;
  out.insert(out.end(), directory.begin(), directory.end());
  // Three four-byte words close the package, so the directory size lies 12 bytes before the end,
  // the entry count 8 and the CRC 4. The directory size includes the strings and the hash word.
  putLe(out, directory.size(), 4);
  putLe(out, entries.size(), 4);
  putLe(out, crc32(crc32(0L, Z_NULL, 0), out.data(), static_cast<uInt>(out.size())), 4);
  return out;
}

uint32_t SeededPrompts::next() {
  // A xorshift step never leaves zero, which is why the constructor sets the lowest bit of the
  // seed.
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  state_ ^= state_ << 5;
  return state_ >> 8;
}

ConflictChoice SeededPrompts::askFileExists(const char*) {
  static const ConflictChoice kChoices[] = {
      ConflictChoice::None,    ConflictChoice::Replace, ConflictChoice::Skip,     ConflictChoice::ReplaceAll,
      ConflictChoice::SkipAll, ConflictChoice::Rename,  ConflictChoice::Cancelled};
  if (++asked_ > 64) return ConflictChoice::Skip;
  return kChoices[next() % 7];
}

bool SeededPrompts::askNewFileName(const char*, char* buffer) {
  if (next() % 4 == 0) return false;
  std::snprintf(buffer, 260, "renamed-%d", ++renames_);
  return true;
}

RoundResult openAndExtract(const char* packagePath, const std::string& outputDirectory, Prompts* prompts) {
  RoundResult result;
  // Far too big for a stack frame; the product keeps it in static storage.
  auto package = std::make_unique<Package>();
  result.openResult = package->open(packagePath);
  if (result.openResult != 0) {
    if (package->failure == ReadFailure::Crc) {
      result.crcMismatchOnly = true;
      // The CRC is the last word of the package, which may end before the file does.
      result.crcOffset = package->packageEnd - 4;
      result.computedCrc = package->computedCrc;
    }
    return result;
  }

  char previous[4096];
  if (getcwd(previous, sizeof previous) == nullptr) std::abort();
  // mkdir fails on an existing folder, so leftovers must go first.
  removeTree(outputDirectory);
  if (mkdir(outputDirectory.c_str(), 0777) != 0 || chdir(outputDirectory.c_str()) != 0) std::abort();
  DecliningPrompts declining;
  package->setPrompts(prompts != nullptr ? prompts : &declining);
  result.extractResult = package->extractAll();
  if (chdir(previous) != 0) std::abort();
  return result;
}

bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // A short write counts as failure. The close below comes first in its condition, so the
  // descriptor is released either way.
  bool ok = size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size);
  return ::close(fd) == 0 && ok;
}

void removeTree(const std::string& path) {
  // FTW_DEPTH visits contents before their folder, which must be empty to be removed. FTW_PHYS
  // removes symbolic links without following them.
  nftw(path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace morla::fuzz
