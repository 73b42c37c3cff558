// POSIX body of the system queries. There is no registry, no version
// resource and no Authenticode here: keys never exist, files have no
// FileVersion and no program verifies. SHA-256 and ECDSA come from libcrypto. The "system directory" is a stand-in that
// tests and development point where they like.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/system_info.h"
#include "text/text.h"

namespace morla::platform {

bool registryKeyExists(RegistryRoot, const char*) { return false; }

bool systemDirectory(char* buffer, uint32_t capacity) {
  // Once the variable is set, its outcome is final: a value too long for the buffer fails and does
  // not fall back to "/usr/lib".
  if (std::getenv("MORLA_SYSTEM_DIRECTORY") != nullptr) {
    return getEnvironment("MORLA_SYSTEM_DIRECTORY", buffer, capacity);
  }
  // "/usr/lib" has 8 characters, so a smaller count means that the buffer cut it short.
  return copyText(buffer, static_cast<int>(capacity), "/usr/lib") == 8;
}

bool fileVersionString(const char*, char*, int) { return false; }

bool lastAccessDate(File& file, char* out, int capacity) {
  struct stat st;
  struct tm parts;
  // gmtime_r gives the date in UTC, so the same file shows the same date in every time zone.
  if (!file.isOpen() || fstat(static_cast<int>(file.nativeHandle()), &st) != 0 ||
      gmtime_r(&st.st_atime, &parts) == nullptr) {
    return false;
  }
  char text[48];
  // Month first and without leading zeros: 5 March 2024 reads "3/5/2024".
  snprintf(text, sizeof text, "%d/%d/%d", parts.tm_mon + 1, parts.tm_mday, parts.tm_year + 1900);
  copyText(out, capacity, text);
  return true;
}

bool verifyTrustedSignature(const char*, uint32_t* status) {
  // `status` is optional and may be null.
  if (status != nullptr) *status = 0x800B0001;  // TRUST_E_PROVIDER_UNKNOWN
  return false;
}

// Hashes `data` and then, when `path` is given, the file's content as one continuous stream. Any
// failure on the way clears `done`, which skips the remaining steps but still reaches the free.
// `digest` needs room for 32 bytes.
bool sha256(const void* data, uint32_t size, const char* path, uint8_t* digest) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool done = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 &&
              EVP_DigestUpdate(context, data, size) == 1;
  if (done && path != nullptr) {
    File file = File::openRead(path);
    done = file.isOpen();
    // Too large to put on a thread's stack lightly, so it is static; thread_local gives each
    // thread its own, and hashes running side by side do not mix their data.
    static thread_local uint8_t block[1 << 16];
    // 0 is the end of the file and leaves `done` true. An error gives -1, which must not be taken
    // for a size; it clears `done` and so ends the loop.
    for (int32_t got = 0; done && (got = file.read(block, sizeof block)) != 0;) {
      done = got > 0 && EVP_DigestUpdate(context, block, static_cast<size_t>(got)) == 1;
    }
  }
  done = done && EVP_DigestFinal_ex(context, digest, nullptr) == 1;
  EVP_MD_CTX_free(context);
  return done;
}

// `key` is X and Y and `signature` is r and s, each number 32 bytes with the highest byte first;
// `digest` is 32 bytes.
bool ecdsaP256Verifies(const uint8_t* key, const uint8_t* digest, const uint8_t* signature) {
  uint8_t point[65] = {0x04};  // uncompressed: X then Y
  std::memcpy(point + 1, key, 64);
  char group[] = "prime256v1";
  // The parameters point at `group` and `point` and do not copy them, so both must live until
  // EVP_PKEY_fromdata has run.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                         OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point),
                         OSSL_PARAM_construct_end()};
  EVP_PKEY_CTX* import = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* publicKey = nullptr;
  if (import == nullptr || EVP_PKEY_fromdata_init(import) != 1 ||
      EVP_PKEY_fromdata(import, &publicKey, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    publicKey = nullptr;
  }
  EVP_PKEY_CTX_free(import);
  // libcrypto takes the signature DER-encoded.
  ECDSA_SIG* pair = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(signature, 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature + 32, 32, nullptr);
  unsigned char* der = nullptr;
  int derSize = 0;
  if (pair != nullptr && r != nullptr && s != nullptr && ECDSA_SIG_set0(pair, r, s) == 1) {
    // BN_free below would otherwise free them a second time, after the pair has.
    r = s = nullptr;  // the pair owns them now
    // With `der` null, libcrypto allocates the buffer itself, so it is released with OPENSSL_free.
    derSize = i2d_ECDSA_SIG(pair, &der);
  }
  bool verified = false;
  EVP_PKEY_CTX* check = publicKey != nullptr && derSize > 0 ? EVP_PKEY_CTX_new(publicKey, nullptr) : nullptr;
  if (check != nullptr && EVP_PKEY_verify_init(check) == 1) {
    // Only 1 means a match; 0 is a wrong signature and a negative value an error, and both give
    // false.
    verified = EVP_PKEY_verify(check, der, static_cast<size_t>(derSize), digest, 32) == 1;
  }
  // These free functions accept null, so every failure above can run through this one clean-up.
  EVP_PKEY_CTX_free(check);
  OPENSSL_free(der);
  BN_free(r);
  BN_free(s);
  ECDSA_SIG_free(pair);
  EVP_PKEY_free(publicKey);
  return verified;
}

void restrictLibrarySearch() {}

void* systemFunction(const char*, const char*) { return nullptr; }

}  // namespace morla::platform
