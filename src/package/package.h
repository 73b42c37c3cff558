// The opened package: directory, settings strings, requirements, work buffer
// and the state of one extraction run.
#pragma once

#include <atomic>
#include <cstdint>

#include "package/host.h"
#include "package/installer_record.h"
#include "package/prompts.h"
#include "package/sequential_reader.h"
#include "platform/platform.h"

struct z_stream_s;

namespace morla {

class Fetcher;

constexpr int kMaxEntries = 10000;
constexpr int kMaxRequirements = 5;
constexpr int kMaxRequirementItem = 79;
// The most bytes of a password that the installer's field takes.
constexpr int kMaxPasswordLength = 79;
constexpr uint32_t kChunkCapacity = 10215;     // output part of ioBuffer
constexpr uint32_t kChunkInputCapacity = 10101;  // input part of ioBuffer
constexpr uint32_t kPieceSize = 10000;         // what a builder cuts files into
constexpr int kTrailerSize = 12;
constexpr uint32_t kReadAheadSize = 65536;
// A file's inflated chunks gather here and go out in writes of this size (and
// one at its end): far fewer calls for big files. The package check at start
// reads through it too.
constexpr uint32_t kWriteBufferSize = 256 * 1024;
static_assert(kChunkCapacity <= kWriteBufferSize, "a chunk must fit the write buffer");
constexpr int64_t kMaxPackageFileSize = int64_t{1} << 31;  // exclusive
// Chunks that the inflate stage may run ahead of the writer: 32 of them
// keep it busy through a file's create and close, in about 330 KB.
constexpr uint32_t kInflatedChunks = 32;

struct PackageEntry {
  uint8_t nameLength;
  char name[259];
  uint32_t storedSize;
  uint8_t attributes;
  uint16_t lastWriteDate;
  uint16_t lastWriteTime;
  uint16_t creationDate;
  uint16_t creationTime;
};

// Settings texts hold UTF-8, converted from the package's code page when it
// opens; a stored byte may become up to three.
constexpr int utf8Capacity(int storedCapacity) { return 3 * (storedCapacity - 1) + 1; }

// The stored limits of the settings strings, terminator included.
constexpr int kStoredTextField = 256;
constexpr int kStoredRuntimeIdField = 20;
constexpr int kStoredDescriptionField = 80;
constexpr int kStoredKeyField = 80;
constexpr int kStoredVersionField = 20;
constexpr int kStoredTargetField = 260;

struct RuntimeRequirement {
  char key[utf8Capacity(kStoredKeyField)];
  char version[utf8Capacity(kStoredVersionField)];
};

enum class OverwriteMode : int32_t { Ask = 0, ReplaceAll = 1, SkipAll = 2 };

// The check that refused a package in Package::open.
enum class ReadFailure : uint8_t {
  None = 0,
  CannotOpen,            // the file cannot be opened
  ShorterThanTrailer,    // fewer bytes than a trailer
  TooLarge,              // 2 GiB or larger
  CannotRead,            // a read of the file failed
  Trailer,               // the trailer cannot be read
  DirectorySize,         // the directory does not fit the file or its least size
  EntryCount,            // more entries than a package holds
  DirectoryUnreachable,  // the directory's start cannot be reached
  EntryOverrun,          // an entry runs past the directory
  UnsafeName,            // an entry name leaves the target directory
  StoredSizes,           // the stored sizes do not fit the file
  SettingsString,        // a settings string is too long, runs past the directory or is
                         // not text in the package's code page
  DirectoryLeftover,     // bytes left in the directory after its contents
  RequirementLimits,     // the requirement list breaks its limits
  Crc,                   // the CRC-32 does not match
};

enum class ExtractResult : int32_t { Completed = 0, Cancelled = 1, Failed = 2 };

// Result of Package::install.
enum class InstallResult : int32_t { Completed = 0, Cancelled = 1, RuntimeDeclined = -1, Failed = 2 };

class Package;

// Tests and installs the package's runtime; the installation sequence calls it
// after extraction when the package lists requirements.
class RuntimeStage {
 public:
  virtual ~RuntimeStage() = default;
  // True when at least one requirement holds.
  virtual bool requirementsSatisfied(Package& package) = 0;
  // True when the runtime was installed.
  virtual bool installRuntime(Package& package) = 0;
};

class Package {
 public:
  Package();
  virtual ~Package();
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  // 0: verified and filled; 1: damaged or unreadable ("This file is corrupted.").
  int open(const char* path);
  bool hasPublisher() const { return publisher[0] != '\0'; }

