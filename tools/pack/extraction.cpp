// Extraction through the engine: Package::open, the names and the target
// folder checked first, the overwrite policy from flags, Package::extractAll
// with interrupts turned into an abandoned run, and a check afterwards that
// every entry really landed, with its time.
#include "pack/extraction.h"

#include <atomic>
#include <memory>
#include <vector>

#include "package/prompts.h"
#include "pack/codepage.h"
#include "pack/destination.h"
#include "pack/dos_time.h"
#include "pack/package_names.h"
#include "pack/parallel_extract.h"
#include "pack/progress.h"
#include "pack/settings.h"
#include "pack/stub_record.h"
#include "pack/visible_text.h"
#include "platform/tool_platform.h"
#include "string_ids.h"

namespace morla::pack {

namespace {
// Answers the engine's questions without a person: a conflict that no flag
// settled stops the run, and nothing is ever renamed or run.
class FlagPrompts : public Prompts {
 public:
  ConflictChoice askFileExists(const char* path) override {
    if (conflict.empty()) conflict = path;
    return ConflictChoice::Cancelled;
  }
  bool askNewFileName(const char*, char*) override { return false; }

  std::string conflict;
};

// Restores the working folder when the extraction is done with it.
class WorkingDirectory {
 public:
  WorkingDirectory() : path_(platform::kPathCapacity) {
    saved_ = platform::getCurrentDirectory(path_.data(), platform::kPathCapacity);
  }
  ~WorkingDirectory() {
    if (saved_) platform::setCurrentDirectory(path_.data());
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::vector<char> path_;
  bool saved_;
};

Status extractionFailure(const Package& package) {
  std::string name = hostName(package.currentPath);
  std::string entry = quotedName(name);
  if (package.failureMessage == IDS_WRITE_FAILED) {
    return Status::failure(ExitCode::Io, "cannot write " + entry + " (disk full or no permission)");
  }
  if (package.failureMessage == IDS_CREATE_FAILED) {
    // The engine does not say why; asking the system once more does.
    std::string reason = platform::whyCannotCreate(name);
    return Status::failure(ExitCode::Io, "cannot create " + entry + (reason.empty() ? "" : ": " + reason));
  }
  return Status::failure(ExitCode::Damaged, "the package is damaged: the data of " + entry + " does not decompress");
}

// Whether the end of the file looks like a package trailer at all: a file
// without one (the bare stub, any other file) holds no package, rather than
// a damaged one.
bool hasPackageTrailer(Package& package) {
  uint8_t trailer[kTrailerSize];
  if (package.packageEnd < kTrailerSize ||
      !package.packageFile.seekFromStart(static_cast<uint64_t>(package.packageEnd - kTrailerSize)) ||
      !package.packageFile.readExact(trailer, kTrailerSize)) {
    return false;
  }
  auto word = [&](int at) {
    return uint32_t{trailer[at]} | uint32_t{trailer[at + 1]} << 8 | uint32_t{trailer[at + 2]} << 16 |
           uint32_t{trailer[at + 3]} << 24;
  };
  uint32_t directorySize = word(0);
  return directorySize >= 11 && uint64_t{directorySize} + kTrailerSize <= static_cast<uint64_t>(package.packageEnd) &&
         word(4) <= kMaxEntries;
}

// What the look at one file entry found.
enum class Landing : uint8_t { Fine, Missing, WrongTime };

struct LandingCheck {
  const Package* package;
  const std::vector<std::string>* names;
  std::vector<int32_t> files;  // the entries to look at
  std::vector<Landing> found;
};

void checkLanding(int index, void* context) {
  auto& check = *static_cast<LandingCheck*>(context);
  const PackageEntry& e = check.package->entries[check.files[index]];
  platform::FileInfo info;
  std::string error;
  Landing& found = check.found[index];
  found = Landing::Fine;
  if (!platform::describeFile(hostName((*check.names)[check.files[index]]), info, error) ||
      info.kind != platform::FileKind::Regular) {
    found = Landing::Missing;
    return;
  }
  int64_t expected = 0;
  if (unixFromDos(e.lastWriteDate, e.lastWriteTime, expected) && info.lastWrite != expected) {
    found = Landing::WrongTime;
  }
}

// Every file entry must now be on disk; one that the run wrote carries its
// stored last-write time. `existedBefore` marks files that a skip left alone.
// The files are looked at on `threads` threads, the first fault in entry
// order reported.
Status checkLanded(const Package& package, const std::vector<std::string>& names,
                   const std::vector<bool>& existedBefore, bool skipExisting, int threads, ExtractSummary* summary) {
  ExtractSummary counted;
  LandingCheck check{&package, &names, {}, {}};
  for (int32_t i = 0; i < package.entryCount; ++i) {
    if (isPassedOver(package.entries[i])) {
      ++counted.passedOver;
    } else if (isFolderName(hostName(names[i]))) {
      ++counted.written;
    } else if (skipExisting && existedBefore[i]) {
      ++counted.skipped;
    } else {
      check.files.push_back(i);
      ++counted.written;
    }
  }
  check.found.resize(check.files.size());
  platform::runParallel(threads, static_cast<int>(check.files.size()), checkLanding, &check);
  for (size_t k = 0; k < check.files.size(); ++k) {
    std::string name = hostName(names[check.files[k]]);
    if (check.found[k] == Landing::Missing) {
      std::string reason = platform::whyCannotCreate(name);
      return Status::failure(ExitCode::Io, "cannot create " + quotedName(name) + (reason.empty() ? "" : ": " + reason));
    }
    if (check.found[k] == Landing::WrongTime) {
      return Status::failure(ExitCode::Io, "cannot set the time of " + quotedName(name));
    }
  }
  if (summary != nullptr) *summary = counted;
  return Status::success();
}

// Reports progress by entry: the bar moves when an entry is done.
class ExtractionHost : public DecliningHost {
 public:
  ExtractionHost(const Package& package, bool showProgress) : package_(package), progress_(showProgress) {}

