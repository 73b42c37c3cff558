/*
 * Turns the resource tree of a PE image into a flat list of entries, and builds a new tree from
 * such a list. Both ways start at readHeaders, which checks the headers and fills the Headers that
 * later steps index with. readResources then walks the three directory levels and finds the data
 * through fileOffset. replaceResources first refuses layouts it cannot move, then sorts the
 * entries, fixes every offset, writes the tree into a buffer, and last splices that buffer into a
 * copy of the image and patches the headers. Offsets inside the tree count from its start, while
 * data addresses are RVAs; the two must not be mixed.
 */
#include "pack/resource_section.h"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "package/little_endian.h"

namespace morla::pack {

namespace {
constexpr size_t kSectionHeaderSize = 40;
// Indexes into the data directories, 8 bytes each: an RVA, then a size. The security entry is the
// exception, since it holds a file offset instead of an RVA.
constexpr int kResourceDirectory = 2;
constexpr int kSecurityDirectory = 4;
constexpr int kRelocationDirectory = 5;
constexpr uint32_t kInitializedData = 0x40;  // IMAGE_SCN_CNT_INITIALIZED_DATA

// These four do no range check; the caller must have made sure that the bytes are there.
uint16_t get16(const std::vector<uint8_t>& b, size_t at) { return le16(b.data() + at); }
uint32_t get32(const std::vector<uint8_t>& b, size_t at) { return le32(b.data() + at); }
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Rounds up to a multiple: 0x1234 at 0x200 gives 0x1400. The alignment must not be 0, which
// readHeaders sees to for both alignments of the image.
uint32_t alignUp(uint32_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

struct Section {
  size_t header;  // where its header is in the image
  uint32_t virtualSize, virtualAddress, rawSize, rawOffset, characteristics;
};

// The headers of a PE image, as far as resources need them.
struct Headers {
  size_t optional = 0;     // the optional header's offset
  size_t directories = 0;  // the data directories' offset
  uint32_t directoryCount = 0;
  uint32_t sectionAlignment = 0, fileAlignment = 0;
  std::vector<Section> sections;
  // Index into `sections`; it is 0 or more once readHeaders has returned an empty string.
  int resourceSection = -1;

  // A directory beyond the count reads as 0, the same as one that is present but empty, so callers
  // need only one test.
  uint32_t directoryRva(const std::vector<uint8_t>& b, int i) const {
    return static_cast<uint32_t>(i) < directoryCount ? get32(b, directories + 8 * i) : 0;
  }
  uint32_t directorySize(const std::vector<uint8_t>& b, int i) const {
    return static_cast<uint32_t>(i) < directoryCount ? get32(b, directories + 8 * i + 4) : 0;
  }
};

std::string readHeaders(const std::vector<uint8_t>& b, Headers& h) {
  if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z') return "it is no Windows executable";
  size_t pe = get32(b, 0x3C);
  // Comparing the remaining length by subtraction comes after the test of `pe` itself, so a huge
  // offset cannot wrap. The 24 bytes are the signature and the file header.
  if (pe > b.size() || b.size() - pe < 24 + 96 || get32(b, pe) != 0x00004550) return "it is no Windows executable";
  uint16_t sectionCount = get16(b, pe + 6);
  uint16_t optionalSize = get16(b, pe + 20);
  h.optional = pe + 24;
  uint16_t magic = get16(b, h.optional);
  // The directory count sits at 92 in a PE32 header and at 108 in a PE32+ one, whose address-sized
  // fields are wider. The other optional header fields used here have the same offsets in both.
  size_t countAt = magic == 0x10B ? 92 : magic == 0x20B ? 108 : 0;
  if (countAt == 0 || optionalSize < countAt + 4) return "its optional header is of no known kind";
  // The declared count is cut to what the optional header has room for: with 224 bytes in PE32,
  // (224 - 92 - 4) / 8 = 16 directories.
  h.directoryCount = std::min<uint32_t>(get32(b, h.optional + countAt), (optionalSize - countAt - 4) / 8);
  h.directories = h.optional + countAt + 4;
  h.sectionAlignment = get32(b, h.optional + 32);
  h.fileAlignment = get32(b, h.optional + 36);
  // Both alignments are divisors in alignUp. A file alignment that is not 0 and a section
  // alignment no smaller keep both from being 0.
  if (h.fileAlignment == 0 || h.sectionAlignment < h.fileAlignment || (h.fileAlignment & (h.fileAlignment - 1)) != 0) {
    return "its section alignment is unsound";
  }
  size_t table = h.optional + optionalSize;
  if (table + sectionCount * kSectionHeaderSize > b.size()) return "its section table is cut off";
  uint32_t resourceRva = h.directoryRva(b, kResourceDirectory);
  for (uint16_t i = 0; i < sectionCount; ++i) {
    size_t at = table + i * kSectionHeaderSize;
    Section s{at, get32(b, at + 8), get32(b, at + 12), get32(b, at + 16), get32(b, at + 20), get32(b, at + 36)};
    // Checked for each section here, so later code may copy any section's raw range without
    // testing it again. Sections without raw data may carry any offset.
    if (s.rawSize != 0 && (s.rawOffset > b.size() || b.size() - s.rawOffset < s.rawSize)) {
      return "a section ends beyond the file";
    }
    // The larger of the two sizes counts, since a section's raw data may be padded beyond its
    // virtual size, or its virtual size may exceed what the file stores.
    if (resourceRva != 0 && resourceRva >= s.virtualAddress &&
        resourceRva - s.virtualAddress < std::max(s.virtualSize, s.rawSize)) {
      h.resourceSection = i;
    }
    h.sections.push_back(s);
  }
  if (h.resourceSection < 0) return "it has no resources";
  return "";
}

// File offset of the `size` bytes at `rva`; false when they are not all in
// one section's raw data.
bool fileOffset(const std::vector<uint8_t>& b, const Headers& h, uint32_t rva, uint32_t size, size_t& offset) {
  for (const Section& s : h.sections) {
    // The distance into the section is taken first and the size compared with what is left, so
    // that no sum of `rva` and `size` can wrap. A range that runs from one section into the next
    // is refused.
    if (rva >= s.virtualAddress && rva - s.virtualAddress < s.rawSize && s.rawSize - (rva - s.virtualAddress) >= size) {
      offset = s.rawOffset + (rva - s.virtualAddress);
      return offset + size <= b.size();
    }
  }
  return false;
}

// Keys in the order a resource directory keeps them: strings first, as the
// loader compares them (upper-cased), then ids, ascending.
bool keyBefore(const ResourceKey& a, const ResourceKey& b) {
  if (a.named != b.named) return a.named;
  if (!a.named) return a.id < b.id;
  // Folding changes the order: 'a' counts as 0x41 and comes before '_' (0x5F), where its own 0x61
  // would come after.
  auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c; };
  return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                      [&](char16_t x, char16_t y) { return upper(x) < upper(y); });
}

// The PE header checksum: 16-bit little-endian words added with the carry folded back in, plus the
// file's length. The checksum field itself is left out, and an odd last byte counts as a low byte.
// Folding works like this: 0xFFFF + 2 = 0x10001, which becomes 1 + 1 = 2.
uint32_t checkSum(const std::vector<uint8_t>& b, size_t checkSumAt) {
  uint64_t sum = 0;
  for (size_t i = 0; i < b.size(); i += 2) {
    if (i == checkSumAt || i == checkSumAt + 2) continue;
    uint32_t word = b[i] | (i + 1 < b.size() ? b[i + 1] << 8 : 0);
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + b.size());
}
}  // namespace

