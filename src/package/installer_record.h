// The installer record: a small fixed block inside the stub that morla-pack
// fills in the copy it writes, found by its marker. It lies before the
// package, so the package format is unchanged and the output stays signable.
// A record left as built (code page 0, no maker host, no runtime keys) means
// the system's ANSI code page, the maker host the stub was built with, and
// fetched runtime files used as they come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace morla {

constexpr int kInstallerRecordMarkerSize = 16;
constexpr int kMaxRuntimeKeys = 4;
// An ECDSA P-256 public point X||Y, each coordinate 32 bytes big-endian.
constexpr int kRuntimeKeySize = 64;
// Written by hand, byte by byte, so no string literal elsewhere in the stub
// can be merged with it and give a second match.
constexpr uint8_t kInstallerRecordMarker[kInstallerRecordMarkerSize] = {
    'M', 'o', 'r', 'l', 'a', 0x1F, 'r', 'e', 'c', 'o', 'r', 'd', 0x1F, 0x9E, 0x5A, 0x01};

struct InstallerRecord {
  uint8_t marker[kInstallerRecordMarkerSize];
  // The record's size in bytes as this stub knows it, little-endian; fields
  // added later lie after the ones a reader knows.
  uint32_t size;
  // The Windows code page that the package's names, settings and password
  // are stored in; 0 for the system's ANSI code page.
  uint32_t codePage;
  // The maker's web host that the runtime stage asks, ASCII and
  // zero-terminated; empty for the one built into the stub.
  char makerHost[32];
  // How many of the slots below hold a key, little-endian; 0 for none, when
  // the runtime stage uses what it fetches without a signature.
  uint32_t runtimeKeyCount;
  // The public keys that a fetched script or download must be signed with.
  uint8_t runtimeKeys[kMaxRuntimeKeys][kRuntimeKeySize];
};
static_assert(sizeof(InstallerRecord) == 316, "the record's layout is fixed");

constexpr uint32_t kInstallerRecordCodePageOffset = offsetof(InstallerRecord, codePage);
constexpr uint32_t kInstallerRecordMakerHostOffset = offsetof(InstallerRecord, makerHost);
// The longest maker host a record holds.
constexpr int kMaxRecordedMakerHost = 29;
// A record this long or longer holds a maker host. Every stub of ours has a
// record at least this long, so a marker counts only where this much fits.
constexpr uint32_t kInstallerRecordSizeWithMakerHost = offsetof(InstallerRecord, runtimeKeyCount);
static_assert(kInstallerRecordSizeWithMakerHost == 56, "older stubs' records end after the maker host");
constexpr uint32_t kInstallerRecordRuntimeKeyCountOffset = offsetof(InstallerRecord, runtimeKeyCount);
constexpr uint32_t kInstallerRecordRuntimeKeysOffset = offsetof(InstallerRecord, runtimeKeys);
// A record this long or longer holds the runtime keys.
constexpr uint32_t kInstallerRecordSizeWithRuntimeKeys = sizeof(InstallerRecord);

// Where the record starts in `bytes`, or -1 when its marker is missing or
// occurs more than once (then nobody can tell which one the stub reads).
inline int64_t findInstallerRecord(const uint8_t* bytes, uint64_t size) {
  int64_t found = -1;
  for (uint64_t i = 0; i + kInstallerRecordSizeWithMakerHost <= size; ++i) {
    if (bytes[i] == kInstallerRecordMarker[0] &&
        std::memcmp(bytes + i, kInstallerRecordMarker, kInstallerRecordMarkerSize) == 0) {
      if (found >= 0) return -1;
      found = static_cast<int64_t>(i);
    }
  }
  return found;
}

}  // namespace morla
