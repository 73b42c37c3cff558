// ZIP archives of the runtime script, unpacked entry by entry through the
// package engine's output side, so the same overwrite policy applies. Sizes
// and offsets come from the central directory alone, and no byte of the
// archive is the data of two entries.
#include "runtime/zip_unpacker.h"

#include <zlib.h>

#include <cstring>
#include <new>

#include "package/little_endian.h"
#include "text/device_names.h"
#include "text/text.h"

namespace morla {

namespace {

// Stored names of this many bytes or more are passed over, never cut.
constexpr int kEntryNameCapacity = 256;
// One stored byte becomes at most three bytes of UTF-8, whatever its code page.
constexpr uint32_t kUtf8NameCapacity = 3 * kEntryNameCapacity;
// General-purpose flag bit 11: the name is UTF-8, not in the system's code page.
constexpr uint16_t kUtf8NameFlag = 0x800;
constexpr uint16_t kEncryptedFlag = 0x1;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kEndRecordSize = 22;
constexpr uint32_t kMaxCommentLength = 0xFFFF;
// The zip64 end record without extensible data, and its locator after it.
constexpr uint32_t kZip64RecordsSize = 56 + 20;
constexpr uint32_t kCentralRecordSize = 46;
constexpr uint32_t kLocalHeaderSize = 30;
constexpr uint16_t kZip64ExtraId = 1;
constexpr uint32_t kZip64Marker = 0xFFFFFFFF;
bool isDotsAndBlanksOnly(const char* component, size_t length) {
  int dots = 0;
  for (size_t i = 0; i < length; ++i) {
    if (component[i] == '.') {
      ++dots;
    } else if (component[i] != ' ') {
      return false;
    }
  }
  return dots >= 2;
}

// A name that stays inside the folder it is unpacked into, also as Windows
// resolves it: besides absolute names and ".." components, Windows drops
// trailing dots and blanks (".. " and "..." can act as ".."), and device names
// lead out of the folder. The name is UTF-8 once converted; where the system's
// page passes stored bytes on as they are, a superscript digit may still be a
// single byte of code page 1252, so both spellings count.
bool isSafeEntryName(const char* name) {
  // ':' names an NTFS stream of another file.
  if (name[0] == '\0' || !isContainedName(name) || std::strchr(name, ':') != nullptr) return false;
  const char* component = name;
  for (const char* p = name;; ++p) {
    if (*p == '/' || *p == '\\' || *p == '\0') {
      std::string_view part(component, static_cast<size_t>(p - component));
      if (isDotsAndBlanksOnly(component, part.size()) || isDeviceName(part, NameEncoding::utf8) ||
          isDeviceName(part, NameEncoding::codePage1252)) {
        return false;
      }
      if (*p == '\0') return true;
      component = p + 1;
    }
  }
}

// The stored name in UTF-8: the archive marks it as UTF-8, or it is in the
// system's code page. False for bytes that are not valid there.
bool entryNameToUtf8(const char* stored, uint16_t flags, char* out) {
  uint32_t page = (flags & kUtf8NameFlag) != 0 ? platform::kUtf8CodePage : platform::kSystemCodePage;
  return platform::codePageToUtf8(page, stored, static_cast<uint32_t>(std::strlen(stored)), out, kUtf8NameCapacity);
}

// What the central directory says of one entry; offsets count from the
// archive's start.
struct CentralEntry {
  uint16_t flags;
  uint16_t method;
  uint32_t crc;
  uint64_t compressedSize;
  uint64_t size;
  uint64_t localOffset;
  uint32_t nameLength;
  // As stored, cut to the capacity for a name that is passed over.
  char name[kEntryNameCapacity];
};

// Where an entry's local header and data lie in the archive.
struct Span {
  uint64_t start;
  uint64_t end;
};

enum class Step : uint8_t { Done, PassedOver, Failed };

class InflateEnd {
 public:
  explicit InflateEnd(z_stream* stream) : stream_(stream) {}
  ~InflateEnd() {
    if (stream_ != nullptr) inflateEnd(stream_);
  }
  InflateEnd(const InflateEnd&) = delete;
  InflateEnd& operator=(const InflateEnd&) = delete;

