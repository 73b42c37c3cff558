// Four windows take turns, each a stage further every round: while one is
// read, the one before it is inflated, the one before that is handed to the
// sink in order (the entries begun, its pieces planned as runs) and the
// oldest one's runs are written, all as tasks of one parallel round. So the
// file system's work of different entries runs on every thread too; only the
// beginning of entries, where the overwrite policy and the questions live,
// stays in order on one thread.
#include "pack/chunk_pipeline.h"

#include <memory>
#include <vector>

#include "pack/chunk_inflater.h"
#include "package/chunk_reader.h"
#include "package/sequential_reader.h"

namespace morla::pack {

namespace {
constexpr int kWindowChunks = 64;
constexpr int kWindows = 4;
constexpr uint32_t kReadBlock = 1u << 20;

struct Window {
  int count = 0;
  std::vector<uint8_t> input = std::vector<uint8_t>(size_t{kWindowChunks} * kChunkInputCapacity);
  std::vector<uint8_t> output = std::vector<uint8_t>(size_t{kWindowChunks} * kChunkCapacity);
  int32_t entry[kWindowChunks];
  uint32_t inputLength[kWindowChunks];
  uint32_t outputLength[kWindowChunks];
  // The chunk broke a check; `unreadable` too when the package could not be
  // read on, which no skipping of an entry gets past.
  bool damaged[kWindowChunks];
  bool unreadable[kWindowChunks];

  uint8_t* inputOf(int i) { return input.data() + size_t(i) * kChunkInputCapacity; }
  uint8_t* outputOf(int i) { return output.data() + size_t(i) * kChunkCapacity; }
};

// Consecutive pieces of one entry in one window, written by one task; an
// entry's runs are written in order, each in a later round than the one before.
struct Run {
  int32_t entry;
  Window* window;  // null for a run without pieces
  int first;
  int count;
  bool ends;  // the entry's last: endEntry follows
};

// Where an entry stands. The thread that begins entries moves it up to
// Ending; the task that writes its last run makes it Ended.
enum class EntryState : uint8_t { Waiting, Writing, Ending, Ended, Skipped };

constexpr int32_t kNoStop = INT32_MAX;

class Pipeline {
 public:
  Pipeline(Package& package, int threads, InflateVerdict verdict, PieceSink& sink)
      : package_(package),
        sink_(sink),
        threads_(threads < 1 ? 1 : threads),
        inflaters_(threads_ < kWindowChunks + 2 ? threads_ : kWindowChunks + 2, verdict),
        reader_(package.packageFile, kReadBlock),
        state_(static_cast<size_t>(package.entryCount), EntryState::Waiting),
        failed_(static_cast<size_t>(package.entryCount), 0) {}

  PipelineResult run(int32_t* stoppedAt) {
    if (package_.entryCount > 0) {
      if (!package_.seekToChunks()) {
        if (stoppedAt != nullptr) *stoppedAt = -1;
        return PipelineResult::Damaged;
      }
      chunks_ = ChunkReader(package_.entries[0].storedSize);
    } else {
      sequencedAll_ = true;
    }
    for (;;) {
      bool stopping = stopEntry_ != kNoStop;
      round_.runs.swap(planned_);
      planned_.clear();
      // Held at an entry that waits for the earlier ones: begun again only
      // once nothing of theirs is left to write.
      round_.settled = held_ && round_.runs.empty();
      round_.handing = !stopping && !sequencedAll_ && (!held_ || round_.settled) &&
                       (handed_ < inflated_ || (readDone_ && handed_ == read_));
      round_.reading = !stopping && !readDone_ && read_ - freed_ < kWindows ? &windowAt(read_) : nullptr;
      round_.inflating = !stopping && inflated_ < read_ ? &windowAt(inflated_) : nullptr;
      int tasks = (round_.handing ? 1 : 0) + static_cast<int>(round_.runs.size()) + (round_.reading ? 1 : 0) +
                  (round_.inflating ? round_.inflating->count : 0);
      if (tasks == 0) break;
      int32_t handedBefore = handed_;
      platform::runParallel(threads_, tasks, runTask, this);

      if (round_.reading != nullptr && round_.reading->count > 0) ++read_;
      if (round_.inflating != nullptr) ++inflated_;
      // Every window handed on before this round has had its runs written.
      freed_ = handedBefore;
      for (const Run& r : round_.runs) {
        if (failed_[r.entry] && r.entry <= stopEntry_) {
          stopEntry_ = r.entry;
          result_ = PipelineResult::Stopped;
        }
      }
      if (stopEntry_ != kNoStop) {
        // Only what comes before the stop is still written.
        std::vector<Run> kept;
        for (const Run& r : planned_) {
          if (r.entry < stopEntry_) kept.push_back(r);
        }
        planned_.swap(kept);
      }
      reportDone();
      if (sequencedAll_ && planned_.empty() && stopEntry_ == kNoStop) break;
    }
    if (stopEntry_ == kNoStop) return PipelineResult::Completed;
    for (int32_t e = stopEntry_; e <= begun_ && e < package_.entryCount; ++e) {
      if (state_[e] != EntryState::Waiting && state_[e] != EntryState::Skipped) sink_.abandonEntry(e);
    }
    if (stoppedAt != nullptr) *stoppedAt = stopEntry_;
    return result_;
  }

