// The resources of a Windows executable held in memory: read as a list of
// entries, and written back as a new resource section, with the sections
// that follow it (the base relocations) moved behind it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morla::pack {

// A type or a name: an id, or a string when `named`.
struct ResourceKey {
  bool named = false;
  uint16_t id = 0;
  std::u16string name;

  bool operator==(const ResourceKey& other) const {
    return named == other.named && (named ? name == other.name : id == other.id);
  }
};

struct ResourceEntry {
  ResourceKey type;
  ResourceKey name;
  uint16_t language = 0;
  uint32_t codePage = 0;
  std::vector<uint8_t> data;
};

constexpr uint16_t kResourceString = 6;  // RT_STRING
constexpr uint16_t kResourceDialog = 5;  // RT_DIALOG

// The resources of `image`, a whole PE file; empty `problem` when it is one
// whose resource tree reads cleanly.
std::vector<ResourceEntry> readResources(const std::vector<uint8_t>& image, std::string& problem);

// Replaces the resources of `image` with `entries`. The sections after the
// resource section may only be base relocations; they move behind the new
// one, and the headers follow. A signed image is refused, since its
// signature would no longer hold. Empty when done, else why not.
std::string replaceResources(std::vector<uint8_t>& image, const std::vector<ResourceEntry>& entries);

}  // namespace morla::pack
