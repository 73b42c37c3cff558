// The publisher's signature of a fetched runtime file: an 80-byte file beside
// it that names the key and holds an ECDSA P-256 signature of the file's
// name and bytes.
#pragma once

#include <cstdint>

#include "package/installer_record.h"

namespace morla {

enum class SignatureCheck { Verified, Missing, UnknownKey, Bad };

// The SHA-256 that a signature of the file at `path`, known by `name`, covers:
// the preamble, the name and a line end, then the file's bytes. False when
// the file cannot be read whole or the name is longer than a path.
bool signedDigest(const char* path, const char* name, uint8_t* digest);

// What the signature file at `signaturePath` says of the file at `path`,
// known by `name`, against the first `keyCount` of `keys`. A signature file
// that cannot be read is missing; one of another size or form is bad.
SignatureCheck checkSignature(const char* path, const char* signaturePath, const char* name, uint32_t keyCount,
                              const uint8_t (*keys)[kRuntimeKeySize]);

// The words that say why a check failed, for the log and the maker's report.
const char* signatureProblem(SignatureCheck check);

}  // namespace morla
