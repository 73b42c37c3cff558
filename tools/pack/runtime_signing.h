// ECDSA P-256 key pairs and signatures for runtime files: one interface with
// two bodies, OpenSSL's libcrypto natively and the system's bcrypt in the
// Windows build. Random numbers come from the library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "package/installer_record.h"
#include "package/runtime_signature.h"

namespace morla::pack {

// A public key: the point X||Y, as the installer record's slots hold it.
struct RuntimeKey {
  uint8_t point[kRuntimeKeySize] = {};
  bool operator==(const RuntimeKey&) const = default;
};

// A key pair; the scalar is wiped when it goes.
struct PrivateRuntimeKey {
  static constexpr int kScalarSize = 32;
  uint8_t scalar[kScalarSize] = {};
  RuntimeKey publicKey;

  PrivateRuntimeKey() = default;
  PrivateRuntimeKey(const PrivateRuntimeKey&) = delete;
  PrivateRuntimeKey& operator=(const PrivateRuntimeKey&) = delete;
  ~PrivateRuntimeKey();
};

// Overwrites secret bytes in a way the compiler keeps.
void wipeSecret(void* data, size_t size);

using Sha256Digest = std::array<uint8_t, 32>;
using RawSignature = std::array<uint8_t, kRuntimeSignatureValueSize>;

// False when the library could not make one.
bool generateKeyPair(PrivateRuntimeKey& key);
// Signs the digest itself (no second hash), giving r||s.
bool signDigest(const PrivateRuntimeKey& key, const Sha256Digest& digest, RawSignature& signature);
bool verifyDigest(const RuntimeKey& key, const Sha256Digest& digest, const RawSignature& signature);
// True when the point lies on the curve, so that the library takes it as a key.
bool isCurvePoint(const RuntimeKey& key);

}  // namespace morla::pack
