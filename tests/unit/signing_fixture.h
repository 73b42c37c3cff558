// A publisher's P-256 key for the tests, and signature files made with it
// the way morla-pack makes them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pack/runtime_signing.h"

namespace morla::test {

class TestKey {
 public:
  TestKey();
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;

  // X then Y, as the installer record holds it.
  const std::array<uint8_t, 64>& publicPoint() const { return point_; }
  // The 80-byte signature file of `bytes` known by `name`.
  std::vector<uint8_t> signatureFile(const std::string& name, const std::vector<uint8_t>& bytes) const;

 private:
  pack::PrivateRuntimeKey key_;
  std::array<uint8_t, 64> point_{};
};

}  // namespace morla::test
