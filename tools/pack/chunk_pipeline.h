// Inflates a package's chunks on several threads and hands the pieces on in
// package order. Every chunk is a zlib stream of its own, so a bounded window
// of them is read ahead, inflated on all threads and handed on while the next
// window is read and inflated; memory stays the same whatever the package's
// size. The checks are the stub's: the chunks are taken with the engine's
// ChunkReader and inflated by ChunkInflater within the same bounds.
#pragma once

#include <cstdint>

#include "pack/chunk_inflater.h"
#include "package/package.h"
#include "platform/tool_platform.h"

namespace morla::pack {

// Receives the inflated pieces. Entries are begun one at a time, in entry
// order; the pieces of different entries may then be handed on at the same
// time, on several threads, those of one entry in order and one call at a
// time. What the run decides afterwards (done, abandoned) comes in order, one
// call at a time.
class PieceSink {
 public:
  enum class Begin {
    Write,
    // Passed over: its chunks are then neither checked nor handed on.
    Skip,
    // Not yet: asked again once every earlier entry has ended.
    Wait,
    // The run stops before this entry.
    Stop,
    // Passed over, and the run stops after it.
    SkipAndStop,
  };

  virtual ~PieceSink() = default;
  // Before the entry's pieces (an entry may have none). `settled`: every
  // earlier entry has ended, so Wait is no answer.
  virtual Begin beginEntry(int32_t index, bool settled) = 0;
  // The next pieces of an entry begun with Write; false when the entry
  // failed, which stops the run.
  virtual bool pieces(int32_t index, const platform::ByteRange* parts, int count) = 0;
  // Every piece of the entry was handed on; false when it failed.
  virtual bool endEntry(int32_t index) = 0;
  // The entry and every one before it have ended or were passed over.
  virtual void entryDone(int32_t index) = 0;
  // The run stopped before this entry, begun with Write, was done (it may
  // have ended): drop what was made of it.
  virtual void abandonEntry(int32_t index) = 0;
};

enum class PipelineResult {
  Completed,
  Damaged,  // a chunk broke a check or the package could not be read
  Stopped,  // the sink asked to stop, or an entry failed
};

// Runs through every entry of an opened package with up to `threads`
// threads. Unless Completed, `stoppedAt` (when given) is the first entry
// that is not done: the one whose data failed for Damaged, or -1 when the
// chunk area could not be reached at all. `verdict` chooses the inflater:
// the installer's own for verify, the fastest for extraction.
PipelineResult inflateEntries(Package& package, int threads, InflateVerdict verdict, PieceSink& sink,
                              int32_t* stoppedAt = nullptr);

}  // namespace morla::pack
