// The installer record: a small fixed block inside the stub that morla-pack
// fills in the copy it writes, found by its marker. It lies before the
// package, so the package format is unchanged and the output stays signable.
// A record left as built (code page 0, no maker host) means the system's ANSI
// code page and the maker host the stub was built with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace morla {

constexpr int kInstallerRecordMarkerSize = 16;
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
};
static_assert(sizeof(InstallerRecord) == 56, "the record's layout is fixed");

constexpr uint32_t kInstallerRecordCodePageOffset = offsetof(InstallerRecord, codePage);
constexpr uint32_t kInstallerRecordMakerHostOffset = offsetof(InstallerRecord, makerHost);
// The longest maker host a record holds.
constexpr int kMaxRecordedMakerHost = 29;
// The publisher's runtime keys an installer may hold: ECDSA P-256 public
// points, X then Y.
constexpr int kMaxRuntimeKeys = 4;
constexpr int kRuntimeKeySize = 64;
// A record this long or longer holds a maker host.
constexpr uint32_t kInstallerRecordSizeWithMakerHost = sizeof(InstallerRecord);

// Where the record starts in `bytes`, or -1 when its marker is missing or
// occurs more than once (then nobody can tell which one the stub reads).
inline int64_t findInstallerRecord(const uint8_t* bytes, uint64_t size) {
  int64_t found = -1;
  for (uint64_t i = 0; i + sizeof(InstallerRecord) <= size; ++i) {
    if (bytes[i] == kInstallerRecordMarker[0] &&
        std::memcmp(bytes + i, kInstallerRecordMarker, kInstallerRecordMarkerSize) == 0) {
      if (found >= 0) return -1;
      found = static_cast<int64_t>(i);
    }
  }
  return found;
}

}  // namespace morla
