// morla-pack's pure logic: MS-DOS times, entry names, name clashes, JSON
// strings and the progress line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/dos_time.h"
#include "pack/entries.h"
#include "pack/listing.h"
#include "pack/progress.h"

namespace morla::pack {
namespace {

// Runs tables of inputs through the packer's small pure functions and compares what comes back
// with literals. Times go to DOS form and back, names pass through checkEntryName one at a time
// and through checkNameClashes as a list, and other values become JSON text, attribute letters or
// a progress line. The name checks answer in words: an empty complaint in a table marks an input
// that must pass, and a filled one is searched for inside the message. The tests share no state.
TEST(DosTime, ConvertsUtcSecondsRoundingDownAndClamping) {
  struct Case {
    int64_t seconds;
    // The date packs years since 1980, month and day into 7, 4 and 5 bits: 0x2632 is 19, 1 and 18,
    // so 1999-01-18. The time packs hours, minutes and two-second units into 5, 6 and 5 bits:
    // 0xBF7D is 23, 59 and 29, so 23:59:58.
    uint16_t date;
    uint16_t time;
    const char* text;
  } cases[] = {
      {916660800, 0x2632, 0x6000, "1999-01-18T12:00:00"},
      {916734601, 0x2633, 0x43C0, "1999-01-19T08:30:00"},   // odd second rounds down
      {1709251198, 0x585D, 0xBF7D, "2024-02-29T23:59:58"},  // leap day
      {315532800, 0x0021, 0x0000, "1980-01-01T00:00:00"},
      {315532799, 0x0021, 0x0000, "1980-01-01T00:00:00"},  // before 1980: clamped
      {-86400, 0x0021, 0x0000, "1980-01-01T00:00:00"},
      {4354819199, 0xFF9F, 0xBF7D, "2107-12-31T23:59:58"},
      {9999999999, 0xFF9F, 0xBF7D, "2107-12-31T23:59:58"},  // after 2107: clamped
  };
  for (const Case& c : cases) {
    DosDateTime d = dosFromUnix(c.seconds);
    EXPECT_EQ(d.date, c.date) << c.seconds;
    EXPECT_EQ(d.time, c.time) << c.seconds;
    EXPECT_EQ(formatDosDateTime(d.date, d.time), c.text) << c.seconds;
    int64_t back = 0;
    // Rounding and clamping lose the original seconds, so the round trip is judged by the DOS
    // pair: 916734601 comes back as 08:30:00 and must pack to 0x43C0 again.
    ASSERT_TRUE(unixFromDos(d.date, d.time, back));
    EXPECT_EQ(dosFromUnix(back).date, d.date);
    EXPECT_EQ(dosFromUnix(back).time, d.time);
  }
  int64_t ignored;
  EXPECT_FALSE(unixFromDos(0x0000, 0x0000, ignored));  // month 0
  EXPECT_EQ(formatDosDateTime(0x2632, 0x6000, ' '), "1999-01-18 12:00:00");
}

TEST(EntryName, RefusesWhatThePackageOrWindowsCannotHold) {
  struct Case {
    std::string name;
    const char* complaint;  // part of the message, or "" for a good name
  } cases[] = {
      {"a.txt", ""},
      {"dir/sub/file.bin", ""},
      {"empty/", ""},
      {"...", "ends in a dot or a blank"},
      {"..x/y", ""},
      {std::string(255, 'n'), ""},
      {std::string(256, 'n'), "is 256 bytes long; a name holds at most 255 bytes"},
      {"a\\b", "backslash"},
      {"..", "'..' component"},
      {"a/../b", "'..' component"},
      {"a/..", "'..' component"},
      {"c:x", "':'"},
      {"a/b:stream", "':'"},
      {"/abs", "leave the target folder"},
      {"", "empty name"},
  };
  for (const Case& c : cases) {
    // Two dots count only as a whole component: "..x/y" passes and "a/.." does not. "..." falls
    // under the rule on trailing dots instead.
    std::string problem = checkEntryName(c.name);
    if (c.complaint[0] == '\0') {
      EXPECT_EQ(problem, "") << c.name;
    } else {
      EXPECT_NE(problem.find(c.complaint), std::string::npos) << c.name << ": " << problem;
    }
  }
}

// Folders may share a folded name, as "c/" and "C./" do, but a file needs its folded name to
// itself. A path also claims its parent folders: "x/y" needs a folder "x", so a file "X" beside it
// is refused.
TEST(NameClashes, RefusesNamesThatLandOnTheSameWindowsFile) {
  auto file = [](const char* name) {
    SourceEntry e;
    e.name = name;
    e.sourcePath = std::string("src/") + name;
    return e;
  };
  auto folder = [](const char* name) {
    SourceEntry e;
    e.name = name;
    e.directory = true;
    return e;
  };
  struct Case {
    std::vector<SourceEntry> entries;
    const char* complaint;
  } cases[] = {
      {{file("a"), file("b"), folder("c/"), file("d/e")}, ""},
      {{folder("c/"), folder("c/")}, ""},  // one folder: the package keeps the first
      {{folder("c/"), folder("C./")}, ""},
      {{folder("c/"), file("c/x")}, ""},
      {{file("a"), file("a")}, "comes twice"},
      {{file("Read.me"), file("read.ME")}, "clashes with 'Read.me' on Windows"},
      {{file("a"), file("a/b")}, "needs a folder of that name"},
      {{file("x/y"), file("X")}, "needs a folder of that name"},
      {{folder("d/"), file("d")}, "needs a folder of that name"},
  };
  for (const Case& c : cases) {
    Status status = checkNameClashes(c.entries);
    if (c.complaint[0] == '\0') {
      EXPECT_TRUE(status.ok()) << status.message;
    } else {
      EXPECT_EQ(status.code, ExitCode::Refused);
      EXPECT_NE(status.message.find(c.complaint), std::string::npos) << status.message;
    }
  }
}

TEST(JsonString, EscapesQuotesControlsAndEveryNonAsciiCharacter) {
  struct Case {
    const char* text;
    const char* json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\Program Files", "\"C:\\\\Program Files\""},
      {"a\nb\tc\r", "\"a\\nb\\tc\\r\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
      {"caf\xc3\xa9", "\"caf\\u00e9\""},
      {"\xd0\xb6\xe2\x82\xac", "\"\\u0436\\u20ac\""},
      {"\xf0\x9f\x98\x80", "\"\\ud83d\\ude00\""},  // beyond U+FFFF: a surrogate pair
      {"caf\xe9", "\"caf\\ufffd\""},                    // not UTF-8
      {"\xc0\xaf|\xed\xa0\x80|\xe2\x82", "\"\\ufffd\\ufffd|\\ufffd\\ufffd\\ufffd|\\ufffd\\ufffd\""},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonString(c.text), c.json) << c.text;
}

TEST(AttributeLetters, ShowsEachBitInItsPlace) {
  EXPECT_EQ(attributeLetters(0x20), "----A");
  EXPECT_EQ(attributeLetters(0x21), "R---A");
  EXPECT_EQ(attributeLetters(0x10), "---D-");
  // 0x37 is 0x01, 0x02, 0x04, 0x10 and 0x20 together; 0x08 has no column.
  EXPECT_EQ(attributeLetters(0x37), "RHSDA");
}

TEST(ProgressLine, FillsInProportionAndKeepsTheNamesTail) {
  std::string half = progressLine(50, 100, "file.bin", 79);
  EXPECT_EQ(half, "[" + std::string(15, '#') + std::string(15, '.') + "]  50% file.bin");
  // A total of zero must count as finished, not lead to a division by zero.
  std::string full = progressLine(7, 0, "x", 79);
  EXPECT_NE(full.find("100%"), std::string::npos);
  std::string cut = progressLine(1, 2, std::string(100, 'a') + "tail", 50);
  EXPECT_EQ(cut.size(), 50u);
  // Bar, percentage and blanks take 38 columns, which leaves 12 of the 50: three dots and the last
  // nine characters of the name.
  EXPECT_EQ(cut.substr(38), "...aaaaatail");
}

}  // namespace
}  // namespace morla::pack
