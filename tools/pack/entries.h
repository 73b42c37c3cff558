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
};

// Empty when `name` can be stored; otherwise why not, naming it.
std::string checkEntryName(const std::string& name);

// Walks the input paths in order: a folder contributes its contents in byte
// order of their names, a file its base name. Refuses what a package cannot
// hold (names, counts, special files, names that clash).
Status collectEntries(const std::vector<std::string>& paths, std::vector<SourceEntry>& entries);

// Refuses two entries that would land on the same file on Windows, or a file
// whose name is also a folder of another entry.
Status checkNameClashes(const std::vector<SourceEntry>& entries);

}  // namespace morla::pack
