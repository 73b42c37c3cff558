// Finds where a package ends in a file that an Authenticode signature may
// have extended: signing appends a certificate table after the package.
#include "package/package.h"

namespace morla {

namespace {
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

constexpr int kSecurityDirectory = 4;
}  // namespace

int64_t findPackageEnd(platform::File& file, int64_t fileSize) {
  uint8_t dos[64];
  if (fileSize < 64 || !file.seekFromStart(0) || !file.readExact(dos, sizeof dos)) {
    return fileSize;
  }
  if (dos[0] != 'M' || dos[1] != 'Z') return fileSize;
  uint32_t peOffset = le32(dos + 0x3C);
  // Signature, file header (20 bytes) and the optional header up to its data directories.
  uint8_t header[24 + 240];
  if (uint64_t{peOffset} + sizeof header > static_cast<uint64_t>(fileSize)) return fileSize;
  if (!file.seekFromStart(peOffset) || !file.readExact(header, sizeof header)) return -1;
  if (le32(header) != 0x00004550) return fileSize;  // "PE\0\0"
  const uint8_t* optional = header + 24;
  uint16_t magic = le16(optional);
  uint32_t directoriesAt;
  uint32_t countAt;
  if (magic == 0x10B) {
    countAt = 92;
    directoriesAt = 96;
  } else if (magic == 0x20B) {
    countAt = 108;
    directoriesAt = 112;
  } else {
    return fileSize;
  }
  if (le32(optional + countAt) <= kSecurityDirectory) return fileSize;
  const uint8_t* security = optional + directoriesAt + 8 * kSecurityDirectory;
  uint32_t tableOffset = le32(security);
  uint32_t tableSize = le32(security + 4);
  // Only a table that ends the file moves the package's end; anything else is
  // not a signature over this file as it stands.
  if (tableOffset == 0 || tableSize == 0 ||
      uint64_t{tableOffset} + tableSize != static_cast<uint64_t>(fileSize)) {
    return fileSize;
  }
  return tableOffset;
}

}  // namespace morla