 private:
  z_stream* stream_;
};

class ZipUnpacker : public Package {
 public:
  explicit ZipUnpacker(UnpackWatch* watch) : watch_(watch) {}

  int unpack(const char* path);

 private:
  bool readAt(uint64_t offset, void* buffer, uint32_t size);
  bool findDirectory();
  bool readCentralEntry(uint64_t* next, CentralEntry& entry);
  bool unpackEntry(const CentralEntry& entry);
  Step locateData(const CentralEntry& entry, uint64_t* dataStart);
  bool copyEntryData(const CentralEntry& entry, platform::File& out);

  UnpackWatch* watch_;
  platform::File archive_;
  // Bytes in front of the archive, such as a self-extracting program.
  uint64_t archiveStart_ = 0;
  uint64_t directoryOffset_ = 0;
  uint64_t directorySize_ = 0;
  uint64_t entryCount_ = 0;
  Span spans_[kMaxEntries];
  int spanCount_ = 0;
};

bool ZipUnpacker::readAt(uint64_t offset, void* buffer, uint32_t size) {
  return archive_.seekFromStart(archiveStart_ + offset) && archive_.readExact(buffer, size);
}

bool ZipUnpacker::findDirectory() {
  int64_t fileSize = archive_.size();
  if (fileSize < static_cast<int64_t>(kEndRecordSize)) return false;
  uint32_t tailLength = fileSize < kEndRecordSize + kMaxCommentLength ? static_cast<uint32_t>(fileSize)
                                                                      : kEndRecordSize + kMaxCommentLength;
  uint64_t tailStart = static_cast<uint64_t>(fileSize) - tailLength;
  uint8_t* tail = writeBuffer;
  if (!readAt(tailStart, tail, tailLength)) return false;
  // The last end record whose comment fits: other bytes may follow the comment.
  uint32_t at = tailLength - kEndRecordSize;
  while (le32(tail + at) != kEndSignature || at + kEndRecordSize + le16(tail + at + 20) > tailLength) {
    if (at == 0) return false;
    --at;
  }
  const uint8_t* end = tail + at;
  uint64_t directoryEnd = tailStart + at;
  uint32_t disk = le16(end + 4);
  uint32_t directoryDisk = le16(end + 6);
  uint64_t entriesOnDisk = le16(end + 8);
  entryCount_ = le16(end + 10);
  directorySize_ = le32(end + 12);
  directoryOffset_ = le32(end + 16);
  uint8_t* records = inputPart();
  if (directoryEnd >= kZip64RecordsSize && readAt(directoryEnd - kZip64RecordsSize, records, kZip64RecordsSize) &&
      le32(records + 56) == kZip64LocatorSignature) {
    // One disk only. The record lies right before its locator, so the
    // locator's offset for it is not needed.
    if (le32(records) != kZip64EndSignature || le32(records + 60) != 0 || le32(records + 72) > 1) return false;
    disk = le32(records + 16);
    directoryDisk = le32(records + 20);
    entriesOnDisk = le64(records + 24);
    entryCount_ = le64(records + 32);
    directorySize_ = le64(records + 40);
    directoryOffset_ = le64(records + 48);
    directoryEnd -= kZip64RecordsSize;
  }
  if (disk != 0 || directoryDisk != 0 || entriesOnDisk != entryCount_ || entryCount_ > kMaxEntries) return false;
  // Offsets count from the archive's start, which a self-extracting program
  // in front moves: the directory ends where the end records begin.
  if (directorySize_ > directoryEnd || directoryOffset_ > directoryEnd - directorySize_) return false;
  archiveStart_ = directoryEnd - directorySize_ - directoryOffset_;
  return entryCount_ * kCentralRecordSize <= directorySize_;
}

// The record at *next, which then moves past it. False when it is not a
// whole record inside the directory.
bool ZipUnpacker::readCentralEntry(uint64_t* next, CentralEntry& entry) {
  uint64_t left = directoryOffset_ + directorySize_ - *next;
  uint8_t* record = writeBuffer;
  if (left < kCentralRecordSize || !readAt(*next, record, kCentralRecordSize) || le32(record) != kCentralSignature) {
    return false;
  }
  uint32_t nameLength = le16(record + 28);
  uint32_t extraLength = le16(record + 30);
  uint32_t recordSize = kCentralRecordSize + nameLength + extraLength + le16(record + 32);
  if (recordSize > left || !readAt(*next + kCentralRecordSize, record + kCentralRecordSize, nameLength + extraLength)) {
    return false;
  }
  *next += recordSize;
  entry.flags = le16(record + 8);
  entry.method = le16(record + 10);
  entry.crc = le32(record + 16);
  entry.compressedSize = le32(record + 20);
  entry.size = le32(record + 24);
  entry.localOffset = le32(record + 42);
  entry.nameLength = nameLength;
  uint32_t kept = nameLength < kEntryNameCapacity ? nameLength : kEntryNameCapacity - 1;
  std::memcpy(entry.name, record + kCentralRecordSize, kept);
  entry.name[kept] = '\0';

  // A zip64 extra field holds, in this order, the full values of the fields
  // that are all ones.
  uint64_t* wide[] = {&entry.size, &entry.compressedSize, &entry.localOffset};
  const uint8_t* extra = record + kCentralRecordSize + nameLength;
  const uint8_t* extraEnd = extra + extraLength;
  while (extraEnd - extra >= 4) {
    uint32_t id = le16(extra);
    uint32_t length = le16(extra + 2);
    extra += 4;
    if (length > static_cast<uint32_t>(extraEnd - extra)) return false;
    const uint8_t* field = extra;
    extra += length;
    if (id != kZip64ExtraId) continue;
    for (uint64_t* value : wide) {
      if (*value != kZip64Marker) continue;
      if (extra - field < 8) return false;
      *value = le64(field);
      field += 8;
    }
  }
  return true;
}

// PassedOver when the local header names another entry, or when its data
// reaches into an earlier entry's bytes or into the directory: then they are
// another entry's bytes. Failed when the header cannot be read or the entry
// cannot be unpacked (encrypted, or neither stored nor deflated).
Step ZipUnpacker::locateData(const CentralEntry& entry, uint64_t* dataStart) {
  uint8_t* header = inputPart();
  uint32_t headerSize = kLocalHeaderSize + entry.nameLength;
  if (entry.localOffset >= directoryOffset_ || !readAt(entry.localOffset, header, headerSize) ||
      le32(header) != kLocalSignature) {
    return Step::Failed;
  }
  if (le16(header + 26) != entry.nameLength ||
      std::memcmp(header + kLocalHeaderSize, entry.name, entry.nameLength) != 0) {
    return Step::PassedOver;
  }
  if (((entry.flags | le16(header + 6)) & kEncryptedFlag) != 0 ||
      (entry.method != kStored && entry.method != kDeflated) || le16(header + 8) != entry.method) {
    return Step::Failed;
  }
  uint64_t data = entry.localOffset + headerSize + le16(header + 28);
  if (data > directoryOffset_ || entry.compressedSize > directoryOffset_ - data) return Step::PassedOver;
  Span span = {entry.localOffset, data + entry.compressedSize};
  for (int i = 0; i < spanCount_; ++i) {
    if (span.start < spans_[i].end && spans_[i].start < span.end) return Step::PassedOver;
  }
  spans_[spanCount_++] = span;
  *dataStart = data;
  return Step::Done;
}

int ZipUnpacker::unpack(const char* path) {
  archive_ = platform::File::openRead(path);
  if (!archive_.isOpen() || !findDirectory()) return 0;
  uint64_t next = directoryOffset_;
  for (uint64_t i = 0; i < entryCount_; ++i) {
    CentralEntry entry;
    // An entry that cannot be read or written whole ends the unpacking: the
    // rest of the archive is as doubtful, and the caller must hear of it.
    if (!readCentralEntry(&next, entry) || !unpackEntry(entry)) return 0;
  }
  return 1;
}

bool ZipUnpacker::unpackEntry(const CentralEntry& entry) {
  char name[kUtf8NameCapacity];
  uint64_t dataStart = 0;
  Step step = Step::PassedOver;
  if (entry.nameLength < kEntryNameCapacity && entryNameToUtf8(entry.name, entry.flags, name) &&
      isSafeEntryName(name) && (watch_ == nullptr || watch_->mayWrite(name))) {
    // Read before the output file is made, so an entry that cannot be read
    // neither leaves an empty file nor has an existing one replaced by nothing.
    step = locateData(entry, &dataStart);
  }
  if (step == Step::Failed) return false;
  if (step == Step::PassedOver) {
    if (watch_ != nullptr) watch_->refused(entry.name);
    return true;
  }
  if (!archive_.seekFromStart(archiveStart_ + dataStart)) return false;
  platform::File out = createOutputFile(name, 0);
  // A folder entry or a file the user left alone is done; one that could not
  // be created would be missing from the runtime.
  if (!out.isOpen()) return !outputFailed;

  PartialFileGuard partial(out, outputPath);
  if (!copyEntryData(entry, out)) return false;
  partial.commit();
  return true;
}

// True when the data, from the archive's current position, is exactly the
// entry's sizes and CRC-32. Nothing past the stated size is written, so a
// small entry cannot fill the disk.
bool ZipUnpacker::copyEntryData(const CentralEntry& entry, platform::File& out) {
  z_stream stream{};
  bool deflated = entry.method == kDeflated;
  if (deflated && inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
  InflateEnd end(deflated ? &stream : nullptr);
  uint64_t input = entry.compressedSize;
  uint64_t output = entry.size;
  uLong crc = 0;
  for (;;) {
    uint32_t produced;
    int status;
    if (deflated) {
      if (stream.avail_in == 0 && input > 0) {
        uint32_t count = input < kChunkInputCapacity ? static_cast<uint32_t>(input) : kChunkInputCapacity;
        if (!archive_.readExact(inputPart(), count)) return false;
        stream.next_in = inputPart();
        stream.avail_in = count;
        input -= count;
      }
      stream.next_out = outputPart();
      stream.avail_out = chunkCapacity;
      // Z_BUF_ERROR: the data ends before the stream does.
      status = inflate(&stream, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END) return false;
      produced = chunkCapacity - stream.avail_out;
    } else {
      produced = input < chunkCapacity ? static_cast<uint32_t>(input) : chunkCapacity;
      if (!archive_.readExact(outputPart(), produced)) return false;
      input -= produced;
      status = input == 0 ? Z_STREAM_END : Z_OK;
    }
    if (produced > output) return false;
    output -= produced;
    crc = crc32(crc, outputPart(), produced);
    if (!out.write(outputPart(), produced)) return false;
    if (status == Z_STREAM_END) break;
  }
  return input == 0 && stream.avail_in == 0 && output == 0 && crc == entry.crc;
}

}  // namespace

int unzipArchive(const char* zipPath, Prompts* prompts, UnpackWatch* watch) {
  // The platform layer takes no longer path; one cut to fit could name another file.
  if (std::strlen(zipPath) >= static_cast<size_t>(platform::kPathCapacity)) return 0;
  ZipUnpacker* unpacker = new (std::nothrow) ZipUnpacker(watch);
  if (unpacker == nullptr) return 0;
  unpacker->setPrompts(prompts);
  int result = unpacker->unpack(zipPath);
  delete unpacker;
  return result;
}

}  // namespace morla
