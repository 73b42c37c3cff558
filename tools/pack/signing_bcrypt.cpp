// The Windows body of runtime signing: the system's bcrypt, whose ECDSA
// takes and gives r||s as they are, and whose key blobs hold X, Y and d.
#include <windows.h>

#include <bcrypt.h>

#include <cstring>
#include <vector>

#include "pack/runtime_signing.h"
#include "platform/unique_handle.h"

namespace morla::pack {

namespace {
// The three traits tell UniqueHandle which value means "nothing held" and how to release the rest.
// Each handle type has its own release call, so they can't share one.
struct AlgorithmTraits {
  using Native = BCRYPT_ALG_HANDLE;
  static Native empty() { return nullptr; }
  static bool isEmpty(Native h) { return h == nullptr; }
  static void close(Native h) { BCryptCloseAlgorithmProvider(h, 0); }
};
struct KeyTraits {
  using Native = BCRYPT_KEY_HANDLE;
  static Native empty() { return nullptr; }
  static bool isEmpty(Native h) { return h == nullptr; }
  static void close(Native h) { BCryptDestroyKey(h); }
};
struct HashTraits {
  using Native = BCRYPT_HASH_HANDLE;
  static Native empty() { return nullptr; }
  static bool isEmpty(Native h) { return h == nullptr; }
  static void close(Native h) { BCryptDestroyHash(h); }
};
using Algorithm = platform::UniqueHandle<AlgorithmTraits>;
using Key = platform::UniqueHandle<KeyTraits>;
using Hash = platform::UniqueHandle<HashTraits>;

// The point is X and Y of equal length, 32 bytes each on P-256, and the private scalar has that
// length too.
constexpr ULONG kCoordinateSize = kRuntimeKeySize / 2;

// A failure comes back as an empty handle instead of an error code, so callers have to ask isOpen
// before they use it.
Algorithm openAlgorithm(LPCWSTR name) {
  Algorithm algorithm;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(algorithm.receive(), name, nullptr, 0))) algorithm.reset();
  return algorithm;
}

// The key of `point`, with the private scalar when one is given; the blob
// that carried the scalar is wiped.
Key importKey(const Algorithm& ecdsa, const RuntimeKey& key, const uint8_t* scalar) {
  Key made;
  if (!ecdsa.isOpen()) return made;
  // The blob is header, X, Y and, for a private key, d, with no gaps. After the 8-byte header that
  // makes 8 + 64 = 72 bytes for a public key and 72 + 32 = 104 for a private one.
  std::vector<uint8_t> blob(sizeof(BCRYPT_ECCKEY_BLOB) + kRuntimeKeySize + (scalar != nullptr ? kCoordinateSize : 0));
  BCRYPT_ECCKEY_BLOB header = {scalar != nullptr ? ULONG{BCRYPT_ECDSA_PRIVATE_P256_MAGIC}
                                                 : ULONG{BCRYPT_ECDSA_PUBLIC_P256_MAGIC},
                               kCoordinateSize};
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, key.point, kRuntimeKeySize);
  if (scalar != nullptr) std::memcpy(blob.data() + sizeof header + kRuntimeKeySize, scalar, kCoordinateSize);
  // The blob type must agree with the magic number in the header; both follow from whether a
  // scalar was given.
  NTSTATUS status = BCryptImportKeyPair(ecdsa.get(), nullptr,
                                        scalar != nullptr ? BCRYPT_ECCPRIVATE_BLOB : BCRYPT_ECCPUBLIC_BLOB,
                                        made.receive(), blob.data(), static_cast<ULONG>(blob.size()), 0);
  // The wipe stands before the status test so that it happens on success and failure alike.
  wipeSecret(blob.data(), blob.size());
  if (!BCRYPT_SUCCESS(status)) made.reset();
  return made;
}
}  // namespace

void wipeSecret(void* data, size_t size) { SecureZeroMemory(data, size); }

PrivateRuntimeKey::~PrivateRuntimeKey() { wipeSecret(scalar, sizeof scalar); }

bool generateKeyPair(PrivateRuntimeKey& key) {
  Algorithm ecdsa = openAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
  Key made;
  // The order is bcrypt's: a generated key can't be used or exported until it is finalized. The
  // provider is declared before the key and so is closed after it.
  if (!ecdsa.isOpen() || !BCRYPT_SUCCESS(BCryptGenerateKeyPair(ecdsa.get(), made.receive(), 256, 0)) ||
      !BCRYPT_SUCCESS(BCryptFinalizeKeyPair(made.get(), 0))) {
    return false;
  }
  std::vector<uint8_t> blob(sizeof(BCRYPT_ECCKEY_BLOB) + kRuntimeKeySize + kCoordinateSize);
  ULONG length = 0;
  bool ok = BCRYPT_SUCCESS(BCryptExportKey(made.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(),
                                           static_cast<ULONG>(blob.size()), &length, 0)) &&
            length == blob.size();
  // The first 64 bytes after the header are X||Y, already in RuntimeKey's order, and the 32 after
  // them are the scalar.
  if (ok) {
    std::memcpy(key.publicKey.point, blob.data() + sizeof(BCRYPT_ECCKEY_BLOB), kRuntimeKeySize);
    std::memcpy(key.scalar, blob.data() + sizeof(BCRYPT_ECCKEY_BLOB) + kRuntimeKeySize, kCoordinateSize);
  }
  wipeSecret(blob.data(), blob.size());
  return ok;
}

// The digest goes in as it is, with no padding information, as ECDSA has none. The const_cast only
// suits the parameter type: the call reads the digest. The result is already r||s and must fill
// the signature exactly.
bool signDigest(const PrivateRuntimeKey& key, const Sha256Digest& digest, RawSignature& signature) {
  Algorithm ecdsa = openAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
  Key pair = importKey(ecdsa, key.publicKey, key.scalar);
  ULONG length = 0;
  return pair.isOpen() &&
         BCRYPT_SUCCESS(BCryptSignHash(pair.get(), nullptr, const_cast<PUCHAR>(digest.data()),
                                       static_cast<ULONG>(digest.size()), signature.data(),
                                       static_cast<ULONG>(signature.size()), &length, 0)) &&
         length == signature.size();
}

// The import does the work: the key is made without a scalar and dropped at once, and only its
// success counts.
bool isCurvePoint(const RuntimeKey& key) {
  Algorithm ecdsa = openAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
  return importKey(ecdsa, key, nullptr).isOpen();
}

}  // namespace morla::pack
