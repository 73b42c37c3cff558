// Writes the package fuzzer's seed corpus: sound packages of every shape the
// format allows and a few broken ones. With --verify it checks instead that
// the engine gives each seed the outcome it was written for.
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"

using namespace morla;
using namespace morla::fuzz;

namespace {

// Refused means the open itself failed. ExtractFails means the package opened but its extraction
// didn't complete.
enum class Outcome { Extracts, ExtractFails, Refused };

struct Seed {
  std::string name;
  Bytes bytes;
  Outcome outcome;
  std::vector<SeedEntry> expectedFiles;  // checked after a whole extraction
};

// Builds compressible content from repeated words, where noise() gives bytes that hardly compress.
// Both depend only on size and seed, so each run writes the same corpus and --verify rebuilds the
// very same packages.
Bytes text(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"package ", "chunk ", "directory ", "setup ", "runtime ",
                                       "file ", "stream ", "entry\n", "the ", "of "};
  Bytes out;
  uint32_t x = seed * 2654435761u + 7;
  while (out.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const char* w = kWords[x % 10];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  // The last word may run past the requested size, so the surplus is cut off.
  out.resize(size);
  return out;
}

Bytes noise(size_t size, uint32_t seed) {
  Bytes out(size);
  uint32_t x = seed * 2246822519u + 3;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 8);
  }
  return out;
}

// Years count from 1980 in the top seven bits, then four bits of month and five of day. 18 January
// 1999 is 19 << 9 | 1 << 5 | 18, or 0x2632.
uint16_t dosDate(int year, int month, int day) { return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day); }
// Seconds are kept in steps of two to fit five bits, so an odd second is rounded down. 8:30:00
// gives 0x43C0.
uint16_t dosTime(int hour, int minute, int second) { return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2); }

SeedEntry file(const std::string& name, Bytes content) {
  SeedEntry e;
  e.name = name;
  e.content = std::move(content);
  e.lastWriteDate = dosDate(1999, 1, 18);
  e.lastWriteTime = dosTime(12, 0, 0);
  e.creationDate = dosDate(1999, 1, 19);
  e.creationTime = dosTime(8, 30, 0);
  return e;
}

// The name passed in must end in '/', since sound() tells folders from files by that and not by
// the attribute.
SeedEntry directory(const std::string& name) {
  SeedEntry e;
  e.name = name;
  e.attributes = 0x10;
  return e;
}

// Call this after the last change to the bytes. It lets a damaged seed get past the checksum to
// the check it is meant for. The package needs at least the four bytes of the CRC word.
void fixCrc(Bytes& package) {
  uint32_t crc = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), package.data(), static_cast<uInt>(package.size() - 4)));
  putLe32(package.data() + package.size() - 4, crc);
}

// A minimal PE image whose certificate table ends the file, with zero padding
// before the table, the way signing tools extend a file.
Bytes signedImage(const Bytes& package) {
  // The optional header starts after 64 bytes of DOS header, the 4-byte signature and the 20-byte
  // file header, at offset 88.
  constexpr size_t kOptional = 64 + 24;
  Bytes out(64 + 264, 0);
  out[0] = 'M';
  out[1] = 'Z';
  putLe32(out.data() + 0x3C, 64);
  std::memcpy(out.data() + 64, "PE\0\0", 4);
  out[kOptional] = 0x0B;  // PE32
  out[kOptional + 1] = 0x01;
  putLe32(out.data() + kOptional + 92, 16);  // data directory count
  const char image[] = "fake stub image";
  out.insert(out.end(), image, image + sizeof image);
  out.insert(out.end(), package.begin(), package.end());
  out.insert(out.end(), 3, 0);
  // Measured after the padding and before the table is added, so it is exactly where the table
  // begins.
  uint32_t tableOffset = static_cast<uint32_t>(out.size());
  Bytes table = noise(24, 99);
  out.insert(out.end(), table.begin(), table.end());
  // Entry 4 of the data directories describes the certificate table, and unlike the others it
  // holds a file offset, not a memory address. Entries take 8 bytes from offset 96 of the optional
  // header, so this one is at 88 + 96 + 32 = 216.
  putLe32(out.data() + kOptional + 96 + 8 * 4, tableOffset);
  putLe32(out.data() + kOptional + 96 + 8 * 4 + 4, static_cast<uint32_t>(table.size()));
  return out;
}