 private:
  struct Round {
    bool handing = false;
    bool settled = false;
    std::vector<Run> runs;
    Window* reading = nullptr;
    Window* inflating = nullptr;
  };

  Window& windowAt(int32_t n) { return windows_[n % kWindows]; }

  // The order of the tasks is the order they start in: the one-thread work
  // first, so that it never waits for a thread behind the short ones.
  static void runTask(int index, void* context) {
    Pipeline& p = *static_cast<Pipeline*>(context);
    Round& round = p.round_;
    if (round.handing && index-- == 0) {
      p.hand(round.settled);
      return;
    }
    if (index < static_cast<int>(round.runs.size())) {
      p.write(round.runs[index]);
      return;
    }
    index -= static_cast<int>(round.runs.size());
    if (round.reading != nullptr && index-- == 0) {
      p.fill(*round.reading);
      return;
    }
    Window& w = *round.inflating;
    if (!w.damaged[index] &&
        !p.inflaters_.inflate(w.inputOf(index), w.inputLength[index], w.outputOf(index), &w.outputLength[index])) {
      w.damaged[index] = true;
    }
  }

  // Reads the next chunks, in package order, into `w`. A chunk that breaks a
  // check takes a slot of its own, so that it is met in order, and the
  // reading goes on at the next entry, which a skipping sink may still want.
  void fill(Window& w) {
    auto read = [this](void* destination, uint32_t size) { return reader_.read(destination, size); };
    w.count = 0;
    while (w.count < kWindowChunks && !readDone_) {
      if (chunks_.atEnd()) {
        if (++readEntry_ >= package_.entryCount) {
          readDone_ = true;
          break;
        }
        chunks_ = ChunkReader(package_.entries[readEntry_].storedSize);
        continue;
      }
      int i = w.count++;
      w.entry[i] = readEntry_;
      w.inputLength[i] = 0;
      ChunkFailure failure = chunks_.next(read, w.inputOf(i), w.inputLength[i]);
      w.damaged[i] = failure != ChunkFailure::None;
      w.unreadable[i] = failure == ChunkFailure::Unreadable;
      if (w.damaged[i] && !w.unreadable[i] && !reader_.skip(chunks_.remaining())) w.unreadable[i] = true;
      if (w.unreadable[i]) readDone_ = true;
      if (w.damaged[i]) chunks_ = ChunkReader();
    }
  }

  void stopAt(int32_t entry, PipelineResult result) {
    if (entry < stopEntry_) {
      stopEntry_ = entry;
      result_ = result;
    }
  }

  // The entry's end is written with its last pieces, or after them when
  // those are on their way already.
  void planEnd(int32_t entry) {
    state_[entry] = EntryState::Ending;
    if (!planned_.empty() && planned_.back().entry == entry) {
      planned_.back().ends = true;
    } else {
      planned_.push_back(Run{entry, nullptr, 0, 0, true});
    }
  }

