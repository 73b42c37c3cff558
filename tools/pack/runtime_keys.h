// The files of runtime signing (README, "Signed runtime files: the formats"):
// public and private key lines, key ids, signature files, and the digest
// that a signature covers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pack/runtime_signing.h"
#include "pack/status.h"

namespace morla::pack {

constexpr std::string_view kPublicKeyPrefix = "morla-runtime-key-1 ";
constexpr std::string_view kPrivateKeyPrefix = "morla-runtime-private-key-1 ";

// The first 8 bytes of the SHA-256 of X||Y, and as 16 lowercase hex digits.
void keyIdBytes(const RuntimeKey& key, uint8_t (&id)[kRuntimeKeyIdSize]);
std::string keyId(const RuntimeKey& key);

// The key files' one line each, LF included.
std::string publicKeyLine(const RuntimeKey& key);
std::string privateKeyLine(const PrivateRuntimeKey& key);

// Empty when `text` is exactly one key line of its kind: the prefix, then
// lowercase hex digits of the right counts, then LF and nothing after it.
// Otherwise what is wrong, for a message that names the file first. A
// point off the curve is refused too; whether a private key's halves belong
// together only a signature shows.
std::string parsePublicKey(std::string_view text, RuntimeKey& key);
std::string parsePrivateKey(std::string_view text, PrivateRuntimeKey& key);

struct RuntimeSignature {
  uint8_t keyId[kRuntimeKeyIdSize] = {};
  RawSignature value = {};
};

// The 80 bytes of a signature file.
std::string signatureFileBytes(const RuntimeSignature& signature);
// Empty when `bytes` are a signature file; otherwise what is wrong.
std::string parseSignatureFile(std::string_view bytes, RuntimeSignature& signature);
// True when the signature names `key` as its signer.
bool namesKey(const RuntimeSignature& signature, const RuntimeKey& key);

// Empty when `name` may be signed: a name the installer can know a file by,
// one word of a script line (no blank, no control character), not empty.
// Otherwise the rule it breaks.
std::string signedNameProblem(const std::string& name);

// The digest that is signed for the file at `path` known as `name`.
Status signedFileDigest(const std::string& path, const std::string& name, Sha256Digest& digest);

}  // namespace morla::pack
