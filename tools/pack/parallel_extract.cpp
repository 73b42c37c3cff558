// Package::extractEntry's steps, cut at the pieces: the output file is
// opened under the overwrite policy when the entry begins, the pieces are
// written as they come, and a file that is not done when the run stops is
// removed.
#include "pack/parallel_extract.h"

#include <atomic>
#include <memory>
#include <vector>

#include "pack/chunk_pipeline.h"
#include "platform/tool_platform.h"
#include "string_ids.h"
#include "text/text.h"

namespace morla::pack {

namespace {
// An entry's file from its beginning until it is done: written by one
// thread at a time, and removed unless the run gets past it.
struct Output {
  platform::File file;
  std::string path;  // as opened, for the removal
  PartialFileGuard partial{file, path.c_str()};

  explicit Output(const char* opened) : path(opened) {}
};

class FileSink : public PieceSink {
 public:
  FileSink(Package& package, const std::vector<std::string>& names)
      : package_(package),
        names_(names),
        outputs_(static_cast<size_t>(package.entryCount)),
        writeFailed_(static_cast<size_t>(package.entryCount), 0) {}

  Begin beginEntry(int32_t index, bool settled) override {
    if (stopWanted()) return Begin::Stop;
    const PackageEntry& entry = package_.entries[index];
    copyText(package_.currentPath, sizeof package_.currentPath, names_[index].c_str());
    platform::File out;
    if (settled) {
      out = package_.createOutputFile(package_.currentPath, entry.attributes);
    } else {
      // Anything beyond a plain new file (a folder to make, a name that is
      // taken, a question) waits for every earlier entry to end, so that it
      // meets the target as the engine would, and a failure before it leaves
      // nothing of it.
      if (namesFolder(package_.currentPath)) return Begin::Wait;
      platform::CreateResult result;
      out = package_.createNewOutputFile(package_.currentPath, entry.attributes, &result);
      // Passing over changes nothing, so it need not wait.
      if (result == platform::CreateResult::Exists && package_.overwriteMode == OverwriteMode::SkipAll) {
        return Begin::Skip;
      }
      if (result != platform::CreateResult::Created) return Begin::Wait;
    }
    if (!out.isOpen()) {
      // A file that should exist and does not ends the run, as in the engine.
      if (package_.outputFailed) {
        createFailed_ = index;
        return Begin::Stop;
      }
      // A cancelled question ends the run once this entry is passed over.
      return package_.cancelRequested != 0 ? Begin::SkipAndStop : Begin::Skip;
    }
    auto output = std::make_unique<Output>(package_.outputPath);
    output->file = std::move(out);
    outputs_[index] = std::move(output);
    char status[kStatusTextCapacity + 16];
    platform::loadString(IDS_INFLATING, status, sizeof status);
    appendText(status, sizeof status, package_.currentPath);
    package_.host().setStatusText(status);
    return Begin::Write;
  }

  bool pieces(int32_t index, const platform::ByteRange* parts, int count) override {
    if (stopWanted()) return false;
    if (!platform::writeParts(outputs_[index]->file, parts, count)) {
      writeFailed_[index] = 1;
      return false;
    }
    return true;
  }

  bool endEntry(int32_t index) override {
    const PackageEntry& entry = package_.entries[index];
    Output& output = *outputs_[index];
    output.file.setTimes(entry.lastWriteDate, entry.lastWriteTime, entry.creationDate, entry.creationTime);
    output.file.close();
    return true;
  }

  void entryDone(int32_t index) override {
    if (outputs_[index] != nullptr) {
      outputs_[index]->partial.commit();
      outputs_[index].reset();
    }
    package_.host().setProgress(index + 1, package_.entryCount, names_[index].c_str());
  }

  void abandonEntry(int32_t index) override {
    // The first one is the file that the run was in the middle of.
    if (!removedAny_) copyText(package_.outputPath, sizeof package_.outputPath, outputs_[index]->path.c_str());
    removedAny_ = true;
    outputs_[index].reset();
  }

  bool writeFailed(int32_t index) const { return writeFailed_[index] != 0; }
  int32_t createFailed() const { return createFailed_; }
  bool removedAny() const { return removedAny_; }

 private:
  bool stopWanted() {
    if (platform::interruptRequested()) interrupted_ = true;
    return interrupted_;
  }

  Package& package_;
  const std::vector<std::string>& names_;
  std::vector<std::unique_ptr<Output>> outputs_;
  std::vector<uint8_t> writeFailed_;  // by entry: each written by its own task
  std::atomic<bool> interrupted_{false};
  int32_t createFailed_ = -1;
  bool removedAny_ = false;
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
  int32_t stoppedAt = -1;
  PipelineResult result = inflateEntries(package, threads, InflateVerdict::Fastest, sink, &stoppedAt);
  if (result == PipelineResult::Completed) return ExtractResult::Completed;
  // The first entry that is not done is where the engine would have stopped.
  bool atEntry = stoppedAt >= 0 && stoppedAt < package.entryCount;
  int message = result == PipelineResult::Damaged ? IDS_CORRUPTED : 0;
  if (atEntry && sink.writeFailed(stoppedAt)) message = IDS_WRITE_FAILED;
  if (atEntry && sink.createFailed() == stoppedAt) message = IDS_CREATE_FAILED;
  if (message != 0) {
    if (atEntry) copyText(package.currentPath, sizeof package.currentPath, names[stoppedAt].c_str());
    showFailure(package, message);
    return ExtractResult::Failed;
  }
  if (!sink.removedAny()) package.outputPath[0] = '\0';
  return ExtractResult::Cancelled;
}

}  // namespace morla::pack
