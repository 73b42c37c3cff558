// The signature beside a fetched runtime file (README, "Signed runtime files:
// the formats"), as morla-pack writes it and the installer checks it.
#pragma once

#include <cstdint>

namespace morla {

constexpr int kRuntimeSignatureSize = 80;
constexpr int kRuntimeSignatureMagicSize = 8;
constexpr uint8_t kRuntimeSignatureMagic[kRuntimeSignatureMagicSize] = {'M', 'o', 'r', 'l', 'a', 'S', 'g', '1'};
// The first 8 bytes of the SHA-256 of the signing key's point X||Y.
constexpr int kRuntimeKeyIdSize = 8;
constexpr int kRuntimeSignatureKeyIdOffset = kRuntimeSignatureMagicSize;
// ECDSA's r||s, 32 bytes each, big-endian.
constexpr int kRuntimeSignatureValueOffset = kRuntimeSignatureKeyIdOffset + kRuntimeKeyIdSize;
constexpr int kRuntimeSignatureValueSize = 64;
static_assert(kRuntimeSignatureValueOffset + kRuntimeSignatureValueSize == kRuntimeSignatureSize);

// The SHA-256 that is signed covers this line, the file's name as the
// installer knows it and LF, then the file's bytes: a file signed under one
// name does not verify under another.
constexpr char kRuntimeSignedPreamble[] = "Morla runtime file 1\n";

}  // namespace morla
