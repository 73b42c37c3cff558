// Writes a self-extracting file: a copy of the stub (its record filled in,
// translations added to its resources when asked for), zero padding
// that makes the whole file a multiple of 8 bytes long (so a signature can be
// appended without moving anything), then the package.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package/package.h"
#include "pack/codepage.h"
#include "pack/entries.h"
#include "pack/languages.h"
#include "pack/settings.h"
#include "pack/status.h"
#include "pack/stub_record.h"

namespace morla::pack {

constexpr int kDefaultLevel = 6;

struct BuildOptions {
  std::string stubPath;
  std::string outputPath;
  PackageSettings settings;
  // What the copy's installer record is filled with: the page that the
  // settings and the entries' names are stored in.
  int codePage = kDefaultCodePage;
  // The maker host the copy's record gets; empty leaves the stub's as it is.
  std::string makerHost;
  // The level the copy's manifest asks for; empty leaves the stub's as it is.
  std::string executionLevel;
  // The public keys the copy's record gets, 2 to kMaxRuntimeKeys; none
  // leaves the stub's as it is.
  std::vector<RuntimeKey> runtimeKeys;
  // The languages the copy gets beside the stub's English; none leaves its
  // resources as they are.
  std::vector<Translation> translations;
  int level = kDefaultLevel;  // 0 (stored) to PieceCompressor::kMaxLevel
  int threads = 1;
  bool showProgress = false;
  // The output file must stay below this many bytes; the reader moves through
  // it by signed 32-bit distances.
  int64_t fileSizeLimit = kMaxPackageFileSize;
};

struct BuildResult {
  uint64_t fileSize = 0;
  uint64_t packageSize = 0;
  // False when the stub has no record to hold the code page: its installer
  // then reads the package in the user's system code page.
  bool codePageRecorded = false;
};

// Builds `options.outputPath` from the stub and `entries`, through a
// temporary file beside it that replaces it only when everything is written.
// The copy's installer record gets the code page, the maker host and the
// runtime keys; the stub stays as it is. A stub whose record's marker occurs
// twice, or that has no room for a maker host, runtime keys or an execution
// level that is given, is a usage error.
Status buildPackage(const BuildOptions& options, const std::vector<SourceEntry>& entries, BuildResult* result);

// The directory as stored: entries, seven settings strings, password word.
std::vector<uint8_t> encodeDirectory(const std::vector<SourceEntry>& entries,
                                     const std::vector<uint32_t>& storedSizes, const PackageSettings& settings);

// Zero bytes to put between the stub and a package so that the file length
// is a multiple of 8.
uint32_t alignmentPadding(uint64_t stubSize, uint64_t packageSize);

}  // namespace morla::pack
