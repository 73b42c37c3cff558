// Checking a fetched runtime file against the publisher's keys.
#include "runtime/signed_file.h"

#include <cstring>

#include "platform/platform.h"
#include "platform/system_info.h"

namespace morla {

namespace {
constexpr char kMagic[] = "MorlaSg1";
constexpr char kDomain[] = "Morla runtime file 1\n";
constexpr int kDigestSize = 32;
// The signed text before the file's bytes: the domain, the name and a line end.
constexpr int kPrefixCapacity = sizeof kDomain + platform::kPathCapacity + 1;
}  // namespace

SignatureCheck checkSignature(const char* path, const char* signaturePath, const char* name, uint32_t keyCount,
                              const uint8_t (*keys)[kRuntimeKeySize]) {
  platform::File file = platform::File::openRead(signaturePath);
  if (!file.isOpen()) return SignatureCheck::Missing;
  uint8_t signature[kSignatureFileSize + 1];
  // One byte more than a signature holds tells a longer file apart.
  if (file.read(signature, sizeof signature) != kSignatureFileSize ||
      std::memcmp(signature, kMagic, sizeof kMagic - 1) != 0) {
    return SignatureCheck::Bad;
  }
  file.close();
  const uint8_t* key = nullptr;
  for (uint32_t i = 0; i < keyCount && i < kMaxRuntimeKeys && key == nullptr; ++i) {
    uint8_t id[kDigestSize];
    if (platform::sha256(keys[i], kRuntimeKeySize, nullptr, id) &&
        std::memcmp(id, signature + sizeof kMagic - 1, kKeyIdSize) == 0) {
      key = keys[i];
    }
  }
  if (key == nullptr) return SignatureCheck::UnknownKey;
  char prefix[kPrefixCapacity];
  size_t nameSize = std::strlen(name);
  if (nameSize + sizeof kDomain + 1 > sizeof prefix) return SignatureCheck::Bad;
  std::memcpy(prefix, kDomain, sizeof kDomain - 1);
  std::memcpy(prefix + sizeof kDomain - 1, name, nameSize);
  prefix[sizeof kDomain - 1 + nameSize] = '\n';
  uint8_t digest[kDigestSize];
  if (!platform::sha256(prefix, static_cast<uint32_t>(sizeof kDomain + nameSize), path, digest) ||
      !platform::ecdsaP256Verifies(key, digest, signature + sizeof kMagic - 1 + kKeyIdSize)) {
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