std::vector<ResourceEntry> readResources(const std::vector<uint8_t>& image, std::string& problem) {
  std::vector<ResourceEntry> entries;
  Headers h;
  problem = readHeaders(image, h);
  if (!problem.empty()) return entries;
  const Section& s = h.sections[h.resourceSection];
  uint32_t rva = h.directoryRva(image, kResourceDirectory);
  size_t base = 0;
  // The tree ends at the declared directory size or at the end of the section's raw data,
  // whichever comes first. All bounds checks below go by this `size`, and 16 bytes are the least a
  // root directory takes.
  uint32_t size = std::min(s.rawSize - (rva - s.virtualAddress), h.directorySize(image, kResourceDirectory));
  if (!fileOffset(image, h, rva, size, base) || size < 16) {
    problem = "its resource directory lies outside its file";
    return entries;
  }
  auto fits = [&](uint32_t offset, uint32_t length) { return offset <= size && size - offset >= length; };
  // A name with its high bit set is the offset of a counted UTF-16 string: 0x80000120 means a
  // 2-byte length at 0x120 and the units from 0x122. Without that bit it is an id, which must fit
  // 16 bits.
  auto keyAt = [&](uint32_t name, ResourceKey& key) {
    if ((name & 0x80000000u) == 0) {
      key.id = static_cast<uint16_t>(name);
      return name <= 0xFFFF;
    }
    uint32_t at = name & 0x7FFFFFFFu;
    if (!fits(at, 2)) return false;
    uint16_t length = get16(image, base + at);
    if (!fits(at + 2, 2u * length)) return false;
    key.named = true;
    for (uint16_t i = 0; i < length; ++i) key.name += static_cast<char16_t>(get16(image, base + at + 2 + 2 * i));
    return true;
  };
  // Three levels, type, name and language, each a directory whose entries
  // point one level down; anything else is no resource tree of Windows'.
  std::function<bool(uint32_t, int, ResourceEntry&)> walk = [&](uint32_t at, int level, ResourceEntry& path) {
    if (!fits(at, 16)) return false;
    // Bytes 12 and 14 of a directory count its named and its id entries; the 8-byte entries of
    // both kinds follow in one run.
    uint32_t count = static_cast<uint32_t>(get16(image, base + at + 12)) + get16(image, base + at + 14);
    if (!fits(at + 16, 8 * count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      size_t entry = base + at + 16 + 8 * i;
      uint32_t name = get32(image, entry);
      uint32_t target = get32(image, entry + 4);
      bool directory = (target & 0x80000000u) != 0;
      // Levels 0 and 1 must point to directories and level 2 to data, which also limits the
      // recursion to three levels.
      if (directory != (level < 2)) return false;
      if (level == 0) {
        // `path` is shared by all entries of the walk, and keyAt appends to the name, so the key
        // must be emptied before each sibling is read.
        path.type = ResourceKey{};
        if (!keyAt(name, path.type)) return false;
      } else if (level == 1) {
        path.name = ResourceKey{};
        if (!keyAt(name, path.name)) return false;
      } else {
        if ((name & 0x80000000u) != 0 || name > 0xFFFF) return false;
        path.language = static_cast<uint16_t>(name);
      }
      if (directory) {
        // Deeper only: a directory that points back up would loop.
        if ((target & 0x7FFFFFFFu) <= at || !walk(target & 0x7FFFFFFFu, level + 1, path)) return false;
        continue;
      }
      if (!fits(target, 16)) return false;
      // Unlike every other offset in the tree, this one is an RVA in the image, so it goes through
      // fileOffset and not through `base`.
      uint32_t dataRva = get32(image, base + target);
      uint32_t dataSize = get32(image, base + target + 4);
      size_t data = 0;
      if (!fileOffset(image, h, dataRva, dataSize, data)) return false;
      ResourceEntry found = path;
      found.codePage = get32(image, base + target + 8);
      found.data.assign(image.begin() + static_cast<std::ptrdiff_t>(data),
                        image.begin() + static_cast<std::ptrdiff_t>(data + dataSize));
      entries.push_back(std::move(found));
    }
    return true;
  };
  ResourceEntry path;
  if (!walk(0, 0, path)) {
    problem = "its resource directory is damaged";
    // Entries read before the damage was met are dropped too, so a caller gets the whole list or
    // none of it.
    entries.clear();
  }
  return entries;
}

std::string replaceResources(std::vector<uint8_t>& image, const std::vector<ResourceEntry>& unsorted) {
  Headers h;
  std::string problem = readHeaders(image, h);
  if (!problem.empty()) return problem;
  if (h.directorySize(image, kSecurityDirectory) != 0) {
    return "it is signed, and a change would break its signature; add languages to an unsigned stub and sign the "
           "installer";
  }
  const Section old = h.sections[h.resourceSection];
  // The whole raw data of the section is replaced, so the tree has to start right where the
  // section does.
  if (h.directoryRva(image, kResourceDirectory) != old.virtualAddress) {
    return "its resources share a section with other data";
  }
  // Only base relocations may follow, since nothing else points at them but
  // their directory entry.
  uint32_t relocationRva = h.directoryRva(image, kRelocationDirectory);
  // The lowest address behind the resources; it stays at UINT32_MAX when no section follows.
  uint32_t oldNextRva = UINT32_MAX;
  for (size_t i = 0; i < h.sections.size(); ++i) {
    const Section& s = h.sections[i];
    // Sections at lower addresses must also come earlier in the file, because everything before
    // the old raw data is copied unmoved.
    if (s.virtualAddress <= old.virtualAddress) {
      if (s.rawSize != 0 && s.rawOffset > old.rawOffset) return "its sections are not laid out in order";
      continue;
    }
    if (i < static_cast<size_t>(h.resourceSection) || s.virtualAddress != relocationRva ||
        (s.rawSize != 0 && s.rawOffset < old.rawOffset)) {
      return "a section other than base relocations follows its resources";
    }
    // Only the relocation directory's RVA is adjusted later; any other directory that pointed into
    // the moved section would be left with a stale address.
    for (uint32_t d = 0; d < h.directoryCount; ++d) {
      uint32_t rva = h.directoryRva(image, static_cast<int>(d));
      if (d != kRelocationDirectory && d != kSecurityDirectory && rva >= s.virtualAddress &&
          rva - s.virtualAddress < std::max(s.virtualSize, s.rawSize)) {
        return "its base relocation section holds other data as well";
      }
    }
    oldNextRva = std::min(oldNextRva, s.virtualAddress);
  }

  std::vector<ResourceEntry> entries = unsorted;
  // Equal types, and equal names within a type, must end up side by side: the duplicate test and
  // the grouping below compare each entry only with the one before it.
  std::stable_sort(entries.begin(), entries.end(), [](const ResourceEntry& a, const ResourceEntry& b) {
    if (!(a.type == b.type)) return keyBefore(a.type, b.type);
    if (!(a.name == b.name)) return keyBefore(a.name, b.name);
    return a.language < b.language;
  });
  for (size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].type == entries[i - 1].type && entries[i].name == entries[i - 1].name &&
        entries[i].language == entries[i - 1].language) {
      return "a resource would be there twice in one language";
    }
  }

  // The tree: the root, one directory per type, one per name, then the data
  // entries, the names' strings and the data.
  struct Group {
    size_t first, count;
  };
  // `count` is a number of entries in both lists. Entries (3, 1), (3, 2), (14, 1) in one language
  // each give types {0, 2}, {2, 1} and names {0, 1}, {1, 1}, {2, 1}.
  std::vector<Group> types;  // runs of one type
  std::vector<Group> names;  // runs of one type and name
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i == 0 || !(entries[i].type == entries[i - 1].type)) types.push_back({i, 0});
    if (i == 0 || !(entries[i].type == entries[i - 1].type) || !(entries[i].name == entries[i - 1].name)) {
      names.push_back({i, 0});
    }
    ++types.back().count;
    ++names.back().count;
  }
  auto directorySize = [](size_t count) { return 16 + 8 * static_cast<uint32_t>(count); };
  // All offsets are fixed before a byte is written. For the three entries above the root takes 32
  // bytes, the type directories start at 32 and 64, the name directories at 88, 112 and 136, and
  // the data entries at 160.
  uint32_t at = directorySize(types.size());
  std::vector<uint32_t> typeDirectory, nameDirectory;
  size_t n = 0;
  for (const Group& t : types) {
    typeDirectory.push_back(at);
    size_t namesOfType = 0;
    for (size_t k = n; k < names.size() && names[k].first < t.first + t.count; ++k) ++namesOfType;
    at += directorySize(namesOfType);
    n += namesOfType;
  }
  for (const Group& g : names) {
    nameDirectory.push_back(at);
    at += directorySize(g.count);
  }
  uint32_t dataEntries = at;
  at += 16 * static_cast<uint32_t>(entries.size());
  // Each distinct string once.
  std::vector<std::pair<std::u16string, uint32_t>> strings;
  auto stringAt = [&](const std::u16string& text) {
    for (const auto& s : strings) {
      if (s.first == text) return s.second;
    }
    strings.push_back({text, at});
    at += 2 + 2 * static_cast<uint32_t>(text.size());
    return strings.back().second;
  };
  // Every string gets its place here, before the data is laid out. Later calls of stringAt only
  // look up; a string first met then would get an offset behind the tree.
  for (const ResourceEntry& e : entries) {
    if (e.type.named) stringAt(e.type.name);
    if (e.name.named) stringAt(e.name.name);
  }
  std::vector<uint32_t> dataAt;
  for (const ResourceEntry& e : entries) {
    at = alignUp(at, 8);
    dataAt.push_back(at);
    at += static_cast<uint32_t>(e.data.size());
  }
  uint32_t treeSize = at;

  // Padded to the file alignment, as raw data must be, while `treeSize` keeps the unpadded length
  // for the headers. The zero fill also supplies the fields that are not written below, such as a
  // directory's time stamp.
  std::vector<uint8_t> tree(alignUp(treeSize, h.fileAlignment), 0);
  // `children` must already be sorted with the named ones first, since the directory stores only
  // how many there are of each kind.
  auto writeDirectory = [&](uint32_t offset, const std::vector<std::pair<ResourceKey, uint32_t>>& children) {
    uint16_t named = 0;
    for (const auto& c : children) named = static_cast<uint16_t>(named + (c.first.named ? 1 : 0));
    put16(tree, offset + 12, named);
    put16(tree, offset + 14, static_cast<uint16_t>(children.size() - named));
    for (size_t i = 0; i < children.size(); ++i) {
      const ResourceKey& key = children[i].first;
      put32(tree, offset + 16 + 8 * i, key.named ? 0x80000000u | stringAt(key.name) : key.id);
      put32(tree, offset + 16 + 8 * i + 4, children[i].second);
    }
  };
  std::vector<std::pair<ResourceKey, uint32_t>> root;
  n = 0;
  for (size_t t = 0; t < types.size(); ++t) {
    // The high bit marks a target that is a directory; the data entries at the language level go
    // without it.
    root.push_back({entries[types[t].first].type, 0x80000000u | typeDirectory[t]});
    std::vector<std::pair<ResourceKey, uint32_t>> ofType;
    for (; n < names.size() && names[n].first < types[t].first + types[t].count; ++n) {
      ofType.push_back({entries[names[n].first].name, 0x80000000u | nameDirectory[n]});
      std::vector<std::pair<ResourceKey, uint32_t>> languages;
      for (size_t i = names[n].first; i < names[n].first + names[n].count; ++i) {
        ResourceKey language;
        language.id = entries[i].language;
        languages.push_back({language, dataEntries + 16 * static_cast<uint32_t>(i)});
      }
      writeDirectory(nameDirectory[n], languages);
    }
    writeDirectory(typeDirectory[t], ofType);
  }
  writeDirectory(0, root);
  for (const auto& s : strings) {
    put16(tree, s.second, static_cast<uint16_t>(s.first.size()));
    for (size_t i = 0; i < s.first.size(); ++i) put16(tree, s.second + 2 + 2 * i, s.first[i]);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    uint32_t entry = dataEntries + 16 * static_cast<uint32_t>(i);
    // Data is addressed by RVA, so the section's address is added. That address does not change,
    // as only what lies behind the section moves.
    put32(tree, entry, old.virtualAddress + dataAt[i]);
    put32(tree, entry + 4, static_cast<uint32_t>(entries[i].data.size()));
    put32(tree, entry + 8, entries[i].codePage);
    std::copy(entries[i].data.begin(), entries[i].data.end(), tree.begin() + dataAt[i]);
  }

  // The image again: what comes before the resources, the new tree, the
  // relocations moved, and whatever followed the sections.
  uint32_t rawDelta = static_cast<uint32_t>(tree.size()) - old.rawSize;
  uint32_t nextRva = alignUp(old.virtualAddress + treeSize, h.sectionAlignment);
  std::vector<uint8_t> out(image.begin(), image.begin() + old.rawOffset);
  out.insert(out.end(), tree.begin(), tree.end());
  out.insert(out.end(), image.begin() + old.rawOffset + old.rawSize, image.end());
  put32(out, old.header + 8, treeSize);
  put32(out, old.header + 16, static_cast<uint32_t>(tree.size()));
  put32(out, h.directories + 8 * kResourceDirectory + 4, treeSize);
  uint32_t imageEnd = nextRva;
  for (const Section& s : h.sections) {
    if (s.virtualAddress <= old.virtualAddress) continue;
    // Sections that follow keep their distance from each other. With resources at 0x5000, a tree
    // of 0x1234 bytes and an alignment of 0x1000, a section at 0x6000 moves to 0x7000.
    uint32_t moved = s.virtualAddress - oldNextRva + nextRva;
    put32(out, s.header + 12, moved);
    if (s.rawSize != 0) put32(out, s.header + 20, s.rawOffset + rawDelta);
    imageEnd = std::max(imageEnd, alignUp(moved + std::max(s.virtualSize, s.rawSize), h.sectionAlignment));
  }
  if (relocationRva > old.virtualAddress) {
    put32(out, h.directories + 8 * kRelocationDirectory, relocationRva - oldNextRva + nextRva);
  }
  size_t pe = get32(image, 0x3C);
  uint32_t symbols = get32(image, pe + 12);
  // The symbol table is given by file offset, so it shifts only when it lies behind the old
  // resources; a 0 for none stays 0.
  if (symbols >= old.rawOffset + old.rawSize) put32(out, pe + 12, symbols + rawDelta);
  // The image size spans up to the end of the last section, rounded to the section alignment.
  put32(out, h.optional + 56, imageEnd);
  if ((old.characteristics & kInitializedData) != 0) {
    put32(out, h.optional + 8, get32(out, h.optional + 8) + rawDelta);
  }
  // Must come after all other header changes, since it covers them. An image that had no checksum
  // gets none.
  if (get32(out, h.optional + 64) != 0) put32(out, h.optional + 64, checkSum(out, h.optional + 64));
  // The caller's image is touched only here, so every refusal above leaves it as it was.
  image = std::move(out);
  return "";
}

}  // namespace morla::pack
