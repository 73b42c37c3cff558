// The installer record in a stub and in a built installer.
#include "pack/stub_record.h"

#include <cstring>

#include "pack/codepage.h"
#include "pack/visible_text.h"
#include "platform/platform.h"

namespace morla::pack {

namespace {
// Finds the installer record in a stream of bytes and reads its fields. RecordScanner counts the
// markers and copies the first record; its field getters give a value only when there was exactly
// one marker and the record's own size covers the field. packageCodePage feeds it the stub of a
// built installer block by block, then chooses the code page from the caller's value, the record
// or the default.
constexpr size_t kRecordSize = sizeof(InstallerRecord);
constexpr uint32_t kReadBlock = 1u << 16;

// Reads little-endian at any alignment: E4 04 00 00 gives 1252. The top byte is cast first, as
// shifting it as an int could reach the sign bit.
uint32_t u32At(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
}  // namespace

void RecordScanner::feed(const uint8_t* data, size_t size) {
  tail_.insert(tail_.end(), data, data + size);
  size_t i = 0;
  // A marker counts only where the whole record fits, as in findInstallerRecord.
  for (; i + kRecordSize <= tail_.size(); ++i) {
    if (tail_[i] != kInstallerRecordMarker[0] ||
        std::memcmp(tail_.data() + i, kInstallerRecordMarker, kInstallerRecordMarkerSize) != 0) {
      continue;
    }
    if (found_++ == 0) {
      offset_ = tailStart_ + i;
      std::memcpy(record_, tail_.data() + i, kRecordSize);
    }
  }
  // Start positions already judged go; at most kRecordSize - 1 bytes stay, so a record split
  // between two blocks is still found, and no marker is counted twice.
  tail_.erase(tail_.begin(), tail_.begin() + static_cast<std::ptrdiff_t>(i));
  tailStart_ += i;
}

RecordState RecordScanner::state() const {
  return found_ == 0 ? RecordState::Missing : found_ == 1 ? RecordState::Found : RecordState::Twice;
}

bool RecordScanner::holdsCodePage() const {
  // A shorter record ends before this field, and the bytes copied there belong to whatever follows
  // it in the stub.
  return state() == RecordState::Found &&
         u32At(record_ + offsetof(InstallerRecord, size)) >= kInstallerRecordCodePageOffset + 4;
}

uint32_t RecordScanner::codePage() const { return holdsCodePage() ? u32At(record_ + kInstallerRecordCodePageOffset) : 0; }

bool RecordScanner::holdsMakerHost() const {
  return state() == RecordState::Found &&
         u32At(record_ + offsetof(InstallerRecord, size)) >= kInstallerRecordSizeWithMakerHost;
}

std::string RecordScanner::makerHost() const {
  if (!holdsMakerHost()) return "";
  const auto* host = reinterpret_cast<const char*>(record_ + kInstallerRecordMakerHostOffset);
  // The host may fill its field with no zero byte, so the field's size bounds the search too.
  size_t length = 0;
  while (length < sizeof(InstallerRecord::makerHost) && host[length] != '\0') ++length;
  return std::string(host, length);
}

Status packageCodePage(const Package& package, const std::string& path, int given, int& codePage,
                       RecordedSettings* recorded) {
  // The stub ends where the package's chunks start (padding aside).
  uint64_t stubEnd = static_cast<uint64_t>(package.packageEnd) - kTrailerSize - package.directorySize -
                     package.totalStoredSize;
  platform::File file = platform::File::openRead(path.c_str());
  if (!file.isOpen()) return Status::failure(ExitCode::Io, "cannot open " + quotedName(path));
  RecordScanner scanner;
  std::vector<uint8_t> block(kReadBlock);
  for (uint64_t done = 0; done < stubEnd;) {
    // Stopping at stubEnd keeps a marker inside the package's data from counting as a second one.
    uint32_t want = stubEnd - done < kReadBlock ? static_cast<uint32_t>(stubEnd - done) : kReadBlock;
    if (!file.readExact(block.data(), want)) return Status::failure(ExitCode::Io, "cannot read " + quotedName(path));
    scanner.feed(block.data(), want);
    done += want;
  }
  RecordedSettings found{scanner.state(), scanner.codePage(), scanner.makerHost()};
  // Filled before the code page is chosen, so the caller has it even when that ends in Damaged.
  if (recorded != nullptr) *recorded = found;
  if (given != 0) {
    codePage = given;
  } else if (found.codePage == 0) {
    // Also taken when the marker is missing or comes twice, since codePage() then returns 0.
    codePage = kDefaultCodePage;
  } else if (isAnsiCodePage(static_cast<int>(found.codePage))) {
    codePage = static_cast<int>(found.codePage);
  } else {
    return Status::failure(ExitCode::Damaged, "the installer records code page " + std::to_string(found.codePage) +
                                                  ", which is no Windows ANSI code page (give --codepage)");
  }
  return Status::success();
}

}  // namespace morla::pack