  void setProgress(int32_t value, int32_t, const char* text) override {
    if (value > 0 && value <= package_.entryCount) done_ += package_.entries[value - 1].storedSize;
    progress_.update(done_, package_.totalStoredSize, visibleText(hostName(text)));
  }
  void finish(bool completed) { progress_.finish(completed); }

 private:
  const Package& package_;
  TerminalProgress progress_;
  uint64_t done_ = 0;
};

}  // namespace

Status openPackage(Package& package, const std::string& path) {
  platform::FileInfo info;
  std::string error;
  if (!platform::describeFile(path, info, error)) {
    return Status::failure(ExitCode::Io, "cannot read " + quotedName(path) + ": " + error);
  }
  if (info.kind != platform::FileKind::Regular) {
    return Status::failure(ExitCode::Io, quotedName(path) + " is not a regular file");
  }
  // Its texts stay as stored: which code page they are in is known only
  // once the installer record before the package has been read.
  package.codePage = platform::kBytesAsStored;
  if (package.open(path.c_str()) == 0) return Status::success();
  if (!package.packageFile.isOpen()) return Status::failure(ExitCode::Io, "cannot open " + quotedName(path));
  if (!hasPackageTrailer(package)) return Status::failure(ExitCode::Damaged, "no package found in " + quotedName(path));
  const char* reason = package.failureReason();
  return Status::failure(ExitCode::Damaged,
                         quotedName(path) + " holds no sound package: " + (reason != nullptr ? reason : "unknown"));
}

bool passwordMatches(const Package& package, const std::string& password) {
  size_t length = password.size() < kMaxPasswordLength ? password.size() : kMaxPasswordLength;
  return hashPassword(reinterpret_cast<const uint8_t*>(password.data()), static_cast<uint32_t>(length)) ==
         package.passwordHash;
}

Status extractPackage(const ExtractOptions& options, ExtractSummary* summary) {
  auto package = std::make_unique<Package>();
  int codePage = 0;
  Status status = openPackage(*package, options.packagePath);
  if (status.ok()) status = packageCodePage(*package, options.packagePath, options.codePage, codePage);
  std::vector<std::string> names;
  if (status.ok()) status = decodeEntryNames(*package, codePage, names);
  if (!status.ok()) return status;
  if (package->passwordHash != 0) {
    if (!options.hasPassword) {
      return Status::failure(ExitCode::Password, "the package has a password; give it with --password or --password-file");
    }
    // The installer hashes the password as the package stores it.
    std::string stored;
    if (!toCodePage(codePage, options.password, stored)) {
      return Status::failure(ExitCode::Password, "the password holds a character that code page " +
                                                     std::to_string(codePage) + " cannot hold");
    }
    if (!passwordMatches(*package, stored)) return Status::failure(ExitCode::Password, "the password is wrong");
  }
  status = checkPackageNames(*package, names);
  if (!status.ok()) return status;

  WorkingDirectory restore;
  if (!options.directory.empty()) {
    std::string error;
    if (!platform::makeDirectories(options.directory, error)) {
      return Status::failure(ExitCode::Io, "cannot create the folder " + quotedName(options.directory) + ": " + error);
    }
    if (!platform::setCurrentDirectory(options.directory.c_str())) {
      return Status::failure(ExitCode::Io, "cannot enter the folder " + quotedName(options.directory));
    }
  }

  std::vector<bool> existedBefore;
  status = checkDestination(*package, names, options.existing, existedBefore);
  if (!status.ok()) return status;

  FlagPrompts prompts;
  package->setPrompts(&prompts);
  ExtractionHost host(*package, options.showProgress);
  package->setHost(&host);
  if (options.existing == ExistingFiles::Overwrite) package->overwriteMode = OverwriteMode::ReplaceAll;
  if (options.existing == ExistingFiles::Skip) package->overwriteMode = OverwriteMode::SkipAll;
  platform::armInterrupt(true);
  ExtractResult result = extractEntries(*package, names, options.threads);
  platform::armInterrupt(false);
  host.finish(result == ExtractResult::Completed);
  switch (result) {
    case ExtractResult::Completed:
      break;
    case ExtractResult::Cancelled:
      if (platform::interruptRequested()) {
        // The run removed the file it was writing; an entry it had not
        // opened yet left nothing.
        return Status::failure(ExitCode::Interrupted,
                               package->outputPath[0] != '\0' ? "interrupted; removed the partly written " +
                                                                    quotedName(hostName(package->outputPath))
                                                              : std::string("interrupted; no file was left partly written"));
      }
      // A file that appeared while the run went on.
      return Status::failure(ExitCode::Exists, quotedName(hostName(prompts.conflict.c_str())) +
                                                   " exists already (use --overwrite or --skip-existing)");
    case ExtractResult::Failed:
      return extractionFailure(*package);
  }
  return checkLanded(*package, names, existedBefore, options.existing == ExistingFiles::Skip, options.threads,
                     summary);
}

}  // namespace morla::pack
