// The installer record as morla-pack finds it in a stub read block by block:
// the same verdict as findInstallerRecord over the whole, wherever the blocks
// cut it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "package/installer_record.h"
#include "pack/stub_record.h"

namespace morla::pack {
namespace {

std::vector<uint8_t> recordBytes(uint32_t size, uint32_t codePage) {
  std::vector<uint8_t> out(kInstallerRecordMarker, kInstallerRecordMarker + kInstallerRecordMarkerSize);
  for (uint32_t value : {size, codePage}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  return out;
}

// `length` bytes of filler (never the marker's first byte) with records at the offsets.
std::vector<uint8_t> stubWith(size_t length, const std::vector<std::pair<size_t, std::vector<uint8_t>>>& records) {
  std::vector<uint8_t> stub(length);
  for (size_t i = 0; i < length; ++i) stub[i] = static_cast<uint8_t>("stub image "[i % 11]);
  for (const auto& [offset, bytes] : records) {
    size_t fits = offset + bytes.size() <= length ? bytes.size() : length - offset;
    std::memcpy(stub.data() + offset, bytes.data(), fits);
  }
  return stub;
}

TEST(RecordScanner, AgreesWithTheWholeStubSearchWhereverBlocksEnd) {
  std::vector<uint8_t> record = recordBytes(24, 1251);
  std::vector<uint8_t> marker(kInstallerRecordMarker, kInstallerRecordMarker + kInstallerRecordMarkerSize);
  struct Case {
    const char* what;
    std::vector<uint8_t> stub;
    RecordState state;
  } cases[] = {
      {"none", stubWith(300, {}), RecordState::Missing},
      {"at the start", stubWith(300, {{0, record}}), RecordState::Found},
      {"in the middle", stubWith(300, {{131, record}}), RecordState::Found},
      {"ending the stub", stubWith(300, {{276, record}}), RecordState::Found},
      {"cut off by the end", stubWith(300, {{280, record}}), RecordState::Missing},
      {"a marker without room for the rest", stubWith(300, {{284, marker}}), RecordState::Missing},
      {"twice", stubWith(300, {{10, record}, {200, record}}), RecordState::Twice},
      {"back to back", stubWith(300, {{100, record}, {124, record}}), RecordState::Twice},
      {"once, and once cut off", stubWith(300, {{40, record}, {290, record}}), RecordState::Found},
  };
  for (const Case& c : cases) {
    int64_t whole = findInstallerRecord(c.stub.data(), c.stub.size());
    EXPECT_EQ(whole >= 0, c.state == RecordState::Found) << c.what;
    for (size_t block : {size_t{1}, size_t{7}, size_t{23}, size_t{24}, size_t{25}, size_t{64}, c.stub.size()}) {
      RecordScanner scanner;
      for (size_t at = 0; at < c.stub.size(); at += block) {
        scanner.feed(c.stub.data() + at, std::min(block, c.stub.size() - at));
      }
      EXPECT_EQ(scanner.state(), c.state) << c.what << ", blocks of " << block;
      if (c.state != RecordState::Found) continue;
      EXPECT_EQ(scanner.offset(), static_cast<uint64_t>(whole)) << c.what << ", blocks of " << block;
      EXPECT_TRUE(scanner.holdsCodePage()) << c.what;
      EXPECT_EQ(scanner.codePage(), 1251u) << c.what << ", blocks of " << block;
    }
  }
}

TEST(RecordScanner, ARecordTooShortForACodePageHoldsNone) {
  for (uint32_t size : {0u, 16u, 20u, 23u}) {
    std::vector<uint8_t> stub = stubWith(100, {{30, recordBytes(size, 932)}});
    RecordScanner scanner;
    scanner.feed(stub.data(), stub.size());
    EXPECT_EQ(scanner.state(), RecordState::Found) << size;
    EXPECT_FALSE(scanner.holdsCodePage()) << size;
    EXPECT_EQ(scanner.codePage(), 0u) << size;
  }
  // A later stub's longer record still has the code page where this one reads it.
  std::vector<uint8_t> longer = recordBytes(32, 936);
  longer.insert(longer.end(), 8, 0xAB);
  std::vector<uint8_t> stub = stubWith(100, {{30, longer}});
  RecordScanner scanner;
  scanner.feed(stub.data(), stub.size());
  EXPECT_EQ(scanner.codePage(), 936u);
}

}  // namespace
}  // namespace morla::pack
