// verify runs the chunk area through the same pipeline as extract, on all
// threads, under the installer's bounds, and keeps nothing of what it
// inflates: a package verifies exactly when it extracts.
#include "pack/verification.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "package/package.h"
#include "pack/chunk_pipeline.h"
#include "pack/codepage.h"
#include "pack/extraction.h"
#include "pack/package_names.h"
#include "pack/progress.h"
#include "pack/stub_record.h"
#include "pack/visible_text.h"

namespace morla::pack {

namespace {
// Takes every entry that the installer would write and keeps nothing: the
// pipeline's checks are the verdict. An entry that it passes over is skipped
// here too, its data unread as there.
class CheckingSink : public PieceSink {
 public:
  CheckingSink(const Package& package, const std::vector<std::string>& names, TerminalProgress& progress)
      : package_(package), names_(names), progress_(progress) {}
  Begin beginEntry(int32_t index, bool) override {
    progress_.update(static_cast<uint64_t>(index), static_cast<uint64_t>(package_.entryCount),
                     visibleText(hostName(names_[index])));
    return isPassedOver(package_.entries[index]) ? Begin::Skip : Begin::Write;
  }
  bool pieces(int32_t, const platform::ByteRange*, int) override { return true; }
  bool endEntry(int32_t) override { return true; }
  void entryDone(int32_t) override {}
  void abandonEntry(int32_t) override {}

 private:
  const Package& package_;
  const std::vector<std::string>& names_;
  TerminalProgress& progress_;
};
}  // namespace

Status verifyPackage(const std::string& path, bool showProgress, int codePage, int threads,
                     std::vector<std::string>* notes) {
  auto package = std::make_unique<Package>();
  int readIn = 0;
  Status status = openPackage(*package, path);
  if (status.ok()) status = packageCodePage(*package, path, codePage, readIn);
  std::vector<std::string> names;
  if (status.ok()) status = decodeEntryNames(*package, readIn, names);
  if (!status.ok()) return status;
  status = checkPackageNames(*package, names);
  if (!status.ok()) return status;

  TerminalProgress progress(showProgress);
  CheckingSink sink(*package, names, progress);
  int32_t damaged = -1;
  PipelineResult result = inflateEntries(*package, threads, InflateVerdict::Installer, sink, &damaged);
  if (result != PipelineResult::Completed) {
    progress.finish(false);
    if (damaged < 0) return Status::failure(ExitCode::Io, "cannot read " + quotedName(path));
    return Status::failure(ExitCode::Damaged, "the package is damaged: the data of " +
                                                  quotedName(hostName(names[damaged])) +
                                                  " does not decompress");
  }
  progress.finish(true);
  if (notes != nullptr) *notes = passedOverNotes(*package);
  return Status::success();
}

}  // namespace morla::pack