  // Ends the entry begun last and begins the next ones up to `target`
  // (entries without chunks come and go here); false when the run holds at
  // an entry that waits, or stops.
  bool advanceTo(int32_t target, bool& settled) {
    while (begun_ < target) {
      if (begun_ >= 0 && state_[begun_] == EntryState::Writing) planEnd(begun_);
      int32_t next = begun_ + 1;
      if (next >= package_.entryCount) {
        begun_ = next;
        break;
      }
      PieceSink::Begin begin = sink_.beginEntry(next, settled);
      settled = false;
      held_ = begin == PieceSink::Begin::Wait;
      switch (begin) {
        case PieceSink::Begin::Wait:
          return false;
        case PieceSink::Begin::Stop:
          stopAt(next, PipelineResult::Stopped);
          return false;
        case PieceSink::Begin::SkipAndStop:
          state_[next] = EntryState::Skipped;
          begun_ = next;
          stopAt(next + 1, PipelineResult::Stopped);
          return false;
        case PieceSink::Begin::Skip:
          state_[next] = EntryState::Skipped;
          break;
        case PieceSink::Begin::Write:
          state_[next] = EntryState::Writing;
          break;
      }
      begun_ = next;
    }
    return true;
  }

  // Hands on the oldest inflated window from where it was left, planning its
  // pieces as runs for the next round; after the last window, the entries
  // that follow it.
  void hand(bool settled) {
    if (handed_ == inflated_) {
      if (advanceTo(package_.entryCount, settled)) sequencedAll_ = true;
      return;
    }
    Window& w = windowAt(handed_);
    for (; handChunk_ < w.count; ++handChunk_) {
      int i = handChunk_;
      int32_t entry = w.entry[i];
      if (!advanceTo(entry, settled)) return;
      bool writing = state_[entry] == EntryState::Writing;
      if (w.unreadable[i] || (writing && w.damaged[i])) {
        stopAt(entry, PipelineResult::Damaged);
        return;
      }
      if (!writing) continue;
      Run* last = planned_.empty() ? nullptr : &planned_.back();
      if (last != nullptr && last->window == &w && last->entry == entry && last->first + last->count == i) {
        ++last->count;
      } else {
        planned_.push_back(Run{entry, &w, i, 1, false});
      }
    }
    handChunk_ = 0;
    ++handed_;
  }

  void write(const Run& run) {
    bool ok = true;
    if (run.count > 0) {
      platform::ByteRange parts[kWindowChunks];
      for (int k = 0; k < run.count; ++k) {
        parts[k] = {run.window->outputOf(run.first + k), run.window->outputLength[run.first + k]};
      }
      ok = sink_.pieces(run.entry, parts, run.count);
    }
    if (ok && run.ends) ok = sink_.endEntry(run.entry);
    if (!ok) {
      failed_[run.entry] = 1;
    } else if (run.ends) {
      state_[run.entry] = EntryState::Ended;
    }
  }

  void reportDone() {
    while (done_ + 1 <= begun_ && done_ + 1 < stopEntry_ && done_ + 1 < package_.entryCount &&
           (state_[done_ + 1] == EntryState::Ended || state_[done_ + 1] == EntryState::Skipped)) {
      sink_.entryDone(++done_);
    }
  }

  Package& package_;
  PieceSink& sink_;
  int threads_;
  ChunkInflater inflaters_;
  Window windows_[kWindows];
  Round round_;
  // Windows by their number in the package: read, inflated, handed on,
  // written and free again.
  int32_t read_ = 0;
  int32_t inflated_ = 0;
  int32_t handed_ = 0;
  int32_t freed_ = 0;
  // The chunk area, read through one large block.
  SequentialReader reader_;
  // The reader's place.
  int32_t readEntry_ = 0;
  ChunkReader chunks_;
  bool readDone_ = false;
  // The place in the window being handed on, and the entry begun last.
  int handChunk_ = 0;
  int32_t begun_ = -1;
  bool held_ = false;
  bool sequencedAll_ = false;
  std::vector<Run> planned_;  // written next round
  std::vector<EntryState> state_;
  std::vector<uint8_t> failed_;  // set by the writing tasks, apart from state_
  int32_t done_ = -1;
  int32_t stopEntry_ = kNoStop;
  PipelineResult result_ = PipelineResult::Completed;
};
}  // namespace

PipelineResult inflateEntries(Package& package, int threads, InflateVerdict verdict, PieceSink& sink,
                              int32_t* stoppedAt) {
  auto pipeline = std::make_unique<Pipeline>(package, threads, verdict, sink);
  return pipeline->run(stoppedAt);
}

}  // namespace morla::pack