std::vector<Seed> seeds() {
  std::vector<Seed> out;
  auto sound = [&](const std::string& name, const SeedPackage& p) {
    std::vector<SeedEntry> files;
    for (const SeedEntry& e : p.entries) {
      // Folders have no content to compare, so only files are listed as expected. Names must be
      // distinct here, because each listed file is compared with its own content.
      if (!e.name.empty() && e.name.back() != '/') files.push_back(e);
    }
    out.push_back({name, p.build(), Outcome::Extracts, files});
  };

  SeedPackage empty;
  sound("sound-no-entries", empty);

  SeedPackage few;
  few.entries = {file("readme.txt", text(700, 1)), file("bin/tool.bin", noise(3000, 2)),
                 file("docs/guide/intro.txt", text(9000, 3)), file("a\\b.txt", text(40, 4))};
  few.strings[0] = "Example Publisher";
  few.strings[1] = "bin\\tool.bin /quiet";
  few.strings[2] = "Choose a folder for the example files.";
  few.strings[3] = ".";
  sound("sound-few-entries", few);

  SeedPackage dirs;
  dirs.entries = {directory("data/"), directory("data/empty/"), file("data/x.txt", text(300, 5)),
                  file("empty.txt", {})};
  sound("sound-directories-and-empty-file", dirs);

  SeedPackage three;
  // With pieces of 10000 bytes this content is split into 10000, 10000 and 5000.
  three.entries = {file("big.txt", text(25000, 6))};
  sound("sound-three-chunks", three);

  SeedPackage requirements;
  requirements.entries = {file("app.exe", noise(500, 7))};
  requirements.strings[4] = "rt1";
  requirements.strings[5] = "Example Runtime 1.0";
  requirements.strings[6] = "msvcrt.dll=7.0.2600.0;#HKLM\\Software\\Example\\Runtime=;~HKCU\\Software\\Rt=1 (x86);";
  sound("sound-requirements", requirements);

  SeedPackage password;
  password.entries = {file("secret.txt", text(200, 8))};
  const char word[] = "secret";
  // The length 6 leaves out the terminating zero of the array. The check supplies no password, and
  // the seed is still expected to extract in full.
  password.passwordHash = hashPassword(reinterpret_cast<const uint8_t*>(word), 6);
  sound("sound-password", password);

  SeedPackage attributes;
  attributes.entries = {file("readonly.txt", text(100, 9)), file("hidden.txt", text(100, 10)),
                        file("readme.txt", text(50, 11)), file("readme.txt", text(60, 12))};
  attributes.entries[0].attributes = 0x21;
  attributes.entries[1].attributes = 0x22;
  // 255 is the longest string that the one-byte length in front of it can describe.
  attributes.strings[0] = std::string(255, 'p');
  // The second readme.txt meets the first and is skipped.
  out.push_back({"sound-attributes-and-duplicate", attributes.build(), Outcome::Extracts,
                 {attributes.entries[0], attributes.entries[1], attributes.entries[2]}});

  // The wrapped package is the same as in sound-few-entries, so the same files must come out
  // although bytes surround it on both sides.
  out.push_back({"sound-signed-image", signedImage(few.build()), Outcome::Extracts, few.entries});

  Bytes badCrc = few.build();
  // One flipped bit inside the first chunk, with the CRC deliberately left as it was.
  badCrc[10] ^= 0x40;
  out.push_back({"refused-bad-crc", badCrc, Outcome::Refused, {}});

  Bytes truncated = few.build();
  // Cutting at the front keeps the trailer at the end of the file, but its CRC no longer matches
  // the bytes that remain.
  truncated.erase(truncated.begin(), truncated.begin() + 5);
  out.push_back({"refused-truncated", truncated, Outcome::Refused, {}});

  Bytes hugeDirectory = few.build();
  // The directory size is the first trailer word, 12 bytes from the end. The new value is still
  // positive as a signed 32-bit number but far larger than the file.
  putLe32(hugeDirectory.data() + hugeDirectory.size() - 12, 0x7FFFFFF0u);
  fixCrc(hugeDirectory);
  out.push_back({"refused-directory-size", hugeDirectory, Outcome::Refused, {}});

  Bytes manyEntries = empty.build();
  // The entry count lies 8 bytes from the end; it now claims 10001 entries in a package that has
  // none.
  putLe32(manyEntries.data() + manyEntries.size() - 8, 10001);
  fixCrc(manyEntries);
  out.push_back({"refused-entry-count", manyEntries, Outcome::Refused, {}});

  SeedPackage escape;
  escape.entries = {file("../escape.txt", text(10, 13))};
  out.push_back({"refused-escaping-name", escape.build(), Outcome::Refused, {}});

  SeedPackage sixItems;
  sixItems.strings[6] = "a=1;b=2;c=3;d=4;e=5;f=6;";
  out.push_back({"refused-six-requirements", sixItems.build(), Outcome::Refused, {}});

  Bytes longChunk = three.build();
  // The package starts with the first entry's first chunk length.
  longChunk[0] = 0xFF;
  // Read low byte first, FF 7F is a chunk length of 32767. Directory and trailer are untouched, so
  // the package opens and the fault only shows during extraction.
  longChunk[1] = 0x7F;
  fixCrc(longChunk);
  out.push_back({"extract-fails-chunk-length", longChunk, Outcome::ExtractFails, {}});

  SeedPackage oversized;
  oversized.entries = {file("over.txt", text(20000, 14))};
  // The whole content becomes one chunk that expands to 20000 bytes, twice the usual piece.
  oversized.pieceSize = 20000;
  out.push_back({"extract-fails-oversized-chunk", oversized.build(), Outcome::ExtractFails, {}});

  Bytes garbage = three.build();
  // Starting at 4 spares the two length bytes and the two-byte zlib header, so the damage falls in
  // the compressed data itself.
  for (size_t i = 4; i < 40; ++i) garbage[i] ^= 0x5A;
  fixCrc(garbage);
  out.push_back({"extract-fails-garbage-stream", garbage, Outcome::ExtractFails, {}});
  return out;
}

