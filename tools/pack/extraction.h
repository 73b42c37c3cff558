// Opening, verifying and extracting a package with the engine itself, the
// questions of the extraction answered from the command line's flags.
#pragma once

#include <cstdint>
#include <string>

#include "package/package.h"
#include "pack/status.h"

namespace morla::pack {

// Opens `path` with Package::open: Io when the file cannot be read, Damaged
// (with the reader's reason) when it holds no sound package.
Status openPackage(Package& package, const std::string& path);

enum class ExistingFiles { Refuse, Overwrite, Skip };

struct ExtractOptions {
  std::string packagePath;
  std::string directory;  // created when missing; empty for the current folder
  bool hasPassword = false;
  std::string password;
  ExistingFiles existing = ExistingFiles::Refuse;
  int threads = 1;  // inflating threads; the files are the same for any count
};

struct ExtractSummary {
  int32_t written = 0;  // files and folders created
  int32_t skipped = 0;  // existing files left alone
};

// Extracts every entry. Nothing is written for a package that does not open
// or whose password is wrong or missing, nor when a file exists already and
// the options say neither overwrite nor skip.
Status extractPackage(const ExtractOptions& options, ExtractSummary* summary);

// Opens the package and extracts every entry into a new temporary folder,
// which is removed afterwards.
Status verifyPackage(const std::string& path, int threads = 1);

// The stub's check: the hash of at most the first 79 bytes of `password`.
bool passwordMatches(const Package& package, const std::string& password);

}  // namespace morla::pack
