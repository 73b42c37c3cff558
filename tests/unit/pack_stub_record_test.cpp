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

// Low byte first, as the record stores its numbers: 1252, or 0x4E4, becomes E4 04 00 00.
void putU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A point whose every byte is `fill`, standing for a key.
RuntimeKey keyOf(uint8_t fill) {
  RuntimeKey key;
  std::fill(std::begin(key.point), std::end(key.point), fill);
  return key;
}

// A record whose size field says `size`, with `host` in the maker host's
// place and `keyCount` and the points of `keys` after it, `length` bytes long
// (a whole record unless said).
std::vector<uint8_t> recordBytes(uint32_t size, uint32_t codePage, const std::string& host = "", uint32_t keyCount = 0,
                                 const std::vector<RuntimeKey>& keys = {}, size_t length = sizeof(InstallerRecord)) {
  // The fields are the marker in bytes 0 to 15, the size at 16, the code page at 20, the maker
  // host in 24 to 55, the key count at 56 and four key slots of 64 bytes from 60, which ends at
  // 316. `size` is just written into its field; `length` sets how many bytes there are, so a test
  // can make the two disagree.
  std::vector<uint8_t> out(kInstallerRecordMarker, kInstallerRecordMarker + kInstallerRecordMarkerSize);
  putU32(out, size);
  putU32(out, codePage);
  out.insert(out.end(), host.begin(), host.end());
  // Fills the rest of the 32-byte host field with zeros, so that the count lands at its offset
  // whatever the host's length. A longer host would be cut here.
  out.resize(kInstallerRecordRuntimeKeyCountOffset, 0);
  putU32(out, keyCount);
  for (const RuntimeKey& key : keys) out.insert(out.end(), std::begin(key.point), std::end(key.point));
  // Zeroes the unused key slots, or cuts the record when `length` is shorter than what was
  // written.
  out.resize(length, 0);
  return out;
}

// A record as the stubs before runtime keys carry it: 56 bytes.
std::vector<uint8_t> olderRecordBytes(uint32_t codePage, const std::string& host = "") {
  // The key count is written at byte 56 and cut off again by the length of 56, so what follows the
  // record is the stub's own filler.
  return recordBytes(kInstallerRecordSizeWithMakerHost, codePage, host, 0, {}, kInstallerRecordSizeWithMakerHost);
}

// `length` bytes of filler (never the marker's first byte) with records at the offsets.
std::vector<uint8_t> stubWith(size_t length, const std::vector<std::pair<size_t, std::vector<uint8_t>>>& records) {
  std::vector<uint8_t> stub(length);
  for (size_t i = 0; i < length; ++i) stub[i] = static_cast<uint8_t>("stub image "[i % 11]);
  for (const auto& [offset, bytes] : records) {
    // A record that runs past the end is cut to what fits: at offset 948 of 1000, 52 bytes are
    // copied. The offset must not exceed `length`, or the subtraction would wrap around.
    size_t fits = offset + bytes.size() <= length ? bytes.size() : length - offset;
    std::memcpy(stub.data() + offset, bytes.data(), fits);
  }
  return stub;
}

