// Test keys and signatures from morla-pack's signing, which is not the code
// under test: the installer's check of them is.
#include "signing_fixture.h"

#include <algorithm>
#include <stdexcept>

#include "pack/runtime_keys.h"
#include "platform/system_info.h"

namespace morla::test {

TestKey::TestKey() {
  if (!pack::generateKeyPair(key_)) throw std::runtime_error("no test key");
  std::copy(std::begin(key_.publicKey.point), std::end(key_.publicKey.point), point_.begin());
}

std::vector<uint8_t> TestKey::signatureFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
  std::string message = kRuntimeSignedPreamble + name + "\n";
  message.append(bytes.begin(), bytes.end());
  pack::Sha256Digest digest;
  pack::RuntimeSignature signature;
  pack::keyIdBytes(key_.publicKey, signature.keyId);
  if (!platform::sha256(message.data(), static_cast<uint32_t>(message.size()), nullptr, digest.data()) ||
      !pack::signDigest(key_, digest, signature.value)) {
    throw std::runtime_error("no test signature");
  }
  std::string file = pack::signatureFileBytes(signature);
  return std::vector<uint8_t>(file.begin(), file.end());
}

}  // namespace morla::test
