// The extraction run in two stages: one thread reads and inflates every
// entry's chunks in order, the worker creates each file and writes them; any
// chunk of a written file that does not fit its bounds stops the run as a
// failure.
#include <zlib.h>

#include <cstring>

#include "package/chunk_reader.h"
#include "package/package.h"
#include "string_ids.h"
#include "text/text.h"

namespace morla {

bool Package::inflateChunk(uint32_t inputLength, uint8_t* output, uint32_t* outputLength) {
  // One inflate state for the whole run: uncompress would build and free one
  // per chunk, which dominates the time for small chunks.
  if (inflater == nullptr) {
    inflater = new z_stream{};
    if (inflateInit(inflater) != Z_OK) {
      delete inflater;
      inflater = nullptr;
      return false;
    }
  } else if (inflateReset(inflater) != Z_OK) {
    return false;
  }
  return inflateWholeChunk(inflater, inputPart(), inputLength, output, chunkCapacity, outputLength);
}

bool inflateWholeChunk(z_stream_s* inflater, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                       uint32_t capacity, uint32_t* outputLength) {
  inflater->next_in = const_cast<uint8_t*>(input);
  inflater->avail_in = inputLength;
  inflater->next_out = output;
  inflater->avail_out = capacity;
  int status = inflate(inflater, Z_FINISH);
  if (status != Z_STREAM_END || inflater->avail_in != 0) return false;
  *outputLength = capacity - inflater->avail_out;
  return true;
}

bool Package::waitUntilNoFileOpen(uint32_t timeoutMilliseconds) {
  for (uint32_t waited = 0; fileOpen.load() != 0; waited += 5) {
    if (waited >= timeoutMilliseconds) return false;
    platform::sleepMilliseconds(5);
  }
  return true;
}

// Marks an output file as open for the entry's whole life; set before the
// abandon flag is looked at, so a closing thread either sees the file open or
// the worker sees the flag.
class OpenFileMark {
 public:
  explicit OpenFileMark(std::atomic<int>& mark) : mark_(mark) { mark_.store(1); }
  ~OpenFileMark() { mark_.store(0); }
  OpenFileMark(const OpenFileMark&) = delete;
  OpenFileMark& operator=(const OpenFileMark&) = delete;