TEST(RecordScanner, AgreesWithTheWholeStubSearchWhereverBlocksEnd) {
  const std::vector<RuntimeKey> keys = {keyOf(0x11), keyOf(0x22), keyOf(0x33)};
  std::vector<uint8_t> record = recordBytes(sizeof(InstallerRecord), 1251, "maker.example", 3, keys);
  std::vector<uint8_t> older = olderRecordBytes(1251, "maker.example");
  std::vector<uint8_t> marker(kInstallerRecordMarker, kInstallerRecordMarker + kInstallerRecordMarkerSize);
  const size_t n = 1000;
  const size_t whole = sizeof(InstallerRecord);
  // A record counts as found once 56 bytes of it are there, the older size. With 56 left before
  // the end it is Found without its keys, with 52 it is Missing, and a marker cut off after 10
  // bytes doesn't count as a second record. In the back to back rows the next marker starts right
  // at the end of the first record, at 100 + 316 or 100 + 56, so the scanner must not skip past
  // it.
  struct Case {
    const char* what;
    std::vector<uint8_t> stub;
    RecordState state;
    bool keysHeld;  // when Found: all of the record's bytes are in the stub
  } cases[] = {
      {"none", stubWith(n, {}), RecordState::Missing, false},
      {"at the start", stubWith(n, {{0, record}}), RecordState::Found, true},
      {"in the middle", stubWith(n, {{431, record}}), RecordState::Found, true},
      {"ending the stub", stubWith(n, {{n - whole, record}}), RecordState::Found, true},
      {"cut off after the maker host", stubWith(n, {{n - 56, record}}), RecordState::Found, false},
      {"an older record ending the stub", stubWith(n, {{n - 56, older}}), RecordState::Found, false},
      {"an older record in the middle", stubWith(n, {{431, older}}), RecordState::Found, false},
      {"cut off by the end", stubWith(n, {{n - 52, record}}), RecordState::Missing, false},
      {"a marker without room for the rest", stubWith(n, {{n - 40, marker}}), RecordState::Missing, false},
      {"twice", stubWith(n, {{10, record}, {600, record}}), RecordState::Twice, false},
      {"back to back", stubWith(n, {{100, record}, {100 + whole, record}}), RecordState::Twice, false},
      {"an older one back to back", stubWith(n, {{100, older}, {156, older}}), RecordState::Twice, false},
      {"once, and once cut off", stubWith(n, {{40, record}, {n - 10, record}}), RecordState::Found, true},
  };
  for (const Case& c : cases) {
    // The search over the whole stub gives a negative result both for no record and for two, so it
    // can confirm just Found. Telling Missing from Twice rests on the expected state.
    int64_t found = findInstallerRecord(c.stub.data(), c.stub.size());
    EXPECT_EQ(found >= 0, c.state == RecordState::Found) << c.what;
    // Sizes just below, at and just above 56 and 316 put the cuts near the ends of both record
    // lengths, 1 cuts after each byte, and the stub's own size feeds it in one piece.
    for (size_t block : {size_t{1}, size_t{7}, size_t{23}, size_t{55}, size_t{56}, size_t{57}, size_t{315},
                         size_t{316}, size_t{317}, c.stub.size()}) {
      RecordScanner scanner;
      for (size_t at = 0; at < c.stub.size(); at += block) {
        // The last block may be short: blocks of 317 leave 49 bytes of 1000.
        scanner.feed(c.stub.data() + at, std::min(block, c.stub.size() - at));
      }
      // No closing call tells the scanner that the stub has ended, so its answers must be right
      // after any feed. A record still waiting for its keys has to read as Found already.
      EXPECT_EQ(scanner.state(), c.state) << c.what << ", blocks of " << block;
      if (c.state != RecordState::Found) continue;
      EXPECT_EQ(scanner.offset(), static_cast<uint64_t>(found)) << c.what << ", blocks of " << block;
      EXPECT_TRUE(scanner.holdsCodePage()) << c.what;
      EXPECT_EQ(scanner.codePage(), 1251u) << c.what << ", blocks of " << block;
      EXPECT_EQ(scanner.makerHost(), "maker.example") << c.what << ", blocks of " << block;
      EXPECT_EQ(scanner.holdsRuntimeKeys(), c.keysHeld) << c.what << ", blocks of " << block;
      EXPECT_EQ(scanner.runtimeKeys(), c.keysHeld ? keys : std::vector<RuntimeKey>{}) << c.what << ", blocks of "
                                                                                       << block;
    }
  }
}

