// Three windows take turns: while one is handed to the sink, the next is
// inflated and the one after it is read, all as tasks of one parallel round,
// so the writer, the reader and the inflaters keep every thread busy.
#include "pack/chunk_pipeline.h"

#include <memory>
#include <vector>

#include "pack/chunk_inflater.h"
#include "package/chunk_reader.h"
#include "package/sequential_reader.h"
#include "platform/tool_platform.h"

namespace morla::pack {

namespace {
constexpr int kWindowChunks = 64;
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

class Pipeline {
 public:
  Pipeline(Package& package, int threads, InflateVerdict verdict, PieceSink& sink)
      : package_(package),
        sink_(sink),
        threads_(threads < 1 ? 1 : threads),
        inflaters_(threads_ < kWindowChunks + 2 ? threads_ : kWindowChunks + 2, verdict),
        reader_(package.packageFile, kReadBlock) {}

  PipelineResult run(int32_t* damagedEntry) {
    if (package_.entryCount > 0) {
      if (!package_.seekToChunks()) {
        if (damagedEntry != nullptr) *damagedEntry = -1;
        return PipelineResult::Damaged;
      }
      chunks_ = ChunkReader(package_.entries[0].storedSize);
    }

    Window* reading = &windows_[0];
    Window* inflating = &windows_[1];
    Window* writing = &windows_[2];
    inflating->count = 0;
    writing->count = 0;
    fill(*reading);
    for (;;) {
      // The window read last round is inflated now, the one inflated last
      // round is handed on, and the free one is read.
      Window* next = writing;
      writing = inflating;
      inflating = reading;
      reading = next;
      reading->count = 0;
      if (inflating->count == 0 && writing->count == 0) break;
      round_.pipeline = this;
      round_.writing = writing;
      round_.reading = readDone_ ? nullptr : reading;
      round_.inflating = inflating;
      round_.firstChunk = 2;
      platform::runParallel(threads_, round_.firstChunk + inflating->count, runTask, &round_);
      if (result_ != PipelineResult::Completed) break;
    }
    if (result_ == PipelineResult::Completed) finishEntries();
    if (result_ == PipelineResult::Damaged && damagedEntry != nullptr) *damagedEntry = damagedEntry_;
    return result_;
  }

 private:
  struct Round {
    Pipeline* pipeline;
    Window* writing;
    Window* reading;
    Window* inflating;
    int firstChunk;
  };

  static void runTask(int index, void* context) {
    auto* round = static_cast<Round*>(context);
    Pipeline& p = *round->pipeline;
    if (index == 0) {
      p.hand(*round->writing);
    } else if (index == 1) {
      if (round->reading != nullptr) p.fill(*round->reading);
    } else {
      int i = index - round->firstChunk;
      Window& w = *round->inflating;
      if (!w.damaged[i] && !p.inflaters_.inflate(w.inputOf(i), w.inputLength[i], w.outputOf(i),
                                                        &w.outputLength[i])) {
        w.damaged[i] = true;
      }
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

  void stop(PipelineResult result) {
    if (writingEntry_) sink_.abandonEntry();
    writingEntry_ = false;
    result_ = result;
  }

  // Ends the entry begun last and begins the next one.
  bool advance() {
    if (writingEntry_) {
      writingEntry_ = false;
      if (!sink_.endEntry()) {
        result_ = PipelineResult::Stopped;
        return false;
      }
    }
    PieceSink::Begin begin = sink_.beginEntry(++begun_);
    if (begin == PieceSink::Begin::Stop) {
      result_ = PipelineResult::Stopped;
      return false;
    }
    writingEntry_ = begin == PieceSink::Begin::Write;
    return true;
  }

  // Brings the sink to `entry`; entries without chunks come and go here.
  bool advanceTo(int32_t entry) {
    while (begun_ < entry) {
      if (!advance()) return false;
    }
    return true;
  }

  void finishEntries() {
    if (!advanceTo(package_.entryCount - 1) || !writingEntry_) return;
    writingEntry_ = false;
    if (!sink_.endEntry()) result_ = PipelineResult::Stopped;
  }

  // Hands the window's pieces to the sink in order.
  void hand(Window& w) {
    for (int i = 0; i < w.count && result_ == PipelineResult::Completed; ++i) {
      int32_t entry = w.entry[i];
      if (!advanceTo(entry)) return;
      if (w.unreadable[i] || (writingEntry_ && w.damaged[i])) {
        damagedEntry_ = entry;
        stop(PipelineResult::Damaged);
        return;
      }
      if (writingEntry_ && !sink_.piece(w.outputOf(i), w.outputLength[i])) stop(PipelineResult::Stopped);
    }
  }

  Package& package_;
  PieceSink& sink_;
  int threads_;
  ChunkInflater inflaters_;
  Window windows_[3];
  Round round_{};
  // The chunk area, read through one large block.
  SequentialReader reader_;
  // The reader's place.
  int32_t readEntry_ = 0;
  ChunkReader chunks_;
  bool readDone_ = false;
  // The sink's place.
  int32_t begun_ = -1;
  bool writingEntry_ = false;
  int32_t damagedEntry_ = -1;
  PipelineResult result_ = PipelineResult::Completed;
};
}  // namespace

PipelineResult inflateEntries(Package& package, int threads, InflateVerdict verdict, PieceSink& sink,
                              int32_t* damagedEntry) {
  auto pipeline = std::make_unique<Pipeline>(package, threads, verdict, sink);
  return pipeline->run(damagedEntry);
}

}  // namespace morla::pack
