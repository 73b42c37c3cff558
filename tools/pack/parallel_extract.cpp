// Package::extractEntry's steps, cut at the pieces: the output file is
// opened under the overwrite policy when the entry begins, the pieces are
// written as they come, and a file that is not finished is removed.
#include "pack/parallel_extract.h"

#include <optional>
#include <vector>

#include "pack/chunk_pipeline.h"
#include "platform/tool_platform.h"
#include "string_ids.h"
#include "text/text.h"

namespace morla::pack {

namespace {
// Pieces are gathered into larger writes: a system call per 10000 bytes
// costs as much as a good part of their inflating.
constexpr uint32_t kWriteBlock = 256u * 1024;

class FileSink : public PieceSink {
 public:
  FileSink(Package& package, const std::vector<std::string>& names) : package_(package), names_(names) {
    pending_.reserve(kWriteBlock);
  }

  Begin beginEntry(int32_t index) override {
    if (stopWanted()) return Begin::Stop;
    index_ = index;
    const PackageEntry& entry = package_.entries[index];
    copyText(package_.currentPath, sizeof package_.currentPath, names_[index].c_str());
    out_ = package_.createOutputFile(package_.currentPath, entry.attributes);
    if (!out_.isOpen()) {
      // A file that should exist and does not ends the run, as in the engine.
      if (package_.outputFailed) {
        createFailed = true;
        return Begin::Stop;
      }
      reportProgress();
      // A cancelled question ends the run once this entry is passed over.
      return package_.cancelRequested != 0 ? Begin::Stop : Begin::Skip;
    }
    partial_.emplace(out_, package_.outputPath);
    char status[kStatusTextCapacity + 16];
    platform::loadString(IDS_INFLATING, status, sizeof status);
    appendText(status, sizeof status, package_.currentPath);
    package_.host().setStatusText(status);
    return Begin::Write;
  }

  bool piece(const uint8_t* data, uint32_t size) override {
    if (stopWanted()) return false;
    if (pending_.size() + size > kWriteBlock && !flush()) return false;
    pending_.insert(pending_.end(), data, data + size);
    return true;
  }

  bool endEntry() override {
    if (!flush()) {
      abandonEntry();
      return false;
    }
    const PackageEntry& entry = package_.entries[index_];
    out_.setTimes(entry.lastWriteDate, entry.lastWriteTime, entry.creationDate, entry.creationTime);
    out_.close();
    partial_->commit();
    partial_.reset();
    reportProgress();
    return true;
  }

  void abandonEntry() override {
    pending_.clear();
    partial_.reset();
  }

  bool writeFailed = false;
  bool createFailed = false;
  bool interrupted = false;

 private:
  bool stopWanted() {
    if (platform::interruptRequested()) interrupted = true;
    return interrupted;
  }

  bool flush() {
    bool ok = pending_.empty() || out_.write(pending_.data(), static_cast<uint32_t>(pending_.size()));
    pending_.clear();
    if (!ok) writeFailed = true;
    return ok;
  }

  void reportProgress() {
    package_.host().setProgress(index_ + 1, package_.entryCount, names_[index_].c_str());
  }

  Package& package_;
  const std::vector<std::string>& names_;
  platform::File out_;
  // Removes out_ unless the entry ends whole; declared after it, so it goes first.
  std::optional<PartialFileGuard> partial_;
  std::vector<uint8_t> pending_;
  int32_t index_ = 0;
};

void showFailure(Package& package, int message) {
  package.failureMessage = message;
  char text[kStatusTextCapacity + 16];
  platform::loadString(message, text, sizeof text);
  if (message == IDS_CREATE_FAILED) appendText(text, sizeof text, package.currentPath);
  package.host().setStatusText(text);
}
}  // namespace

ExtractResult extractEntries(Package& package, const std::vector<std::string>& names, int threads) {
  package.failureMessage = 0;
  FileSink sink(package, names);
  int32_t damaged = -1;
  switch (inflateEntries(package, threads, InflateVerdict::Fastest, sink, &damaged)) {
    case PipelineResult::Completed:
      return ExtractResult::Completed;
    case PipelineResult::Damaged:
      if (damaged >= 0) copyText(package.currentPath, sizeof package.currentPath, names[damaged].c_str());
      showFailure(package, IDS_CORRUPTED);
      return ExtractResult::Failed;
    case PipelineResult::Stopped:
      break;
  }
  if (sink.writeFailed || sink.createFailed) {
    showFailure(package, sink.writeFailed ? IDS_WRITE_FAILED : IDS_CREATE_FAILED);
    return ExtractResult::Failed;
  }
  return ExtractResult::Cancelled;
}

}  // namespace morla::pack