// Two conditions must both hold: the size field says at least 316, and the stub has that many
// bytes from the record's start. With the record at 30, a stub of 345 bytes is one short and gives
// no keys, though the size field promises them.
TEST(RecordScanner, RuntimeKeysAreReadOnlyFromARecordThatHoldsThemWhole) {
  const std::vector<RuntimeKey> four = {keyOf(1), keyOf(2), keyOf(3), keyOf(4)};
  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    size_t stubLength;  // the record starts at 30
    bool holds;
    // The count picks the first slots and is capped at four: 2 gives two keys even when the slots
    // after them are filled, and 7 gives four. A size of 56 means that the bytes after it are not
    // the record's, so a count and keys standing there are ignored.
    std::vector<RuntimeKey> keys;
  } cases[] = {
      {"left as built", recordBytes(316, 0), 400, true, {}},
      {"two", recordBytes(316, 1252, "", 2, {four[0], four[1]}), 400, true, {four[0], four[1]}},
      {"four", recordBytes(316, 1252, "", 4, four), 400, true, four},
      {"slots past the count are not keys", recordBytes(316, 1252, "", 2, four), 400, true, {four[0], four[1]}},
      {"a count above the slots gives every slot", recordBytes(316, 1252, "", 7, four), 400, true, four},
      {"a later, longer record", recordBytes(400, 1252, "", 2, four, 400), 500, true, {four[0], four[1]}},
      {"an older record with a key's bytes after it", recordBytes(56, 1252, "", 2, four), 400, false, {}},
      {"one byte short", recordBytes(315, 1252, "", 2, four), 400, false, {}},
      {"the stub ends one byte early", recordBytes(316, 1252, "", 2, four), 30 + 315, false, {}},
      {"the stub ends at the record's end", recordBytes(316, 1252, "", 2, four), 30 + 316, true, {four[0], four[1]}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> stub = stubWith(c.stubLength, {{30, c.record}});
    RecordScanner scanner;
    scanner.feed(stub.data(), stub.size());
    EXPECT_EQ(scanner.state(), RecordState::Found) << c.what;
    // Kept apart from the list itself, because a record left as built has room for keys and an
    // empty list, while an older record has no room at all.
    EXPECT_EQ(scanner.holdsRuntimeKeys(), c.holds) << c.what;
    EXPECT_EQ(scanner.runtimeKeys(), c.keys) << c.what;
  }
}

TEST(RecordScanner, ARecordTooShortForACodePageHoldsNone) {
  // The code page fills bytes 20 to 23, so a size of 24 is the first that covers it and 23 misses
  // it by one byte. The value 932 does stand in the stub each time; the size field alone keeps it
  // from being read, and 0 is returned.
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
  // Overwrites what follows the code page, so a reader that looked for it any further on would get
  // 0xAB bytes instead of 936.
  std::fill(longer.begin() + 24, longer.end(), 0xAB);
  std::vector<uint8_t> stub = stubWith(100, {{30, longer}});
  RecordScanner scanner;
  scanner.feed(stub.data(), stub.size());
  EXPECT_EQ(scanner.codePage(), 936u);
}

// The host needs a size of at least 56, the end of its field; at 24 and 55 it is withheld although
// its bytes are there. It ends at the first zero byte, so "a.b", zero, "c.d" gives "a.b", or at
// the end of the field, so 32 letters without a zero come back whole.
TEST(RecordScanner, TheMakerHostIsReadOnlyFromARecordThatHoldsOne) {
  struct Case {
    const char* what;
    std::vector<uint8_t> record;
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
  for (const Case& c : cases) {
    std::vector<uint8_t> stub = stubWith(100, {{30, c.record}});
    RecordScanner scanner;
    scanner.feed(stub.data(), stub.size());
    // An empty host alone is ambiguous: a record left as built holds the field with nothing in it,
    // and a record that is too short has no such field.
    EXPECT_EQ(scanner.holdsMakerHost(), c.holds) << c.what;
    EXPECT_EQ(scanner.makerHost(), c.host) << c.what;
  }
}

}  // namespace
}  // namespace morla::pack
