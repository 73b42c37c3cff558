// The installer record in a stub and in a built installer.
#include "pack/stub_record.h"

#include <algorithm>
#include <cstring>

#include "pack/codepage.h"
#include "pack/stub_languages.h"
#include "pack/visible_text.h"
#include "platform/platform.h"

namespace morla::pack {

namespace {
constexpr uint32_t kReadBlock = 1u << 16;

// Reads little-endian at any alignment: E4 04 00 00 gives 1252. The top byte is cast first, as
// shifting it as an int could reach the sign bit.
uint32_t u32At(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
}  // namespace

MarkerScanner::MarkerScanner(const void* marker, size_t markerSize, size_t need, size_t keep)
    : marker_(static_cast<const uint8_t*>(marker)), markerSize_(markerSize), need_(need), kept_(keep) {}

void MarkerScanner::feed(const uint8_t* data, size_t size) {
  if (found_ > 0 && keptSize_ < kept_.size()) {
    // The first one's bytes so far end where these start.
    size_t more = std::min(kept_.size() - keptSize_, size);
    std::memcpy(kept_.data() + keptSize_, data, more);
    keptSize_ += more;
  }
  tail_.insert(tail_.end(), data, data + size);
  size_t i = 0;
  for (; i + need_ <= tail_.size(); ++i) {
    if (tail_[i] != marker_[0] || std::memcmp(tail_.data() + i, marker_, markerSize_) != 0) {
      continue;
    }
    if (found_++ == 0) {
      offset_ = tailStart_ + i;
      keptSize_ = std::min(kept_.size(), tail_.size() - i);
      std::memcpy(kept_.data(), tail_.data() + i, keptSize_);
    }
  }
  tail_.erase(tail_.begin(), tail_.begin() + static_cast<std::ptrdiff_t>(i));
  tailStart_ += i;
}

RecordState MarkerScanner::state() const {
  return found_ == 0 ? RecordState::Missing : found_ == 1 ? RecordState::Found : RecordState::Twice;
}

bool RecordScanner::holdsCodePage() const {
  return state() == RecordState::Found &&
         u32At(scanner_.kept() + offsetof(InstallerRecord, size)) >= kInstallerRecordCodePageOffset + 4;
}

uint32_t RecordScanner::codePage() const {
  return holdsCodePage() ? u32At(scanner_.kept() + kInstallerRecordCodePageOffset) : 0;
}

bool RecordScanner::holdsMakerHost() const {
  return state() == RecordState::Found &&
         u32At(scanner_.kept() + offsetof(InstallerRecord, size)) >= kInstallerRecordSizeWithMakerHost;
}

std::string RecordScanner::makerHost() const {
  if (!holdsMakerHost()) return "";
  const auto* host = reinterpret_cast<const char*>(scanner_.kept() + kInstallerRecordMakerHostOffset);
  size_t length = 0;
  while (length < sizeof(InstallerRecord::makerHost) && host[length] != '\0') ++length;
  return std::string(host, length);
}

bool RecordScanner::holdsRuntimeKeys() const {
  return state() == RecordState::Found &&
         u32At(scanner_.kept() + offsetof(InstallerRecord, size)) >= kInstallerRecordSizeWithRuntimeKeys &&
         scanner_.keptSize() >= kInstallerRecordSizeWithRuntimeKeys;
}

std::vector<RuntimeKey> RecordScanner::runtimeKeys() const {
  std::vector<RuntimeKey> keys;
  if (!holdsRuntimeKeys()) return keys;
  uint32_t count = std::min<uint32_t>(u32At(scanner_.kept() + kInstallerRecordRuntimeKeyCountOffset), kMaxRuntimeKeys);
  for (uint32_t i = 0; i < count; ++i) {
    RuntimeKey key;
    std::memcpy(key.point, scanner_.kept() + kInstallerRecordRuntimeKeysOffset + i * kRuntimeKeySize, kRuntimeKeySize);
    keys.push_back(key);
  }
  return keys;
}

const char* const kExecutionLevels[3] = {"asInvoker", "highestAvailable", "requireAdministrator"};

std::string ExecutionLevelScanner::level() const {
  // Of a manifest line given twice, the first, as a listing can show only one.
  if (state() == RecordState::Missing) return "";
  const auto* value = reinterpret_cast<const char*>(scanner_.kept() + sizeof kMarker - 1);
  size_t length = 0;
  while (length < kSlot && value[length] != '"') ++length;
  return length < kSlot ? std::string(value, length) : "";
}

bool ExecutionLevelScanner::holdsAnyLevel() const {
  std::string value = level();
  if (value.empty()) return false;
  const uint8_t* after = scanner_.kept() + sizeof kMarker - 1 + value.size() + 1;
  const uint8_t* end = scanner_.kept() + sizeof kMarker - 1 + kSlot;
  for (; after != end; ++after) {
    if (*after != ' ') return false;
  }
  return true;
}

uint64_t ExecutionLevelScanner::valueOffset() const { return scanner_.offset() + sizeof kMarker - 1; }

std::string ExecutionLevelScanner::valueFor(const std::string& level) const {
  std::string value = level + '"';
  value.resize(kSlot, ' ');
  return value;
}

Status packageCodePage(const Package& package, const std::string& path, int given, int& codePage,
                       RecordedSettings* recorded) {
  // The stub ends where the package's chunks start (padding aside).
  uint64_t stubEnd = static_cast<uint64_t>(package.packageEnd) - kTrailerSize - package.directorySize -
                     package.totalStoredSize;
  platform::File file = platform::File::openRead(path.c_str());
  if (!file.isOpen()) return Status::failure(ExitCode::Io, "cannot open " + quotedName(path));
  RecordScanner scanner;
  ExecutionLevelScanner level;
  // The stub is kept, when it is of a stub's size, for its resources.
  constexpr uint64_t kLargestStub = 16u << 20;
  std::vector<uint8_t> stub;
  std::vector<uint8_t> block(kReadBlock);
  for (uint64_t done = 0; done < stubEnd;) {
    uint32_t want = stubEnd - done < kReadBlock ? static_cast<uint32_t>(stubEnd - done) : kReadBlock;
    if (!file.readExact(block.data(), want)) return Status::failure(ExitCode::Io, "cannot read " + quotedName(path));
    scanner.feed(block.data(), want);
    level.feed(block.data(), want);
    if (stubEnd <= kLargestStub) stub.insert(stub.end(), block.begin(), block.begin() + want);
    done += want;
  }
  RecordedSettings found{scanner.state(), scanner.codePage(), scanner.makerHost(), scanner.runtimeKeys(), level.level(),
                         stringTableLanguages(stub)};
  if (recorded != nullptr) *recorded = found;
  if (given != 0) {
    codePage = given;
  } else if (found.codePage == 0) {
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