 private:
  std::atomic<int>& mark_;
};

ExtractResult Package::extractEntry(const PackageEntry& entry) {
  OpenFileMark mark(fileOpen);
  if (abandonRequested.load() != 0) return ExtractResult::Cancelled;
  // Folders along the name are split only after this, so a double-byte
  // character whose second byte is a backslash stays one character.
  platform::File out;
  outputFailed = !convertStored(entry.name, currentPath, sizeof currentPath);
  if (outputFailed) {
    showableName(entry.name, currentPath, sizeof currentPath);
  } else {
    out = createOutputFile(currentPath, entry.attributes);
  }
  if (!out.isOpen()) {
    // A file that should exist and does not is lost data, never success.
    if (outputFailed) {
      failureMessage = IDS_CREATE_FAILED;
      return ExtractResult::Failed;
    }
    // Passed over: its chunks go by unwritten, and only a package that cannot
    // be read further stops the run.
    for (uint8_t flags = 0; (flags & kChunkLast) == 0;) {
      flags = takeChunk().flags;
      releaseChunk();
      if ((flags & kChunkLost) != 0) {
        failureMessage = IDS_CORRUPTED;
        return ExtractResult::Failed;
      }
    }
    if (cancelRequested == 0) host().log(namesFolder(currentPath) ? "Folder: " : "Passed over, it exists: ", currentPath);
    return ExtractResult::Completed;
  }
  // Declared after the mark, so the file is gone before the mark clears.
  PartialFileGuard partial(out, outputPath);

  char status[kStatusTextCapacity + 16];
  platform::loadString(IDS_INFLATING, status, sizeof status);
  appendText(status, sizeof status, currentPath);
  host().setStatusText(status);

  // The inflated chunks gather in the write buffer, which goes out whenever
  // the next one does not fit, and at the end.
  uint32_t buffered = 0;
  for (uint8_t flags = 0; (flags & kChunkLast) == 0;) {
    if (abandonRequested.load() != 0) return ExtractResult::Cancelled;
    InflatedChunk& chunk = takeChunk();
    flags = chunk.flags;
    if ((flags & (kChunkDamaged | kChunkLost)) != 0) {
      releaseChunk();
      failureMessage = IDS_CORRUPTED;
      return ExtractResult::Failed;
    }
    if (buffered + chunk.length > kWriteBufferSize) {
      if (!out.write(writeBuffer, buffered)) {
        releaseChunk();
        failureMessage = IDS_WRITE_FAILED;
        return ExtractResult::Failed;
      }
      buffered = 0;
    }
    std::memcpy(writeBuffer + buffered, chunk.data, chunk.length);
    buffered += chunk.length;
    releaseChunk();
  }
  if (buffered > 0 && !out.write(writeBuffer, buffered)) {
    failureMessage = IDS_WRITE_FAILED;
    return ExtractResult::Failed;
  }
  out.setTimes(entry.lastWriteDate, entry.lastWriteTime, entry.creationDate, entry.creationTime);
  partial.commit();
  host().log("File: ", outputPath);
  return ExtractResult::Completed;
}

void Package::inflateNext(InflatedChunk& chunk) {
  chunk.length = 0;
  chunk.flags = kChunkLast;
  if (inflateRemaining > 0) {
    ChunkReader chunks(inflateRemaining);
    uint32_t length = 0;
    auto read = [this](void* destination, uint32_t size) { return sequential.read(destination, size); };
    ChunkFailure failure = chunks.next(read, inputPart(), length);
    bool inflatedWell = failure == ChunkFailure::None && inflateChunk(length, chunk.data, &chunk.length);
    inflateRemaining = chunks.remaining();
    if (!inflatedWell) {
      // The rest of the entry is passed over by its stored size, so that the
      // next one starts where it should: a file that is not written needs
      // none of it.
      chunk.length = 0;
      chunk.flags |= failure == ChunkFailure::Unreadable || !sequential.skip(inflateRemaining) ? kChunkLost
                                                                                                : kChunkDamaged;
      inflateRemaining = 0;
    } else if (inflateRemaining > 0) {
      chunk.flags = 0;
    }
  }
  if ((chunk.flags & kChunkLast) != 0) beginInflating(inflateNextEntry + 1);
}

void Package::beginInflating(uint32_t entry) {
  inflateNextEntry = entry;
  inflateRemaining = entry < static_cast<uint32_t>(entryCount) ? entries[entry].storedSize : 0;
}

platform::ThreadResult MORLA_THREAD_CALL Package::inflateStage(void* argument) {
  Package& p = *static_cast<Package*>(argument);
  for (uint32_t made = 0; p.inflateNextEntry < static_cast<uint32_t>(p.entryCount); ++made) {
    p.waitForRoom(made);
    if (p.inflateStopRequested.load(std::memory_order_relaxed) != 0) break;
    p.inflateNext(p.inflated[made % kInflatedChunks]);
    p.chunksMade.store(made + 1);
    // A waiting writer wakes for half a ring, or for the run's last chunk.
    if (made + 1 - p.chunksTaken.load() >= kInflatedChunks / 2 ||
        p.inflateNextEntry >= static_cast<uint32_t>(p.entryCount)) {
      p.filledChunks.wake(p.writerWaiting);
    }
  }
  return {};
}

void Package::waitForRoom(uint32_t made) {
  if (made - chunksTaken.load() < kInflatedChunks) return;
  inflaterWaiting.store(1);
  // Looked at again once the flag is up: the writer may have made room or
  // asked for the end just before it looked at the flag.
  freeChunks.waitRaised(inflaterWaiting,
                        made - chunksTaken.load() < kInflatedChunks || inflateStopRequested.load() != 0);
}

bool Package::startInflateStage() {
  beginInflating(0);
  // The thread starts after these, which is all the order they need.
  chunksMade.store(0, std::memory_order_relaxed);
  chunksTaken.store(0, std::memory_order_relaxed);
  writerWaiting.store(0, std::memory_order_relaxed);
  inflaterWaiting.store(0, std::memory_order_relaxed);
  inflateStopRequested.store(0, std::memory_order_relaxed);
  return freeChunks.open(0) && filledChunks.open(0) && inflateThread.start(inflateStage, this);
}

void Package::stopInflateStage() {
  if (!inflateThread.running()) return;
  inflateStopRequested.store(1);
  freeChunks.wake(inflaterWaiting);
  inflateThread.join();
}

Package::InflatedChunk& Package::takeChunk() {
  // Without a second thread the writer inflates each chunk itself.
  if (!inflateThread.running()) {
    inflateNext(inflated[0]);
    return inflated[0];
  }
  uint32_t taken = chunksTaken.load();
  if (chunksMade.load() == taken) {
    writerWaiting.store(1);
    filledChunks.waitRaised(writerWaiting, chunksMade.load() != taken);
  }
  return inflated[taken % kInflatedChunks];
}

void Package::releaseChunk() {
  if (!inflateThread.running()) return;
  uint32_t taken = chunksTaken.load() + 1;
  chunksTaken.store(taken);
  if (chunksMade.load() - taken <= kInflatedChunks / 2) freeChunks.wake(inflaterWaiting);
}

void Package::showFailure(int message) {
  failureMessage = message;
  char text[kStatusTextCapacity + 16];
  int length = copyText(text, sizeof text, "Error: ");
  platform::loadString(message, text + length, sizeof text - length);
  // The log takes the whole path, which the status line may cut.
  host().log(text, message == IDS_CREATE_FAILED ? currentPath : "");
  // Which file could not be created is the first thing the user needs.
  if (message == IDS_CREATE_FAILED) appendText(text, sizeof text, currentPath);
  host().setStatusText(text + length);
}

void showableName(const char* stored, char* out, int capacity) {
  // Bytes that are not text in the package's code page: each non-ASCII one
  // is shown as '?', which no file name holds.
  int n = 0;
  for (; stored[n] != '\0' && n + 1 < capacity; ++n) {
    out[n] = static_cast<unsigned char>(stored[n]) < 0x80 ? stored[n] : '?';
  }
  out[n] = '\0';
}

bool Package::seekToChunks() {
  return seekFromPackageEnd(uint64_t{directorySize} + totalStoredSize + static_cast<uint32_t>(trailerSize));
}

ExtractResult Package::extractAll() {
  failureMessage = 0;
  if (entryCount > 0 && !seekToChunks()) {
    showFailure(IDS_CORRUPTED);
    return ExtractResult::Failed;
  }
  // Inflating runs ahead on a thread of its own, which ends with the run;
  // without one the writer inflates as it goes.
  startInflateStage();
  struct StageStop {
    Package& package;
    ~StageStop() { package.stopInflateStage(); }
  } stop{*this};
  for (int32_t i = 0; i < entryCount; ++i) {
    ExtractResult result = extractEntry(entries[i]);
    if (result == ExtractResult::Cancelled) return result;
    if (result == ExtractResult::Failed) {
      showFailure(failureMessage);
      return ExtractResult::Failed;
    }
    host().setProgress(i + 1, entryCount, currentPath);
    if (cancelRequested != 0) return ExtractResult::Cancelled;
  }
  return ExtractResult::Completed;
}

}  // namespace morla
