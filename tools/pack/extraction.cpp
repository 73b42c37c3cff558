// Extraction and verification through the engine: Package::open, the
// overwrite policy from flags, Package::extractAll, and a check afterwards
// that every entry really landed (the engine passes over files that it
// cannot create without a word).
#include "pack/extraction.h"

#include <map>
#include <memory>
#include <vector>

#include "package/prompts.h"
#include "pack/dos_time.h"
#include "pack/parallel_extract.h"
#include "pack/settings.h"
#include "platform/tool_platform.h"
#include "string_ids.h"

namespace morla::pack {

namespace {
std::string quoted(const std::string& text) { return "'" + text + "'"; }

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

bool isFileEntry(const PackageEntry& e) {
  return e.nameLength > 0 && e.name[e.nameLength - 1] != '/';
}

// Restores the working folder when the extraction is done with it.
class WorkingDirectory {
 public:
  WorkingDirectory() { saved_ = platform::getCurrentDirectory(path_, sizeof path_); }
  ~WorkingDirectory() {
    if (saved_) platform::setCurrentDirectory(path_);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  char path_[4096];
  bool saved_;
};

Status extractionFailure(const Package& package) {
  std::string entry = quoted(package.currentPath);
  if (package.failureMessage == IDS_WRITE_FAILED) {
    return Status::failure(ExitCode::Io, "cannot write " + entry + " (disk full or no permission)");
  }
  return Status::failure(ExitCode::Damaged, "the package is damaged: the data of " + entry + " does not decompress");
}

// Every file entry must now be on disk; one that the run wrote carries its
// stored last-write time. `existedBefore` marks files that a skip left alone.
Status checkLanded(const Package& package, const std::vector<bool>& existedBefore, bool skipExisting,
                   ExtractSummary* summary) {
  // A name that comes twice holds what its last entry wrote.
  std::map<std::string, int32_t> last;
  for (int32_t i = 0; i < package.entryCount; ++i) last[package.entries[i].name] = i;
  ExtractSummary counted;
  for (int32_t i = 0; i < package.entryCount; ++i) {
    const PackageEntry& e = package.entries[i];
    if (!isFileEntry(e)) {
      if (e.nameLength > 0) ++counted.written;
      continue;
    }
    if (last[e.name] != i) continue;
    if (skipExisting && existedBefore[i]) {
      ++counted.skipped;
      continue;
    }
    platform::FileInfo info;
    std::string error;
    int64_t expected = 0;
    if (!platform::describeFile(e.name, info, error) || info.kind != platform::FileKind::Regular ||
        (unixFromDos(e.lastWriteDate, e.lastWriteTime, expected) && info.lastWrite != expected)) {
      return Status::failure(ExitCode::Io, "cannot create " + quoted(e.name));
    }
    ++counted.written;
  }
  if (summary != nullptr) *summary = counted;
  return Status::success();
}
}  // namespace

Status openPackage(Package& package, const std::string& path) {
  platform::FileInfo info;
  std::string error;
  if (!platform::describeFile(path, info, error)) {
    return Status::failure(ExitCode::Io, "cannot read " + quoted(path) + ": " + error);
  }
  if (info.kind != platform::FileKind::Regular) {
    return Status::failure(ExitCode::Io, quoted(path) + " is not a regular file");
  }
  if (package.open(path.c_str()) == 0) return Status::success();
  if (!package.packageFile.isOpen()) return Status::failure(ExitCode::Io, "cannot open " + quoted(path));
  return Status::failure(ExitCode::Damaged, quoted(path) + " holds no sound package: " +
                                                (package.failureReason != nullptr ? package.failureReason : "unknown"));
}

bool passwordMatches(const Package& package, const std::string& password) {
  size_t length = password.size() < kMaxPasswordLength ? password.size() : kMaxPasswordLength;
  return hashPassword(reinterpret_cast<const uint8_t*>(password.data()), static_cast<uint32_t>(length)) ==
         package.passwordHash;
}

Status extractPackage(const ExtractOptions& options, ExtractSummary* summary) {
  auto package = std::make_unique<Package>();
  Status status = openPackage(*package, options.packagePath);
  if (!status.ok()) return status;
  if (package->passwordHash != 0) {
    if (!options.hasPassword) {
      return Status::failure(ExitCode::Password, "the package has a password; give it with --password or --password-file");
    }
    if (!passwordMatches(*package, options.password)) return Status::failure(ExitCode::Password, "the password is wrong");
  }

  WorkingDirectory restore;
  if (!options.directory.empty()) {
    std::string error;
    if (!platform::makeDirectories(options.directory, error)) {
      return Status::failure(ExitCode::Io, "cannot create the folder " + quoted(options.directory) + ": " + error);
    }
    if (!platform::setCurrentDirectory(options.directory.c_str())) {
      return Status::failure(ExitCode::Io, "cannot enter the folder " + quoted(options.directory));
    }
  }

  std::vector<bool> existedBefore(static_cast<size_t>(package->entryCount), false);
  for (int32_t i = 0; i < package->entryCount; ++i) {
    const PackageEntry& e = package->entries[i];
    if (!isFileEntry(e) || !platform::pathExists(e.name)) continue;
    existedBefore[i] = true;
    if (options.existing == ExistingFiles::Refuse) {
      return Status::failure(ExitCode::Exists, quoted(e.name) + " exists already; nothing was extracted "
                                               "(use --overwrite or --skip-existing)");
    }
  }

  FlagPrompts prompts;
  package->setPrompts(&prompts);
  if (options.existing == ExistingFiles::Overwrite) package->overwriteMode = OverwriteMode::ReplaceAll;
  if (options.existing == ExistingFiles::Skip) package->overwriteMode = OverwriteMode::SkipAll;
  switch (extractEntries(*package, options.threads)) {
    case ExtractResult::Completed:
      break;
    case ExtractResult::Cancelled:
      // A file that appeared while the run went on.
      return Status::failure(ExitCode::Exists, quoted(prompts.conflict) + " exists already "
                                                                          "(use --overwrite or --skip-existing)");
    case ExtractResult::Failed:
      return extractionFailure(*package);
  }
  return checkLanded(*package, existedBefore, options.existing == ExistingFiles::Skip, summary);
}

Status verifyPackage(const std::string& path, int threads) {
  auto package = std::make_unique<Package>();
  Status status = openPackage(*package, path);
  if (!status.ok()) return status;

  std::string scratch;
  std::string error;
  if (!platform::makeTemporaryDirectory(scratch, error)) {
    return Status::failure(ExitCode::Io, "cannot create a temporary folder: " + error);
  }
  {
    WorkingDirectory restore;
    if (!platform::setCurrentDirectory(scratch.c_str())) {
      status = Status::failure(ExitCode::Io, "cannot enter the temporary folder " + quoted(scratch));
    } else {
      FlagPrompts prompts;
      package->setPrompts(&prompts);
      // Names that come twice replace each other, so every entry is decoded.
      package->overwriteMode = OverwriteMode::ReplaceAll;
      if (extractEntries(*package, threads) != ExtractResult::Completed) {
        status = extractionFailure(*package);
      } else {
        std::vector<bool> none(static_cast<size_t>(package->entryCount), false);
        status = checkLanded(*package, none, false, nullptr);
      }
    }
  }
  platform::removeTree(scratch);
  return status;
}

}  // namespace morla::pack