bool sameContent(std::string path, const Bytes& expected) {
  // The POSIX platform layer takes '\\' in stored names as a separator.
  for (char& c : path) c = c == '\\' ? '/' : c;
  std::ifstream in(path, std::ios::binary);
  // A file that is missing or can't be opened counts as different.
  if (!in) return false;
  Bytes got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return got == expected;
}

int verify() {
  char pattern[] = "/tmp/morla-seeds-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 2;
  const std::string base = pattern;
  int failures = 0;
  for (const Seed& s : seeds()) {
    const std::string input = base + "/" + s.name;
    const std::string output = base + "/out";
    if (!writeFile(input, s.bytes.data(), s.bytes.size())) return 2;
    RoundResult r = openAndExtract(input.c_str(), output);
    // The open result has to be looked at first: after a failed open, extractResult still holds
    // its initial Failed and would pass for a failed extraction.
    Outcome got = r.openResult != 0                               ? Outcome::Refused
                  : r.extractResult == ExtractResult::Completed ? Outcome::Extracts
                                                                  : Outcome::ExtractFails;
    bool ok = got == s.outcome;
    for (const SeedEntry& e : s.expectedFiles) {
      // After a wrong outcome or a first difference the remaining files are not compared, so at
      // most one file is named per seed.
      if (ok && !sameContent(output + "/" + e.name, e.content)) {
        std::printf("%s: %s differs\n", s.name.c_str(), e.name.c_str());
        ok = false;
      }
    }
    std::printf("%-36s %s\n", s.name.c_str(), ok ? "ok" : "UNEXPECTED OUTCOME");
    if (!ok) ++failures;
    removeTree(output);
  }
  removeTree(base);
  // 1 means some seed missed its outcome, while 2 is kept for a scratch folder or input file that
  // couldn't be written.
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before the folder form, since "--verify" is also a single argument and would otherwise
  // be taken as the folder name.
  if (argc == 2 && std::strcmp(argv[1], "--verify") == 0) return verify();
  if (argc != 2) {
    std::fprintf(stderr, "usage: morla-fuzz-seeds DIR | --verify\n");
    return 2;
  }
  for (const Seed& s : seeds()) {
    // The folder must already exist, because writeFile creates files but no directories.
    if (!writeFile(std::string(argv[1]) + "/" + s.name, s.bytes.data(), s.bytes.size())) {
      std::fprintf(stderr, "morla-fuzz-seeds: cannot write into %s\n", argv[1]);
      return 1;
    }
  }
  return 0;
}
