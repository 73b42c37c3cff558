// The installer record as morla-pack meets it: found in the stub while it is
// copied and its code page and maker host filled in the copy, read back from
// a built installer by list, verify and extract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "package/installer_record.h"
#include "package/package.h"
#include "pack/status.h"

namespace morla::pack {

enum class RecordState {
  Missing,  // no marker: an older stub, or none of ours
  Found,    // one marker
  Twice,    // more than one: nobody can tell which the stub reads
};

// Finds the record in bytes given block by block, with the verdict that
// findInstallerRecord gives over all of them at once.
class RecordScanner {
 public:
  void feed(const uint8_t* data, size_t size);

  RecordState state() const;
  // Where the record starts, when Found.
  uint64_t offset() const { return offset_; }
  // True when the record found is long enough to hold a code page.
  bool holdsCodePage() const;
  // The code page it holds: 0 when it was left as built.
  uint32_t codePage() const;
  // True when the record found is long enough to hold a maker host.
  bool holdsMakerHost() const;
  // The maker host it holds, up to its zero byte: empty when left as built.
  std::string makerHost() const;

 private:
  std::vector<uint8_t> tail_;  // the bytes not yet judged: a record may start there
  uint64_t tailStart_ = 0;
  int found_ = 0;
  uint64_t offset_ = 0;
  uint8_t record_[sizeof(InstallerRecord)] = {};
};

// What a built installer records: its package's code page and the maker host.
struct RecordedSettings {
  RecordState state = RecordState::Missing;
  uint32_t codePage = 0;   // 0: none recorded, the user's system code page
  std::string makerHost;  // empty: none recorded, the one built into the stub
};

// The code page to read the text of the package that `package` opened at
// `path` in: `given` (from --codepage) when not 0, else the one its stub
// records, else 1252. `recorded` receives what the stub records. Damaged when
// the record names a page that morla-pack cannot read and none was given.
Status packageCodePage(const Package& package, const std::string& path, int given, int& codePage,
                       RecordedSettings* recorded = nullptr);

}  // namespace morla::pack