  // Fills targetDirectory from TEMP, TMP (when TEMP names no folder) or the
  // current directory.
  void resolveTargetDirectory();

  // Extracts every entry into the current directory.
  ExtractResult extractAll();
  // Moves the package file to the first entry's chunks, which follow one
  // another to the directory; false when the file cannot be positioned there.
  bool seekToChunks();
  // Extracts one entry whose chunks start at the current file position.
  // Completed when written or passed over; Failed (see failureMessage) otherwise.
  ExtractResult extractEntry(const PackageEntry& entry);

  // Installation sequence: extraction, runtime stage, setup command.
  InstallResult install();
  // The exit code of an unattended run that ended with `result`.
  uint32_t exitCode(InstallResult result) const;
  // The sequence's last step, and where a resumed installation starts: runs
  // the setup command in the current directory and waits for it. Failed, with
  // the reason in the status line, when a command is set but does not start.
  InstallResult runSetupCommand();
  int32_t requirementsSatisfied();  // 1 when any requirement holds, in order; 0 for none
  int32_t checkRequirement(int index);  // 1 when requirement `index` holds

  // Opens a new output file under the overwrite policy; not open when the
  // entry is to be passed over or cannot be created (then outputFailed).
  platform::File createOutputFile(const char* path, uint8_t attributes);
  // Its first step alone, for a file's name: a file that did not exist, and
  // nothing else made. Not open when the name is taken (Exists) or cannot be
  // had as things stand (Failed: a folder on the way may be missing).
  platform::File createNewOutputFile(const char* path, uint8_t attributes, platform::CreateResult* result);
  platform::File replaceExistingFile(const char* path, uint8_t attributes);

  // Asks a running extraction, from any thread, to stop at its next chunk and
  // remove the file it is writing, so closing the installer leaves no
  // half-written file. The run then ends as cancelled.
  void requestAbandon() { abandonRequested.store(1); }
  // After requestAbandon: waits until no output file is open; false on time-out.
  bool waitUntilNoFileOpen(uint32_t timeoutMilliseconds);

  // Who answers the questions of an extraction; must be set before extractAll.
  void setPrompts(Prompts* p) { prompts = p; }
  // Who shows the engine's messages, status and progress and runs commands;
  // a declining host until one is set.
  void setHost(Host* h) { host_ = h; }
  Host& host();
  // The runtime stage of install; none until the runtime subsystem plugs in.
  void setRuntimeStage(RuntimeStage* stage) { runtimeStage = stage; }

  // Asks, fetches the maker's script for runtimeId and carries it out: 1 when
  // it ran to its end, 0 when declined or failed.
  int32_t installRuntime();
  // How the runtime script fetches; none stands for a missing socket library.
  void setFetcher(Fetcher* f) { fetcher = f; }
  Fetcher* fetcher = nullptr;
  // Whether the script may start the program at `path` (its signature
  // verifies); none refuses every program.
  bool (*programTrusted)(const char* path) = nullptr;
  // The publisher's keys that the installer records; with none, what the
  // runtime stage fetches is used as it comes.
  uint32_t runtimeKeyCount = 0;

  // The code page of the package's names, settings and password: set before
  // open (the installer record's, else the system's ANSI page).
  uint32_t codePage = platform::kSystemCodePage;
  // True when `typed` (UTF-8) is the package's password: hashed over its
  // bytes in the package's code page, where a character it lacks fails.
  bool passwordMatches(const char* typed) const;
  // A stored name or setting, up to its zero byte, in UTF-8; false when it is
  // no text in the package's code page or does not fit.
  bool convertStored(const char* stored, char* destination, uint32_t capacity) const;

