// The installer record as morla-pack meets it: found in the stub while it is
// copied and its code page, maker host and runtime keys filled in the copy, read back from
// a built installer by list, verify and extract; and the execution level of
// the stub's manifest, chosen in the copy the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "package/installer_record.h"
#include "package/package.h"
#include "pack/runtime_keys.h"
#include "pack/status.h"

namespace morla::pack {

enum class RecordState {
  Missing,  // no marker: an older stub, or none of ours
  Found,    // one marker
  Twice,    // more than one: nobody can tell which the stub reads
};

// Finds `marker` in bytes given block by block, counting it only where the
// `need` bytes from its start have all arrived, and keeps up to `keep` bytes
// (at least `need`) of the first: as many as arrive.
class MarkerScanner {
 public:
  MarkerScanner(const void* marker, size_t markerSize, size_t need, size_t keep);
  void feed(const uint8_t* data, size_t size);

  RecordState state() const;
  // Where the first one starts, when Found.
  uint64_t offset() const { return offset_; }
  // Its bytes, when Found: keptSize() of them arrived, zeros after them.
  const uint8_t* kept() const { return kept_.data(); }
  size_t keptSize() const { return keptSize_; }

 private:
  const uint8_t* marker_;
  size_t markerSize_;
  size_t need_;
  std::vector<uint8_t> tail_;  // the bytes not yet judged: a marker may start there
  uint64_t tailStart_ = 0;
  int found_ = 0;
  uint64_t offset_ = 0;
  std::vector<uint8_t> kept_;
  size_t keptSize_ = 0;
};

// Finds the record in bytes given block by block, with the verdict that
// findInstallerRecord gives over all of them at once.
class RecordScanner {
 public:
  void feed(const uint8_t* data, size_t size) { scanner_.feed(data, size); }

  RecordState state() const { return scanner_.state(); }
  // Where the record starts, when Found.
  uint64_t offset() const { return scanner_.offset(); }
  // True when the record found is long enough to hold a code page.
  bool holdsCodePage() const;
  // The code page it holds: 0 when it was left as built.
  uint32_t codePage() const;
  // True when the record found is long enough to hold a maker host.
  bool holdsMakerHost() const;
  // The maker host it holds, up to its zero byte: empty when left as built.
  std::string makerHost() const;
  // True when the record found is long enough to hold runtime keys and the
  // stub holds all of its bytes.
  bool holdsRuntimeKeys() const;
  // The keys it holds: none when left as built. A count above the slots
  // gives every slot.
  std::vector<RuntimeKey> runtimeKeys() const;

 private:
  // Older stubs' records end after the maker host, and may end their stub.
  MarkerScanner scanner_{kInstallerRecordMarker, kInstallerRecordMarkerSize, kInstallerRecordSizeWithMakerHost,
                         sizeof(InstallerRecord)};
};

// The execution levels a manifest may ask for, and the one the stub's has.
extern const char* const kExecutionLevels[3];
constexpr const char* kDefaultExecutionLevel = "asInvoker";

// Finds the execution level in the stub's application manifest. The stub
// keeps blanks after the value, so that the copy's may be any level.
class ExecutionLevelScanner {
 public:
  void feed(const uint8_t* data, size_t size) { scanner_.feed(data, size); }

  RecordState state() const { return scanner_.state(); }
  // The level asked for (the first, when named twice); empty without a
  // manifest that names one.
  std::string level() const;
  // True when the manifest has room for every level.
  bool holdsAnyLevel() const;
  // Where the value starts, and what takes its place for `level`.
  uint64_t valueOffset() const;
  std::string valueFor(const std::string& level) const;

 private:
  static constexpr char kMarker[] = "<requestedExecutionLevel level=\"";
  // The longest level, its closing quote and the blank before the next attribute.
  static constexpr size_t kSlot = 22;
  MarkerScanner scanner_{kMarker, sizeof kMarker - 1, sizeof kMarker - 1 + kSlot, sizeof kMarker - 1 + kSlot};
};

// What a built installer records: its package's code page, the maker host
// and the runtime keys.
struct RecordedSettings {
  RecordState state = RecordState::Missing;
  uint32_t codePage = 0;   // 0: none recorded, the user's system code page
  std::string makerHost;  // empty: none recorded, the one built into the stub
  std::vector<RuntimeKey> runtimeKeys;  // none: downloads are used as they come
  std::string executionLevel;  // empty: the stub's manifest names none
  std::vector<uint16_t> languages;  // of its string table; empty when none can be read
};

// The code page to read the text of the package that `package` opened at
// `path` in: `given` (from --codepage) when not 0, else the one its stub
// records, else 1252. `recorded` receives what the stub records. Damaged when
// the record names a page that morla-pack cannot read and none was given.
Status packageCodePage(const Package& package, const std::string& path, int given, int& codePage,
                       RecordedSettings* recorded = nullptr);

}  // namespace morla::pack
