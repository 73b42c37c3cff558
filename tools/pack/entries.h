// The entries of a package to build: what the input paths contribute, under
// which names, with which attributes and times, and the checks on names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/dos_time.h"
#include "pack/status.h"

namespace morla::pack {

constexpr uint8_t kAttributeReadOnly = 0x01;
constexpr uint8_t kAttributeDirectory = 0x10;
constexpr uint8_t kAttributeArchive = 0x20;
constexpr size_t kMaxNameLength = 255;

struct SourceEntry {
  std::string name;        // as stored: '/' separators, "dir/" for an empty folder
  std::string sourcePath;  // where the contents come from; empty for a folder
  bool directory = false;
  uint64_t size = 0;
  uint8_t attributes = 0;
  DosDateTime lastWrite;
  DosDateTime creation;
  std::string warning;  // what the package could not keep of it, for the user
};

// A file must stay below this size; the reader moves by signed 32-bit distances.
constexpr uint64_t kMaxFileSize = uint64_t{1} << 31;

// Empty when `name` can be stored and Windows can create it; otherwise why
// not, naming it and the rule.
std::string checkEntryName(const std::string& name);
// The same for a name given in this system's text, to be stored in `codePage`.
std::string checkHostEntryName(const std::string& name, int codePage);

// Walks the input paths in order: a folder contributes its contents in byte
// order of their names, a file its base name. Refuses what a package cannot
// hold (names, counts, sizes, special files, names that clash). The names
// come out converted to `codePage`.
Status collectEntries(const std::vector<std::string>& paths, std::vector<SourceEntry>& entries, int codePage);

// Refuses two entries that would land on the same file on Windows (which
// folds case and drops trailing dots and blanks), or a file whose name is
// also a folder of another entry.
Status checkNameClashes(const std::vector<SourceEntry>& entries);

}  // namespace morla::pack