  // Nobody answers: the runtime is installed without asking, and an
  // installation whose runtime is still missing stops. A restart that the
  // runtime asks for is left to whoever runs the installer (restartNeeded).
  bool unattended = false;
  // The runtime asked for a restart (a REBOOT line, or a program that ended
  // with 3010 or 1641).
  bool restartNeeded = false;
  // The setup command ran and ended with setupExitCode.
  bool setupRan = false;
  uint32_t setupExitCode = 0;

  int32_t cancelRequested = 0;
  uint32_t passwordHash = 0;
  int32_t requirementCount = 0;
  platform::File packageFile;
  uint32_t chunkCapacity = kChunkCapacity;
  int32_t trailerSize = 0;
  int32_t entryCount = 0;
  uint32_t directorySize = 0;
  uint32_t storedCrc = 0;
  uint32_t totalStoredSize = 0;
  uint32_t computedCrc = 0;
  OverwriteMode overwriteMode = OverwriteMode::Ask;

  // Where the package ends in its file: before an Authenticode certificate
  // table when the file is signed, else at the end of the file.
  int64_t packageEnd = 0;
  // The last createOutputFile did not open a file that should exist: the
  // name cannot be created, or an existing file cannot be replaced.
  bool outputFailed = false;
  // The check that made the last open give 1; None after success.
  ReadFailure failure = ReadFailure::None;
  // That check in plain words for tools (read_failure.cpp, which the stub
  // does not carry); null after success.
  const char* failureReason() const;
  // String id of the message for a Failed extraction.
  int failureMessage = 0;
  Prompts* prompts = nullptr;
  RuntimeStage* runtimeStage = nullptr;

 protected:
  uint8_t* outputPart() { return ioBuffer; }
  uint8_t* inputPart() { return ioBuffer + kChunkCapacity; }

 private:
  int readPackage();
  void resolveDot();
  // Records why a run failed and shows that string in the status line.
  void showFailure(int message);
  int fail(ReadFailure check);
  bool seekFromPackageEnd(uint64_t distance);
  bool readEntry(PackageEntry& entry, class DirectoryCursor& cursor);
  // Reads a settings string within its stored limit; `convert` turns it into
  // UTF-8, else it stays as stored.
  bool readString(char* destination, uint32_t storedCapacity, uint32_t capacity, class DirectoryCursor& cursor,
                  bool convert);
  bool parseRequirements(char* list);
  bool verifyCrc();
  // Inflates the chunk in the input part to `output`, which has room for chunkCapacity bytes.
  bool inflateChunk(uint32_t inputLength, uint8_t* output, uint32_t* outputLength);
  platform::File askAboutExisting(const char* path, uint8_t attributes);
  bool renameExisting(const char* path, uint8_t attributes, platform::File& out);

  // An extraction's first stage, on a thread of its own when one can be
  // made: the chunks of every entry in order, read and inflated ahead of the
  // writer into a ring that the writer takes them from in the same order.
  struct InflatedChunk {
    uint32_t length;
    uint8_t flags;  // kChunk* below
    uint8_t data[kChunkCapacity];
  };
  static constexpr uint8_t kChunkLast = 1;     // the entry's last
  static constexpr uint8_t kChunkDamaged = 2;  // the entry's data is damaged; the rest of it is passed over
  static constexpr uint8_t kChunkLost = 4;     // the package cannot be read further
  // Inflates the next chunk of the run into `chunk`.
  void inflateNext(InflatedChunk& chunk);
  static platform::ThreadResult MORLA_THREAD_CALL inflateStage(void* package);
  bool startInflateStage();
  void stopInflateStage();
  // The writer's side: the next chunk, and its slot handed back once used.
  InflatedChunk& takeChunk();
  void releaseChunk();

  // The inflater waits for room until half of the ring is free.
  void waitForRoom(uint32_t made);

