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

namespace morla::pack {

// Receives the inflated pieces. Its calls come one at a time, in entry order,
// but not always on the thread that started the run.
class PieceSink {
 public:
  enum class Begin { Write, Skip, Stop };

  virtual ~PieceSink() = default;
  // Before the entry's pieces (an entry may have none). Skip passes it over:
  // its chunks are then neither checked nor handed on.
  virtual Begin beginEntry(int32_t index) = 0;
  // The next piece of the entry begun last; false stops the run, and
  // abandonEntry follows.
  virtual bool piece(const uint8_t* data, uint32_t size) = 0;
  // Every piece of the entry was handed on; false stops the run (the sink
  // has dropped the entry itself).
  virtual bool endEntry() = 0;
  // The run stops inside an entry that beginEntry took: drop what was made
  // of it.
  virtual void abandonEntry() = 0;
};

enum class PipelineResult {
  Completed,
  Damaged,  // a chunk broke a check or the package could not be read
  Stopped,  // the sink asked to stop
};

// Runs through every entry of an opened package with up to `threads`
// threads. On Damaged, `damagedEntry` (when given) is the entry whose data
// failed, or -1 when the chunk area could not be reached at all.
// `verdict` chooses the inflater: the installer's own for verify, the fastest
// for extraction.
PipelineResult inflateEntries(Package& package, int threads, InflateVerdict verdict, PieceSink& sink,
                              int32_t* damagedEntry = nullptr);

}  // namespace morla::pack
