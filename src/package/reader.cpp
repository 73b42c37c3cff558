// Package::open: finds the package from the end of its file, reads the
// directory, the settings strings and the requirement list, and verifies the
// CRC-32. Every length is checked against its field and against the file.
#include <zlib.h>

#include <cstring>

#include "package/package.h"
#include "string_ids.h"
#include "text/text.h"

namespace morla {

// Reads the directory through the package's read-ahead, never past the
// `limit` bytes that the trailer gives it.
class DirectoryCursor {
 public:
  DirectoryCursor(SequentialReader& reader, uint32_t limit) : reader_(reader), left_(limit) {}

  bool read(void* destination, uint32_t size) {
    if (size > left_) return false;
    left_ -= size;
    return reader_.read(destination, size);
  }

  template <typename T>
  bool readLittleEndian(T& value) {
    uint8_t bytes[sizeof(T)];
    if (!read(bytes, sizeof(T))) return false;
    T v = 0;
    for (size_t i = sizeof(T); i > 0; --i) v = static_cast<T>((v << 8) | bytes[i - 1]);
    value = v;
    return true;
  }

  // True when the directory has been consumed to its last byte.
  bool atEnd() const { return left_ == 0; }

 private:
  SequentialReader& reader_;
  uint32_t left_;
};

namespace {
uint32_t readU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
}  // namespace

bool Package::seekFromPackageEnd(uint64_t distance) {
  if (distance > static_cast<uint64_t>(packageEnd)) return false;
  return sequential.seekFromStart(static_cast<uint64_t>(packageEnd) - distance);
}

bool Package::readEntry(PackageEntry& entry, DirectoryCursor& cursor) {
  std::memset(entry.name, 0, sizeof entry.name);
  return cursor.read(&entry.nameLength, 1) && cursor.read(entry.name, entry.nameLength) &&
         cursor.readLittleEndian(entry.storedSize) && cursor.read(&entry.attributes, 1) &&
         cursor.readLittleEndian(entry.lastWriteDate) &&
         cursor.readLittleEndian(entry.lastWriteTime) &&
         cursor.readLittleEndian(entry.creationDate) &&
         cursor.readLittleEndian(entry.creationTime);
}

bool Package::convertStored(const char* stored, char* destination, uint32_t capacity) const {
  return platform::codePageToUtf8(codePage, stored, static_cast<uint32_t>(std::strlen(stored)), destination,
                                  capacity);
}

bool Package::readString(char* destination, uint32_t storedCapacity, uint32_t capacity, DirectoryCursor& cursor,
                         bool convert) {
  uint8_t length = 0;
  char bytes[256];
  if (!cursor.read(&length, 1) || !cursor.read(bytes, length)) return false;
  uint32_t n = 0;
  while (n < length && bytes[n] != '\0') ++n;
  if (n >= storedCapacity) return false;  // longer than its field
  bytes[n] = '\0';
  return convert ? convertStored(bytes, destination, capacity) : platform::copyBytes(bytes, n, destination, capacity);
}

bool Package::parseRequirements(char* list) {
  char item[256];
  requirementCount = 0;
  for (;;) {
    splitToken(list, item, ';');
    if (item[0] == '\0') return true;
    if (requirementCount >= kMaxRequirements) return false;
    if (std::strlen(item) > kMaxRequirementItem) return false;
    RuntimeRequirement& r = requirements[requirementCount];
    char part[256];
    splitToken(item, part, '=');
    part[kStoredKeyField - 1] = '\0';  // an item is shorter: never cuts
    if (!convertStored(part, r.key, sizeof r.key)) return false;
    splitToken(item, part, ';');
    if (std::strlen(part) >= kStoredVersionField || !convertStored(part, r.version, sizeof r.version)) {
      return false;
    }
    ++requirementCount;
  }
}

bool Package::verifyCrc() {
  uint32_t covered = totalStoredSize + directorySize + 8;
  if (!seekFromPackageEnd(uint64_t{covered} + 4)) return false;
  uLong crc = crc32(0L, Z_NULL, 0);
  for (uint32_t done = 0; done < covered;) {
    uint32_t want = covered - done < kWriteBufferSize ? covered - done : kWriteBufferSize;
    if (!packageFile.readExact(writeBuffer, want)) return false;
    crc = crc32(crc, writeBuffer, want);
    done += want;
  }
  computedCrc = static_cast<uint32_t>(crc);
  return computedCrc == storedCrc;
}

namespace {
// Padding that signing tools add before the certificate table to align it.
constexpr int kMaxSignaturePadding = 7;
}  // namespace

int Package::open(const char* path) {
  failure = ReadFailure::None;
  computedCrc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
  packageFile = platform::File::openRead(path);
  if (!packageFile.isOpen()) return fail(ReadFailure::CannotOpen);
  int64_t fileSize = packageFile.size();
  if (fileSize < kTrailerSize) return fail(ReadFailure::ShorterThanTrailer);
  if (fileSize >= kMaxPackageFileSize) return fail(ReadFailure::TooLarge);
  int64_t end = findPackageEnd(packageFile, fileSize);
  if (end < 0) return fail(ReadFailure::CannotRead);

  // A signed file may carry zero padding between the package and its
  // certificate table; try the table's start first, then each padded end.
  int padding = end == fileSize ? 0 : kMaxSignaturePadding;
  for (int k = 0; k <= padding && end - k >= kTrailerSize; ++k) {
    if (k > 0) {
      uint8_t byte = 1;
      if (!packageFile.seekFromStart(static_cast<uint64_t>(end - k)) ||
          !packageFile.readExact(&byte, 1) || byte != 0) {
        break;
      }
    }
    packageEnd = end - k;
    if (readPackage() == 0) return 0;
  }
  // A certificate table can leave too little room for any package before it.
  if (failure == ReadFailure::None) return fail(ReadFailure::Trailer);
  return 1;
}

int Package::fail(ReadFailure check) {
  failure = check;
  return 1;
}

int Package::readPackage() {
  failure = ReadFailure::None;
  trailerSize = kTrailerSize;
  entryCount = 0;
  requirementCount = 0;
  totalStoredSize = 0;
  heading[0] = '\0';
  uint8_t trailer[kTrailerSize];
  if (!seekFromPackageEnd(kTrailerSize) || !packageFile.readExact(trailer, kTrailerSize)) {
    return fail(ReadFailure::Trailer);
  }
  directorySize = readU32(trailer);
  uint32_t count = readU32(trailer + 4);
  storedCrc = readU32(trailer + 8);

  // Seven string length bytes and the hash word are the least a directory holds.
  constexpr uint32_t kLeastDirectorySize = 7 + 4;
  if (directorySize < kLeastDirectorySize || uint64_t{directorySize} + kTrailerSize > static_cast<uint64_t>(packageEnd)) {
    return fail(ReadFailure::DirectorySize);
  }
  if (count > kMaxEntries) return fail(ReadFailure::EntryCount);
  if (!seekFromPackageEnd(uint64_t{directorySize} + kTrailerSize)) return fail(ReadFailure::DirectoryUnreachable);

  DirectoryCursor cursor(sequential, directorySize);
  uint64_t stored = 0;
  for (uint32_t i = 0; i < count; ++i) {
    PackageEntry& entry = entries[i];
    if (!readEntry(entry, cursor)) return fail(ReadFailure::EntryOverrun);
    if (!isContainedName(entry.name)) return fail(ReadFailure::UnsafeName);
    stored += entry.storedSize;
  }
  entryCount = static_cast<int32_t>(count);
  if (stored + directorySize + kTrailerSize > static_cast<uint64_t>(packageEnd)) return fail(ReadFailure::StoredSizes);
  totalStoredSize = static_cast<uint32_t>(stored);

  char requirementList[256];
  uint8_t hash[4];
  auto readText = [&](char* destination, uint32_t storedCapacity, uint32_t capacity) {
    return readString(destination, storedCapacity, capacity, cursor, true);
  };
  // The requirement list is split before its items are converted: its
  // separators are ASCII in every code page, and its items have stored limits.
  if (!readText(publisher, kStoredTextField, sizeof publisher) ||
      !readText(setupCommand, kStoredTextField, sizeof setupCommand) ||
      !readText(promptText, kStoredTextField, sizeof promptText) ||
      !readText(targetDirectory, kStoredTargetField, sizeof targetDirectory) ||
      !readText(runtimeId, kStoredRuntimeIdField, sizeof runtimeId) ||
      !readText(runtimeDescription, kStoredDescriptionField, sizeof runtimeDescription) ||
      !readString(requirementList, sizeof requirementList, sizeof requirementList, cursor, false) ||
      !cursor.read(hash, 4)) {
    return fail(ReadFailure::SettingsString);
  }
  if (!cursor.atEnd()) return fail(ReadFailure::DirectoryLeftover);
  if (!parseRequirements(requirementList)) return fail(ReadFailure::RequirementLimits);
  passwordHash = readU32(hash);

  if (!verifyCrc()) return fail(ReadFailure::Crc);
  platform::loadString(IDS_HEADING, heading, sizeof heading);
  return 0;
}

}  // namespace morla