  // Makes `entry` the one whose chunks come next.
  void beginInflating(uint32_t entry);
  // Set by startInflateStage before each run, like the counts below.
  uint32_t inflateNextEntry;   // the entry whose chunks come next
  uint32_t inflateRemaining;   // of its stored bytes, not read yet
  // Counted up by each side alone; a side that must wait says so in its flag,
  // and only then does the other post its semaphore: under Wine every post
  // and wait is a round trip to wineserver, so a handover per chunk would
  // cost more than the inflating saves.
  std::atomic<uint32_t> chunksMade;
  std::atomic<uint32_t> chunksTaken;
  std::atomic<int> writerWaiting;
  std::atomic<int> inflaterWaiting;
  platform::Semaphore filledChunks;
  platform::Semaphore freeChunks;
  platform::Thread inflateThread;
  std::atomic<int> inflateStopRequested;
  z_stream_s* inflater = nullptr;
  // The directory and the chunk area are read through a read-ahead block, so
  // an entry or a chunk costs no system call of its own.
  SequentialReader sequential{packageFile, kReadAheadSize};
  std::atomic<int> abandonRequested{0};
  std::atomic<int> fileOpen{0};
  Host* host_ = nullptr;

 public:
  // The buffers come last, so that the members above lie within a byte's
  // displacement of `this`: shorter code wherever the stub reaches them.

  // The maker's web host that the installer records; empty for the one
  // built into the stub.
  char makerHost[kMaxRecordedMakerHost + 1] = {};
  // runtimeKeyCount of them.
  uint8_t runtimeKeys[kMaxRuntimeKeys][kRuntimeKeySize] = {};
  char publisher[utf8Capacity(kStoredTextField)];
  char setupCommand[utf8Capacity(kStoredTextField)];
  char targetDirectory[platform::kPathCapacity];
  char heading[120];
  // The entry being extracted, in UTF-8.
  char currentPath[platform::kPathCapacity];
  char promptText[utf8Capacity(kStoredTextField)];
  char runtimeId[utf8Capacity(kStoredRuntimeIdField)];
  char runtimeDescription[utf8Capacity(kStoredDescriptionField)];
  RuntimeRequirement requirements[kMaxRequirements];
  PackageEntry entries[kMaxEntries];
  uint8_t ioBuffer[kChunkCapacity + kChunkInputCapacity];
  uint8_t writeBuffer[kWriteBufferSize];
  // The path that the last successful createOutputFile opened.
  char outputPath[platform::kPathCapacity];

 private:
  InflatedChunk inflated[kInflatedChunks];
};

// Removes an output file that is not whole, since a cut-off file would pass
// for the real one: unless committed, the guard closes the file, resets its
// attributes and deletes it when it goes.
class PartialFileGuard {
 public:
  // `path` names the open `file`; both must outlive the guard.
  PartialFileGuard(platform::File& file, const char* path) : file_(&file), path_(path) {}
  ~PartialFileGuard() {
    if (file_ != nullptr) remove();
  }
  PartialFileGuard(const PartialFileGuard&) = delete;
  PartialFileGuard& operator=(const PartialFileGuard&) = delete;

  // The file is whole (all written, times set): it stays.
  void commit() { file_ = nullptr; }

 private:
  void remove();

  platform::File* file_;
  const char* path_;
};

// Inflates one chunk with a fresh (initialised or reset) `inflater`: the data
// must be one whole zlib stream that ends within `capacity` bytes of output
// and uses every input byte. The checks of an extraction, for tools that
// inflate chunks on several threads.
bool inflateWholeChunk(z_stream_s* inflater, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                       uint32_t capacity, uint32_t* outputLength);

// A stored name that is not text in its code page, for a message: ASCII as
// it is, every other byte as '?'.
void showableName(const char* stored, char* out, int capacity);

// Creates the directories along `path`, outermost first; failures are ignored.
void createPathDirectories(const char* path);

// True when a stored name stays below the target directory: not absolute, no
// drive, no ".." component.
bool isContainedName(const char* name);

// True when a name ends in a separator (either one) or is empty: it names a
// folder, not a file.
bool namesFolder(const char* name);

// Jenkins' one-at-a-time hash from the shared starting value.
uint32_t hashPassword(const uint8_t* bytes, uint32_t length);
uint32_t hashPasswordFrom(uint32_t seed, const uint8_t* bytes, uint32_t length);
constexpr uint32_t kHashSeed = static_cast<uint32_t>(MORLA_HASH_SEED);

// Where a Windows PE file's package ends: the start of an Authenticode
// certificate table that ends the file, else the file size. -1 on a read error.
int64_t findPackageEnd(platform::File& file, int64_t fileSize);

}  // namespace morla
