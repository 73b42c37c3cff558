// What the package fuzzer and its seed check share: a package writer, prompts
// that decline everything, and one open-and-extract round in a scratch folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package/package.h"

namespace morla::fuzz {

using Bytes = std::vector<uint8_t>;

struct SeedEntry {
  std::string name;
  Bytes content;
  uint8_t attributes = 0x20;
  uint16_t lastWriteDate = 0, lastWriteTime = 0, creationDate = 0, creationTime = 0;
};

struct SeedPackage {
  std::vector<SeedEntry> entries;
  std::string strings[7];  // publisher, setup, prompt, target, runtime id, description, requirements
  uint32_t passwordHash = 0;
  // Piece size before compression; a builder uses 10000.
  size_t pieceSize = kPieceSize;

  // The package bytes alone: chunks, directory, strings, hash word, trailer.
  Bytes build() const;
};

// Answers from a seeded sequence: one input always meets the same answers,
// while mutations reach every branch of the overwrite policy. New names are
// fresh each time, and after 64 questions every answer is Skip, so the
// questions always end.
class SeededPrompts : public Prompts {
 public:
  explicit SeededPrompts(uint32_t seed) : state_(seed | 1) {}
  ConflictChoice askFileExists(const char*) override;
  bool askNewFileName(const char*, char* buffer) override;

 private:
  uint32_t next();
  uint32_t state_;
  int asked_ = 0;
  int renames_ = 0;
};

struct RoundResult {
  int openResult = 1;
  ExtractResult extractResult = ExtractResult::Failed;
  // Set when the open failed on the checksum alone: where the CRC word sits
  // (offset from the file start) and the value that would have matched.
  bool crcMismatchOnly = false;
  int64_t crcOffset = 0;
  uint32_t computedCrc = 0;
};

// Opens `packagePath` and, when it opens, extracts it into `outputDirectory`
// (created fresh, made current for the run, left in place for the caller).
// Questions go to `prompts`, or are all declined when it is null.
RoundResult openAndExtract(const char* packagePath, const std::string& outputDirectory,
                           Prompts* prompts = nullptr);

bool writeFile(const std::string& path, const uint8_t* data, size_t size);
// Removes a file or a directory tree; missing paths are fine.
void removeTree(const std::string& path);

void putLe32(uint8_t* p, uint32_t value);

}  // namespace morla::fuzz
