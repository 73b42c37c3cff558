// Finds where a package ends in a file that an Authenticode signature may
// have extended: signing appends a certificate table after the package.
#include "package/little_endian.h"
#include "package/package.h"

namespace morla {

namespace {
// The places in a PE image that lead to its certificate table.
constexpr uint32_t kDosHeaderSize = 64;
constexpr uint32_t kNewHeaderOffsetAt = 0x3C;  // in the DOS header
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
// The optional header follows the signature and the 20-byte file header.
constexpr uint32_t kOptionalHeaderAt = 24;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
// In the optional header: the count of data directories, the directories
// right after it, each an offset and a size.
constexpr uint32_t kPe32DirectoryCountAt = 92;
constexpr uint32_t kPe32PlusDirectoryCountAt = 108;
constexpr uint32_t kDirectoryEntrySize = 8;
constexpr uint32_t kMaxDirectories = 16;
constexpr uint32_t kSecurityDirectory = 4;
// The larger of the two optional headers, with every directory.
constexpr uint32_t kOptionalHeaderRead = kPe32PlusDirectoryCountAt + 4 + kMaxDirectories * kDirectoryEntrySize;
}  // namespace

int64_t findPackageEnd(platform::File& file, int64_t fileSize) {
  uint8_t dos[kDosHeaderSize];
  if (fileSize < kDosHeaderSize || !file.seekFromStart(0) || !file.readExact(dos, sizeof dos)) {
    return fileSize;
  }
  if (dos[0] != 'M' || dos[1] != 'Z') return fileSize;
  uint32_t peOffset = le32(dos + kNewHeaderOffsetAt);
  uint8_t header[kOptionalHeaderAt + kOptionalHeaderRead];
  if (uint64_t{peOffset} + sizeof header > static_cast<uint64_t>(fileSize)) return fileSize;
  if (!file.seekFromStart(peOffset) || !file.readExact(header, sizeof header)) return -1;
  if (le32(header) != kPeSignature) return fileSize;
  const uint8_t* optional = header + kOptionalHeaderAt;
  uint16_t magic = le16(optional);
  uint32_t countAt;
  if (magic == kPe32Magic) {
    countAt = kPe32DirectoryCountAt;
  } else if (magic == kPe32PlusMagic) {
    countAt = kPe32PlusDirectoryCountAt;
  } else {
    return fileSize;
  }
  if (le32(optional + countAt) <= kSecurityDirectory) return fileSize;
  const uint8_t* security = optional + countAt + 4 + kDirectoryEntrySize * kSecurityDirectory;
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
