// Opening, verifying and extracting a package with the engine itself, the
// questions of the extraction answered from the command line's flags.
#pragma once

#include <cstdint>
#include <string>

#include "package/package.h"
#include "pack/status.h"

namespace morla::pack {

// Opens `path` with Package::open: Io when the file cannot be read, Damaged
// when it holds no package or (with the reader's reason) no sound one.
Status openPackage(Package& package, const std::string& path);

enum class ExistingFiles { Refuse, Overwrite, Skip };

struct ExtractOptions {
  std::string packagePath;
  std::string directory;  // created when missing; empty for the current folder
  bool hasPassword = false;
  std::string password;  // as given, in this system's text (UTF-8)
  ExistingFiles existing = ExistingFiles::Refuse;
  // Of the package's names and password; 0 for the one its installer records.
  int codePage = 0;
  bool showProgress = false;
  int threads = 1;  // inflating threads; the files are the same for any count
};

struct ExtractSummary {
  int32_t written = 0;  // files and folders created
  int32_t skipped = 0;  // existing files left alone
  int32_t passedOver = 0;  // entries without a name, which the installer passes over too
};

// Extracts every entry. Nothing is written for a package that does not open,
// whose password is wrong or missing or whose names verify refuses, nor when
// a file exists already and the options say neither overwrite nor skip, nor
// when an entry would go through a symbolic link. An interrupt (Ctrl-C,
// SIGTERM, SIGHUP) stops the run and removes the file being written.
Status extractPackage(const ExtractOptions& options, ExtractSummary* summary);

// The stub's check: the hash of at most the first 79 bytes of `password`.
bool passwordMatches(const Package& package, const std::string& password);

}  // namespace morla::pack
