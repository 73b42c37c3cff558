// The native body of runtime signing: OpenSSL's libcrypto through its 3.0
// interfaces (EVP keys built from raw parameters, ECDSA_SIG for r||s).
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstring>
#include <vector>

#include "pack/runtime_signing.h"
#include "platform/unique_handle.h"

namespace morla::pack {

namespace {
// The free function is a template argument, so a handle stores nothing but its pointer. Number
// uses BN_clear_free, which zeroes the value first, because it can hold the private scalar.
template <typename T, void (*Free)(T*)>
struct OpenSslTraits {
  using Native = T*;
  static Native empty() { return nullptr; }
  static bool isEmpty(Native p) { return p == nullptr; }
  static void close(Native p) { Free(p); }
};
using Pkey = platform::UniqueHandle<OpenSslTraits<EVP_PKEY, EVP_PKEY_free>>;
using PkeyContext = platform::UniqueHandle<OpenSslTraits<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Number = platform::UniqueHandle<OpenSslTraits<BIGNUM, BN_clear_free>>;
using ParamBuilder = platform::UniqueHandle<OpenSslTraits<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = platform::UniqueHandle<OpenSslTraits<OSSL_PARAM, OSSL_PARAM_free>>;
using EcdsaSignature = platform::UniqueHandle<OpenSslTraits<ECDSA_SIG, ECDSA_SIG_free>>;

constexpr int kCoordinateSize = kRuntimeKeySize / 2;

// The key of `point`, with the private scalar when one is given.
Pkey importKey(const RuntimeKey& key, const uint8_t* scalar) {
  // OpenSSL expects the form byte in front of the coordinates, which RuntimeKey doesn't store: 1 +
  // 32 + 32 = 65 bytes.
  uint8_t encoded[1 + kRuntimeKeySize] = {0x04};  // an uncompressed point
  std::memcpy(encoded + 1, key.point, kRuntimeKeySize);
  ParamBuilder builder(OSSL_PARAM_BLD_new());
  // A number from the secure heap makes the builder place its copy of the scalar there too, where
  // the heap has been set up. Without a scalar the handle stays empty.
  Number d(scalar != nullptr ? BN_secure_new() : nullptr);
  // The builder keeps pointers to the pushed point and number until OSSL_PARAM_BLD_to_param has
  // run, so both must live until then.
  if (!builder.isOpen() || (scalar != nullptr && (!d.isOpen() || BN_bin2bn(scalar, 32, d.get()) == nullptr)) ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded) != 1 ||
      (scalar != nullptr && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1)) {
    return Pkey();
  }
  Params params(OSSL_PARAM_BLD_to_param(builder.get()));
  PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  Pkey made;
  // The selection has to match what was pushed: a key pair with the scalar, a public key without
  // it. A point that is off the curve fails in EVP_PKEY_fromdata.
  if (!params.isOpen() || !context.isOpen() || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), made.receive(), scalar != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                        params.get()) != 1) {
    return Pkey();
  }
  return made;
}

// Writes one number of the key as exactly 32 big-endian bytes. A value that needs only 31 gets a
// leading zero; without it, the bytes of X||Y would shift.
bool numberParam(const EVP_PKEY* key, const char* name, uint8_t* out) {
  BIGNUM* value = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &value) != 1) return false;
  // OpenSSL allocated the number for us, as the pointer went in null, so it is ours to free.
  Number owned(value);
  return BN_bn2binpad(owned.get(), out, kCoordinateSize) == kCoordinateSize;
}
}  // namespace

void wipeSecret(void* data, size_t size) { OPENSSL_cleanse(data, size); }

PrivateRuntimeKey::~PrivateRuntimeKey() { wipeSecret(scalar, sizeof scalar); }

// The three numbers go straight into the caller's key one after another, so after a false result
// its contents must not be used.
bool generateKeyPair(PrivateRuntimeKey& key) {
  Pkey made(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  return made.isOpen() && numberParam(made.get(), OSSL_PKEY_PARAM_PRIV_KEY, key.scalar) &&
         numberParam(made.get(), OSSL_PKEY_PARAM_EC_PUB_X, key.publicKey.point) &&
         numberParam(made.get(), OSSL_PKEY_PARAM_EC_PUB_Y, key.publicKey.point + kCoordinateSize);
}

// EVP signs into DER, whose length varies, while the signature here has a fixed size. The DER is
// therefore parsed and r and s are written out at full width.
bool signDigest(const PrivateRuntimeKey& key, const Sha256Digest& digest, RawSignature& signature) {
  Pkey pkey = importKey(key.publicKey, key.scalar);
  PkeyContext context(pkey.isOpen() ? EVP_PKEY_CTX_new(pkey.get(), nullptr) : nullptr);
  size_t length = 0;
  // The call without a buffer gives only the largest possible size. The second call sets length to
  // the size really used, and that one goes to the parser.
  if (!context.isOpen() || EVP_PKEY_sign_init(context.get()) != 1 ||
      EVP_PKEY_sign(context.get(), nullptr, &length, digest.data(), digest.size()) != 1) {
    return false;
  }
  std::vector<uint8_t> der(length);
  if (EVP_PKEY_sign(context.get(), der.data(), &length, digest.data(), digest.size()) != 1) return false;
  // The parser moves the pointer it is given, so it gets a copy.
  const uint8_t* cursor = der.data();
  EcdsaSignature parsed(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(length)));
  if (!parsed.isOpen()) return false;
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  // r and s still belong to the parsed signature and must not be freed on their own.
  ECDSA_SIG_get0(parsed.get(), &r, &s);
  return BN_bn2binpad(r, signature.data(), kCoordinateSize) == kCoordinateSize &&
         BN_bn2binpad(s, signature.data() + kCoordinateSize, kCoordinateSize) == kCoordinateSize;
}

// Decoding the point checks it against the curve's equation, so a successful import is the answer.
bool isCurvePoint(const RuntimeKey& key) { return importKey(key, nullptr).isOpen(); }

}  // namespace morla::pack
