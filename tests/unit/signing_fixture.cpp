// Test keys and signatures from libcrypto, independent of the code under test.
#include "signing_fixture.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace morla::test {

TestKey::TestKey() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  uint8_t point[65];
  size_t size = 0;
  if (key == nullptr ||
      EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &size) != 1 ||
      size != sizeof point) {
    throw std::runtime_error("no test key");
  }
  std::copy(point + 1, point + 65, point_.begin());
  key_ = key;
}

TestKey::~TestKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::vector<uint8_t> TestKey::signatureFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
  std::string message = "Morla runtime file 1\n" + name + "\n";
  message.append(bytes.begin(), bytes.end());
  uint8_t digest[32];
  SHA256(reinterpret_cast<const uint8_t*>(message.data()), message.size(), digest);
  uint8_t id[32];
  SHA256(point_.data(), point_.size(), id);

  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(static_cast<EVP_PKEY*>(key_), nullptr);
  uint8_t der[80];
  size_t derSize = sizeof der;
  if (context == nullptr || EVP_PKEY_sign_init(context) != 1 ||
      EVP_PKEY_sign(context, der, &derSize, digest, sizeof digest) != 1) {
    throw std::runtime_error("no test signature");
  }
  EVP_PKEY_CTX_free(context);
  const uint8_t* at = der;
  ECDSA_SIG* pair = d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(derSize));
  std::vector<uint8_t> file = {'M', 'o', 'r', 'l', 'a', 'S', 'g', '1'};
  file.insert(file.end(), id, id + 8);
  file.resize(80);
  BN_bn2binpad(ECDSA_SIG_get0_r(pair), file.data() + 16, 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(pair), file.data() + 48, 32);
  ECDSA_SIG_free(pair);
  return file;
}

}  // namespace morla::test
