// The installer record as morla-pack finds it in a stub read block by block:
// the same verdict as findInstallerRecord over the whole, wherever the blocks
// cut it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "package/installer_record.h"
#include "pack/stub_record.h"

namespace morla::pack {
namespace {

// A whole record whose size field says `size`, with `host` in the maker host's place.
std::vector<uint8_t> recordBytes(uint32_t size, uint32_t codePage, const std::string& host = "") {
  // The layout is the marker, the size, the code page and then the host. `size` only fills its
  // field: the result has sizeof(InstallerRecord) bytes whatever it claims, which lets tests
  // describe shorter and longer records.
  std::vector<uint8_t> out(kInstallerRecordMarker, kInstallerRecordMarker + kInstallerRecordMarkerSize);
  for (uint32_t value : {size, codePage}) {
    // Lowest byte first: 1251, which is 0x04E3, is stored as E3 04 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  out.insert(out.end(), host.begin(), host.end());
  out.resize(sizeof(InstallerRecord), 0);
  return out;
}

// `length` bytes of filler (never the marker's first byte) with records at the offsets.
std::vector<uint8_t> stubWith(size_t length, const std::vector<std::pair<size_t, std::vector<uint8_t>>>& records) {
  std::vector<uint8_t> stub(length);
  for (size_t i = 0; i < length; ++i) stub[i] = static_cast<uint8_t>("stub image "[i % 11]);
  for (const auto& [offset, bytes] : records) {
    // A record that runs past the end is cut there: at offset 248 of 300 only 52 of its 56 bytes
    // are copied. The offset must not exceed the length, or the subtraction would wrap around.
    size_t fits = offset + bytes.size() <= length ? bytes.size() : length - offset;
    std::memcpy(stub.data() + offset, bytes.data(), fits);
  }
  return stub;
}

// The expected states follow from a record of 56 bytes. At 244 it ends exactly with the 300-byte
// stub and counts; at 248 it lacks 4 bytes and does not. A second record makes the result Twice
// only if it is whole, so the one begun at 290 leaves the first as Found.
TEST(RecordScanner, AgreesWithTheWholeStubSearchWhereverBlocksEnd) {
  std::vector<uint8_t> record = recordBytes(sizeof(InstallerRecord), 1251, "maker.example");
  std::vector<uint8_t> marker(kInstallerRecordMarker, kInstallerRecordMarker + kInstallerRecordMarkerSize);
  struct Case {
    const char* what;
    std::vector<uint8_t> stub;
    RecordState state;
  } cases[] = {
      {"none", stubWith(300, {}), RecordState::Missing},
      {"at the start", stubWith(300, {{0, record}}), RecordState::Found},
      {"in the middle", stubWith(300, {{131, record}}), RecordState::Found},
      {"ending the stub", stubWith(300, {{244, record}}), RecordState::Found},
      {"cut off by the end", stubWith(300, {{248, record}}), RecordState::Missing},
      {"a marker without room for the rest", stubWith(300, {{260, marker}}), RecordState::Missing},
      {"twice", stubWith(300, {{10, record}, {200, record}}), RecordState::Twice},
      {"back to back", stubWith(300, {{100, record}, {156, record}}), RecordState::Twice},
      {"once, and once cut off", stubWith(300, {{40, record}, {290, record}}), RecordState::Found},
  };
  for (const Case& c : cases) {
    int64_t whole = findInstallerRecord(c.stub.data(), c.stub.size());
    // The whole-stub search has one negative answer for both no record and two, so only Found can
    // be compared with it.
    EXPECT_EQ(whole >= 0, c.state == RecordState::Found) << c.what;
    // Small blocks cut the marker and the fields at many places; 55, 56 and 57 lie around the
    // record's own length, and the last size feeds the stub in one piece.
    for (size_t block : {size_t{1}, size_t{7}, size_t{23}, size_t{55}, size_t{56}, size_t{57}, c.stub.size()}) {
      // The scanner gathers state from block to block, so each block size needs a new one.
      RecordScanner scanner;
      for (size_t at = 0; at < c.stub.size(); at += block) {
        scanner.feed(c.stub.data() + at, std::min(block, c.stub.size() - at));
      }
      EXPECT_EQ(scanner.state(), c.state) << c.what << ", blocks of " << block;
      if (c.state != RecordState::Found) continue;
      // The offset counts from the start of the stub, not of a block: with blocks of 7, the record
      // at 131 begins 5 bytes into the nineteenth.
      EXPECT_EQ(scanner.offset(), static_cast<uint64_t>(whole)) << c.what << ", blocks of " << block;
      EXPECT_TRUE(scanner.holdsCodePage()) << c.what;
      EXPECT_EQ(scanner.codePage(), 1251u) << c.what << ", blocks of " << block;
      EXPECT_EQ(scanner.makerHost(), "maker.example") << c.what << ", blocks of " << block;
    }
  }
}

// The code page ends at byte 24 of the record, so a size field of 23 or less leaves it out. The
// bytes do contain 932 here, and the scanner must go by the stated size and report 0; the record
// itself still counts as found.
TEST(RecordScanner, ARecordTooShortForACodePageHoldsNone) {
  for (uint32_t size : {0u, 16u, 20u, 23u}) {
    std::vector<uint8_t> stub = stubWith(100, {{30, recordBytes(size, 932)}});
    RecordScanner scanner;
    scanner.feed(stub.data(), stub.size());
    EXPECT_EQ(scanner.state(), RecordState::Found) << size;
    EXPECT_FALSE(scanner.holdsCodePage()) << size;
    EXPECT_EQ(scanner.codePage(), 0u) << size;
    EXPECT_FALSE(scanner.holdsMakerHost()) << size;
  }
  // A later stub's longer record still has the code page where this one reads it.
  std::vector<uint8_t> longer = recordBytes(32, 936);
  // Everything behind the code page is overwritten, so 936 can only come from its fixed place
  // ahead of byte 24.
  std::fill(longer.begin() + 24, longer.end(), 0xAB);
  std::vector<uint8_t> stub = stubWith(100, {{30, longer}});
  RecordScanner scanner;
  scanner.feed(stub.data(), stub.size());
  EXPECT_EQ(scanner.codePage(), 936u);
}

TEST(RecordScanner, TheMakerHostIsReadOnlyFromARecordThatHoldsOne) {
  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    // Kept apart from the host, because a record may hold the field and leave it empty.
    bool holds;
    std::string host;
  } cases[] = {
      {"left as built", recordBytes(56, 0), true, ""},
      {"recorded", recordBytes(56, 0, "127.77.0.9"), true, "127.77.0.9"},
      {"the longest", recordBytes(56, 0, std::string(29, 'h')), true, std::string(29, 'h')},
      {"no zero byte in the field", recordBytes(56, 0, std::string(32, 'h')), true, std::string(32, 'h')},
      {"up to the first zero", recordBytes(56, 0, std::string("a.b\0c.d", 7)), true, "a.b"},
      {"a later, longer record", recordBytes(64, 0, "maker.example"), true, "maker.example"},
      {"a record of the code page's time", recordBytes(24, 1252, "maker.example"), false, ""},
      {"one byte short", recordBytes(55, 1252, "maker.example"), false, ""},
  };
  // The host field spans bytes 24 to 55, so a stated size of 55 is one short although the bytes
  // are there. With 32 letters and no zero the read must stop at the field's end: the record lies
  // at 30 of 100, and filler follows it directly.
  for (const Case& c : cases) {
    std::vector<uint8_t> stub = stubWith(100, {{30, c.record}});
    RecordScanner scanner;
    scanner.feed(stub.data(), stub.size());
    EXPECT_EQ(scanner.holdsMakerHost(), c.holds) << c.what;
    EXPECT_EQ(scanner.makerHost(), c.host) << c.what;
  }
}

}  // namespace
}  // namespace morla::pack
