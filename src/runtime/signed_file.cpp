// Checking a fetched runtime file against the publisher's keys.
#include "runtime/signed_file.h"

#include <cstring>

#include "package/runtime_signature.h"
#include "platform/platform.h"
#include "platform/system_info.h"

namespace morla {

namespace {
constexpr int kDigestSize = 32;
constexpr int kPreambleSize = sizeof kRuntimeSignedPreamble - 1;
}  // namespace

bool signedDigest(const char* path, const char* name, uint8_t* digest) {
  char prefix[kPreambleSize + platform::kPathCapacity + 1];
  size_t nameSize = std::strlen(name);
  if (kPreambleSize + nameSize + 1 > sizeof prefix) return false;
  std::memcpy(prefix, kRuntimeSignedPreamble, kPreambleSize);
  std::memcpy(prefix + kPreambleSize, name, nameSize);
  prefix[kPreambleSize + nameSize] = '\n';
  return platform::sha256(prefix, static_cast<uint32_t>(kPreambleSize + nameSize + 1), path, digest);
}

SignatureCheck checkSignature(const char* path, const char* signaturePath, const char* name, uint32_t keyCount,
                              const uint8_t (*keys)[kRuntimeKeySize]) {
  platform::File file = platform::File::openRead(signaturePath);
  if (!file.isOpen()) return SignatureCheck::Missing;
  uint8_t signature[kRuntimeSignatureSize + 1];
  // One byte more than a signature holds tells a longer file apart.
  if (file.read(signature, sizeof signature) != kRuntimeSignatureSize ||
      std::memcmp(signature, kRuntimeSignatureMagic, kRuntimeSignatureMagicSize) != 0) {
    return SignatureCheck::Bad;
  }
  file.close();
  const uint8_t* key = nullptr;
  for (uint32_t i = 0; i < keyCount && i < kMaxRuntimeKeys && key == nullptr; ++i) {
    uint8_t id[kDigestSize];
    if (platform::sha256(keys[i], kRuntimeKeySize, nullptr, id) &&
        std::memcmp(id, signature + kRuntimeSignatureKeyIdOffset, kRuntimeKeyIdSize) == 0) {
      key = keys[i];
    }
  }
  if (key == nullptr) return SignatureCheck::UnknownKey;
  uint8_t digest[kDigestSize];
  if (!signedDigest(path, name, digest) ||
      !platform::ecdsaP256Verifies(key, digest, signature + kRuntimeSignatureValueOffset)) {
    return SignatureCheck::Bad;
  }
  return SignatureCheck::Verified;
}

const char* signatureProblem(SignatureCheck check) {
  switch (check) {
    case SignatureCheck::Missing:
      return "missing signature";
    case SignatureCheck::UnknownKey:
      return "unknown key";
    case SignatureCheck::Bad:
      return "bad signature";
    case SignatureCheck::Verified:
      break;
  }
  return "";
}

}  // namespace morla
