// ZIP archives made by Info-ZIP's zip and by Python's zipfile, some of them
// damaged on purpose, unpacked into a folder nested inside a scratch folder
// so that anything written beside or above it shows.
#include "runtime/zip_unpacker.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "package_fixture.h"

namespace morla {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// The name is raw bytes, not necessarily UTF-8, and may be empty, absolute or hostile; it goes
// into the archive unchanged.
struct ZipEntry {
  std::string name;
  std::string data;
  bool deflate = true;
  bool utf8Flag = false;  // general-purpose bit 11: the name is UTF-8
};

// Hex lets names and data with quotes, backslashes, line ends or invalid UTF-8 pass through the
// Python source without escaping. The loop takes unsigned bytes, because a negative char would
// index before the digits.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

void writeText(const fs::path& p, const std::string& text) {
  test::writeFile(p, Bytes(text.begin(), text.end()));
}

std::string textOf(size_t size, uint32_t seed) {
  Bytes b = test::noise(size, seed);
  return std::string(b.begin(), b.end());
}

// Text that deflates well and spans several pieces of the work buffer.
std::string prose(size_t size) {
  // The running number makes every line different, so a piece written twice or out of order shows
  // in a comparison. The last line is cut to reach the exact size.
  std::string s;
  for (int i = 0; s.size() < size; ++i) s += "line " + std::to_string(i) + " of the readme\n";
  s.resize(size);
  return s;
}

using ArchiveList = std::vector<std::pair<fs::path, std::vector<ZipEntry>>>;

// Writes each archive with Python's zipfile, names stored byte for byte with
// bit 11 as the entry says; one interpreter run for them all.
void pythonZips(const ArchiveList& archives) {
  // The script lies beside the first archive, so the list must hold at least one archive, though
  // that archive may have no entries.
  fs::path script = archives.front().first.string() + ".py";
  std::ofstream py(script);
  // ZipInfo would encode the name itself and choose bit 11 by whether it is ASCII. The override
  // returns the raw bytes and sets or clears 0x800 as asked. The raw name is kept apart from the
  // one given to the constructor, which may alter it, for example by cutting it at a zero byte.
  py << "import zipfile\n"
        "class RawName(zipfile.ZipInfo):\n"
        "    __slots__ = ('raw', 'utf8')\n"
        "    def _encodeFilenameFlags(self):\n"
        "        return self.raw, (self.flag_bits | 0x800) if self.utf8 else (self.flag_bits & ~0x800)\n"
        "def make(path, entries):\n"
        "    with zipfile.ZipFile(path, 'w') as z:\n"
        "        for name, data, method, utf8 in entries:\n"
        "            info = RawName(bytes.fromhex(name).decode('latin-1'), (2001, 2, 3, 4, 5, 6))\n"
        "            info.raw, info.utf8 = bytes.fromhex(name), utf8\n"
        "            info.compress_type = zipfile.ZIP_DEFLATED if method else zipfile.ZIP_STORED\n"
        "            z.writestr(info, bytes.fromhex(data))\n";
  for (const auto& [archive, entries] : archives) {
    py << "make('" << archive.string() << "', [\n";
    for (const ZipEntry& e : entries) {
      py << "    ('" << hex(e.name) << "', '" << hex(e.data) << "', " << (e.deflate ? 1 : 0) << ", "
         << (e.utf8Flag ? "True" : "False") << "),\n";
    }
    py << "])\n";
  }
  // The script must be flushed to disk before the interpreter reads it.
  py.close();
  std::string command = "python3 " + script.string();
  // A fatal assertion returns from the function it stands in, which must therefore return void.
  // The calling test goes on after such a failure, and the script stays behind.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  fs::remove(script);
}

void pythonZip(const fs::path& archive, const std::vector<ZipEntry>& entries) {
  pythonZips({{archive, entries}});
}

// One archive in `folder` for each case, of the entries `entriesOf` gives it.
template <typename Cases, typename EntriesOf>
std::vector<fs::path> archivePerCase(const fs::path& folder, const Cases& cases, EntriesOf entriesOf) {
  ArchiveList archives;
  for (const auto& c : cases) {
    // The size before the insertion numbers the archive: case0.zip, case1.zip and so on. The
    // returned paths keep the order of the cases, so the tests use one index for both.
    archives.push_back({folder / ("case" + std::to_string(archives.size()) + ".zip"), entriesOf(c)});
  }
  pythonZips(archives);
  std::vector<fs::path> paths;
  for (const auto& archive : archives) paths.push_back(archive.first);
  return paths;
}

// Where the records of an archive sit, for damaging one field at a time.
struct ZipLayout {
  // The three lists run in parallel, in directory order: the offset of an entry's central
  // directory record, of its local header, and of the first byte of its data.
  std::vector<size_t> central, local, dataStart;
  size_t compressedSize(const Bytes& b, size_t i) const { return test::readLe32(b, central[i] + 20); }

  explicit ZipLayout(const Bytes& b) {
    // The end record has 22 fixed bytes and may be followed by a comment, so the search for its
    // signature starts 22 bytes before the end and goes backwards. The bytes must be a whole
    // archive, since nothing else stops the search.
    size_t end = b.size() - 22;
    while (test::readLe32(b, end) != 0x06054b50) --end;
    // The end record holds the number of entries at 10 and the offset of the central directory at
    // 16.
    size_t count = test::readLe16(b, end + 10);
    size_t c = test::readLe32(b, end + 16);
    for (size_t i = 0; i < count; ++i) {
      central.push_back(c);
      size_t l = test::readLe32(b, c + 42);
      local.push_back(l);
      // A local header has 30 fixed bytes, then the name and the extra field. For "first.txt" at
      // offset 0 without an extra field, the data starts at 30 + 9 + 0 = 39. The lengths come from
      // the local header, as its extra field may differ from the one in the directory.
      dataStart.push_back(l + 30 + test::readLe16(b, l + 26) + test::readLe16(b, l + 28));
      // A directory record has 46 fixed bytes, then name, extra field and comment, whose lengths
      // lead to the next record.
      c += 46 + test::readLe16(b, c + 28) + test::readLe16(b, c + 30) + test::readLe16(b, c + 32);
    }
  }
};

// ZIP fields are little-endian, so 0x12345678 is stored as 78 56 34 12. Overwriting a field in
// place moves no record, and the offsets of a ZipLayout stay valid.
void putLe32(Bytes& b, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}
void putLe16(Bytes& b, size_t offset, uint16_t v) {
  b[offset] = static_cast<uint8_t>(v);
  b[offset + 1] = static_cast<uint8_t>(v >> 8);
}

// Refuses the names it is given and records every entry passed over for its name.
struct RecordingWatch : UnpackWatch {
  // These are compared with the names as the unpacker passes them to mayWrite, folders included,
  // such as "sub/keep.dll".
  std::set<std::string> refuse;
  std::vector<std::string> asked, refusedNames;
  bool mayWrite(const char* name) override {
    // The name is recorded before the answer, so asked also holds names that are then refused.
    // Names that the unpacker rejects by its own rules do not appear here, but go straight to
    // refused.
    asked.emplace_back(name);
    return refuse.count(name) == 0;
  }
  void refused(const char* storedName) override { refusedNames.emplace_back(storedName); }
};

// The output folder three levels below the scratch folder, current for the
// test; the archives lie in a sibling branch.
struct Unzip {
  // This must stay the first member: members are initialised in the order of declaration, and both
  // paths below are built from it.
  test::ScratchDirectory scratch;
  test::ScriptedPrompts prompts;
  RecordingWatch watch;
  fs::path archives = scratch.path() / "archives";
  fs::path out = scratch.path() / "up1" / "up2" / "out";

  Unzip() {
    fs::create_directories(archives);
    fs::create_directories(out);
    // The unpacker writes relative to the current folder, which belongs to the whole process. The
    // tests rely on it too when they name files such as "readme.txt" without a folder.
    fs::current_path(out);
  }

  // The result is 1 when the archive was worked through, even if names were passed over or files
  // skipped, and 0 when it could not be opened or an entry failed.
  int run(const fs::path& archive) { return unzipArchive(archive.c_str(), &prompts, &watch); }

  // Everything under the output folder, folders with a final '/'.
  std::set<std::string> tree() const {
    std::set<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      std::string name = fs::relative(e.path(), out).string();
      found.insert(e.is_directory() ? name + "/" : name);
    }
    return found;
  }

  // True when nothing appeared beside the output folder or above it.
  bool nothingOutside() const {
    // The names must match exactly, so a missing folder fails as well as an extra file. The
    // contents of "archives" are not looked at, which leaves the tests free to put their input
    // there.
    auto only = [](const fs::path& dir, std::set<std::string> expected) {
      std::set<std::string> found;
      for (const auto& e : fs::directory_iterator(dir)) found.insert(e.path().filename().string());
      return found == expected;
    };
    return only(scratch.path(), {"archives", "up1"}) && only(scratch.path() / "up1", {"up2"}) &&
           only(scratch.path() / "up1" / "up2", {"out"});
  }
};

TEST(ZipUnpacker, UnpacksInfoZipArchives) {
  struct Case {
    const char* flags;
    bool directoryEntries;
  };
  const Case cases[] = {
      {"-r", true},      // deflated, with directory entries
      {"-r -0", true},   // stored
      {"-r -D", false},  // nested names whose folders have no entries of their own
      {"-r -D -0", false},
  };
  // The readme compresses well and the blob hardly at all, so both kinds of data are deflated and
  // stored by turns.
  const std::string readme = prose(40000);
  const std::string blob = textOf(25000, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Unzip u;
    fs::path source = u.scratch.path() / "archives" / "source";
    fs::create_directories(source / "data" / "nested" / "deep");
    fs::create_directories(source / "empty folder");
    writeText(source / "readme.txt", readme);
    writeText(source / "data" / "blob.bin", blob);
    writeText(source / "data" / "nested" / "deep" / "leaf.txt", "leaf\n");
    writeText(source / "zero.txt", "");
    // The read-only mode and, through touch below, an old date get into the archive, so that the
    // checks after unpacking can tell whether they were applied.
    chmod((source / "readme.txt").c_str(), 0444);
    // The cd makes the stored names relative to the source folder. With -X the extra attributes
    // are left out, and the old time stands in the entry's ordinary date fields.
    std::string command = "cd " + source.string() +
                          " && touch -d 2001-02-03 readme.txt data/blob.bin && zip -q -X " + c.flags +
                          " ../made.zip .";
    ASSERT_EQ(std::system(command.c_str()), 0);
    fs::remove_all(source);

    // The minute allows for file systems with coarse times; a stored date of 2001 would still fall
    // far before it.
    auto before = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    // The caller passes a path relative to the output folder.
    EXPECT_EQ(u.run("../../../archives/made.zip"), 1);

    std::set<std::string> expected = {"readme.txt",
                                      "zero.txt",
                                      "data/",
                                      "data/blob.bin",
                                      "data/nested/",
                                      "data/nested/deep/",
                                      "data/nested/deep/leaf.txt"};
    // Without directory entries nothing in the archive mentions the empty folder. The folders of
    // nested files appear either way, since the unpacker creates them for the files.
    if (c.directoryEntries) expected.insert("empty folder/");
    EXPECT_EQ(u.tree(), expected);
    EXPECT_EQ(test::readText("readme.txt"), readme);
    EXPECT_EQ(test::readText("data/blob.bin"), blob);
    EXPECT_EQ(test::readText("data/nested/deep/leaf.txt"), "leaf\n");
    EXPECT_EQ(test::readText("zero.txt"), "");
    // Neither the stored time nor the stored read-only attribute is applied.
    EXPECT_GT(fs::last_write_time("readme.txt"), before);
    EXPECT_NE(fs::status("readme.txt").permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_TRUE(u.nothingOutside());
    EXPECT_TRUE(u.prompts.askedExists.empty());
  }
}

TEST(ZipUnpacker, NamesThatLeaveTheFolderAreNotWritten) {
  // Absolute names are unique to this run; whatever a fault wrote there goes.
  const std::string mark = "morla-zip-test-" + std::to_string(getpid());
  // These are the places at the root where the absolute names would land. The last is a folder:
  // with its backslashes read as separators, the server name becomes the first folder below the
  // root.
  const fs::path outside[] = {"/" + mark + "-a.txt", "/" + mark + "-b.txt", "/" + mark + "-server"};
  // Both kinds of separator have to be read at once. Split at slashes alone, "a/b\..\../../up.txt"
  // has the parts "a", "b\..\..", ".." and "up.txt" and seems to end inside, as "a/up.txt". Split
  // at both, it climbs three times after two folders and ends at "../up.txt".
  const std::string names[] = {
      "/" + mark + "-a.txt",
      "\\" + mark + "-b.txt",
      "\\\\" + mark + "-server\\share\\x.txt",
      "C:drive.txt",
      "c:/drive.txt",
      "../up.txt",
      "..\\up.txt",
      "a/../../up.txt",
      "a\\..\\..\\up.txt",
      "a/b\\..\\../../up.txt",
      "..",
      "a/..",
      // Windows drops trailing dots and blanks, so these can act as "..".
      ".. /up.txt",
      "... ",
      "a/.../up.txt",
      ". ./up.txt",
      // Devices are in every folder.
      "NUL",
      "con.txt",
      "sub/aux",
      "LPT1.log",
      "COM9",
      "CONOUT$",
      "nul:stream",
      "Prn .txt",
      // NTFS streams of another file.
      "esc-ads.txt:stream",
      "a:b/c.txt",
      "sub/x.txt::$DATA",
      // Passed over without harm.
      "",
  };
  test::ScratchDirectory made;
  const auto archives = archivePerCase(made.path(), names, [](const std::string& name) {
    // The harmless second entry shows that a refused name is passed over and does not end the
    // unpacking.
    return std::vector<ZipEntry>{{name, "hostile", true}, {"after.txt", "after", false}};
  });
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE("name \"" + names[i] + "\"");
    Unzip u;
    EXPECT_EQ(u.run(archives[i]), 1);
    EXPECT_EQ(u.tree(), std::set<std::string>{"after.txt"});
    EXPECT_EQ(test::readText("after.txt"), "after");
    EXPECT_TRUE(u.nothingOutside());
    // The caller hears of the name, as stored, and is asked only about the rest.
    EXPECT_EQ(u.watch.refusedNames, std::vector<std::string>{names[i]});
    EXPECT_EQ(u.watch.asked, std::vector<std::string>{"after.txt"});
    for (const fs::path& p : outside) {
      EXPECT_FALSE(fs::exists(p)) << p;
      // With an error code remove_all does not throw, so a cleanup that fails does not end the
      // test early.
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  }
}

TEST(ZipUnpacker, NamesThatOnlyLookOddAreWritten) {
  struct Case {
    const char* name;
    const char* written;
  };
  // Each name is close to a refused one. "com10.txt" has two digits where a device has one,
  // "console.txt" and "nullish" merely begin like devices, and ".. y" does not end in a dot or
  // blank, so nothing is dropped that would turn it into "..". A leading "./" vanishes, and a
  // backslash separates folders.
  const Case cases[] = {
      {"a..b.txt", "a..b.txt"}, {"..hidden", "..hidden"},        {"x/.config", "x/.config"},
      {"./dot.txt", "dot.txt"}, {"console.txt", "console.txt"},  {"com10.txt", "com10.txt"},
      {"nullish", "nullish"},   {"win\\sub.txt", "win/sub.txt"}, {"x/.. y/z", "x/.. y/z"},
  };
  test::ScratchDirectory made;
  const auto archives =
      archivePerCase(made.path(), cases, [](const Case& c) { return std::vector<ZipEntry>{{c.name, "odd", true}}; });
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    Unzip u;
    EXPECT_EQ(u.run(archives[i]), 1);
    EXPECT_TRUE(fs::is_regular_file(c.written));
    // The expectation above does not stop the test, so the file is read only if it is there.
    if (fs::is_regular_file(c.written)) {
      EXPECT_EQ(test::readText(c.written), "odd");
    }
    EXPECT_TRUE(u.nothingOutside());
    EXPECT_TRUE(u.watch.refusedNames.empty());
  }
}

TEST(ZipUnpacker, StoredNameLengths) {
  const std::string name255(255, 'n');
  // The limit is on the whole stored name: "dir/" has 4 bytes, and with 251 more this one also
  // comes to 255.
  const std::string nested255 = "dir/" + std::string(251, 'm');
  Unzip u;
  fs::path archive = u.archives / "long.zip";
  pythonZip(archive, {{name255, "255", true},
                      {nested255, "nested", false},
                      {std::string(256, 'o'), "256", true},
                      {std::string(300, 'p'), "300", false},
                      {std::string(256, '/'), "slashes", true},
                      {"after.txt", "after", true}});
  // The last entry is found only if the full stored length of each long name is skipped, not the
  // 255 bytes that fit.
  EXPECT_EQ(u.run(archive), 1);
  // Names that do not fit the name buffer are passed over, never cut; the
  // caller hears of them cut to the buffer.
  EXPECT_EQ(u.tree(), (std::set<std::string>{name255, "dir/", nested255, "after.txt"}));
  EXPECT_EQ(u.watch.refusedNames,
            (std::vector<std::string>{std::string(255, 'o'), std::string(255, 'p'), std::string(255, '/')}));
  EXPECT_EQ(test::readText(name255), "255");
  EXPECT_EQ(test::readText(nested255), "nested");
  EXPECT_TRUE(u.nothingOutside());
}

TEST(ZipUnpacker, NamesTheCallerRefusesAreNotWrittenAndAnExistingFileStays) {
  Unzip u;
  fs::path archive = u.archives / "mixed.zip";
  pythonZip(archive, {{"keep.txt", "hostile", true}, {"sub/keep.dll", "hostile", false}, {"new.txt", "new", true}});
  fs::create_directory("sub");
  writeText("keep.txt", "the package's");
  writeText("sub/keep.dll", "the package's dll");
  // Both files exist already, so a refusal has to come before the question about existing files,
  // or the user would be asked about a file that may not be replaced.
  u.watch.refuse = {"keep.txt", "sub/keep.dll"};
  // A refusal by the caller does not fail the archive.
  EXPECT_EQ(u.run(archive), 1);
  EXPECT_EQ(test::readText("keep.txt"), "the package's");
  EXPECT_EQ(test::readText("sub/keep.dll"), "the package's dll");
  EXPECT_EQ(test::readText("new.txt"), "new");
  EXPECT_EQ(u.watch.refusedNames, (std::vector<std::string>{"keep.txt", "sub/keep.dll"}));
  EXPECT_TRUE(u.prompts.messages.empty()) << "no File Exists question for a refused name";
}

TEST(ZipUnpacker, NamesAreUtf8WhenMarkedAndElseInTheSystemCodePage) {
  struct Case {
    const char* what;
    std::string stored;
    bool utf8Flag;
    std::string written;  // the UTF-8 path of the file; empty when passed over
  };
  std::string name255;
  // The character takes three bytes in UTF-8, so 85 of them make 255 bytes. The limit counts
  // bytes, not characters.
  for (int i = 0; i < 85; ++i) name255 += "\u8A9E";
  // Windows takes the superscript digits one to three as device numbers as well. In the unmarked
  // name the byte B2 is the superscript two of the Latin code pages, so the rule must hold for
  // that form too.
  const Case cases[] = {
      {"Latin, marked", "caf\u00E9.txt", true, "caf\u00E9.txt"},
      {"Cyrillic folder, marked", "\u0420\u0443\u0441/\u0444\u0430\u0439\u043B.txt", true,
       "\u0420\u0443\u0441/\u0444\u0430\u0439\u043B.txt"},
      {"CJK with a backslash, marked", "\u65E5\u672C\\\u30C6.txt", true, "\u65E5\u672C/\u30C6.txt"},
      {"beyond the BMP, marked", "emoji\U0001F600.txt", true, "emoji\U0001F600.txt"},
      {"255 bytes, marked", name255, true, name255},
      // Unmarked names are in the system's code page, whose bytes pass natively
      // as they are. (So do marked ones: Windows alone refuses what is not
      // UTF-8 there, which the end-to-end runtime scenario checks.)
      {"code page bytes, unmarked", "caf\xE9.txt", false, "caf\xE9.txt"},
      {"UTF-8 bytes, unmarked", "caf\u00E9.txt", false, "caf\u00E9.txt"},
      // Every rule holds for the converted name.
      {"device with a superscript digit, marked", "COM\u00B9.txt", true, ""},
      {"device with a superscript digit, unmarked", "LPT\xB2", false, ""},
      {"leaves the folder, marked", "../\u00E9.txt", true, ""},
      {"dots and a blank, marked", "\u00E9/.. /up.txt", true, ""},
  };
  test::ScratchDirectory made;
  const auto archives = archivePerCase(made.path(), cases, [](const Case& c) {
    return std::vector<ZipEntry>{{c.stored, "named", true, c.utf8Flag}, {"after.txt", "after", false}};
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    Unzip u;
    EXPECT_EQ(u.run(archives[i]), 1);
    std::set<std::string> expected = {"after.txt"};
    if (!c.written.empty()) {
      expected.insert(c.written);
      // Each slash ends the name of a folder that must have been created: a path "a/b/c" adds "a/"
      // and "a/b/".
      for (size_t slash = c.written.find('/'); slash != std::string::npos; slash = c.written.find('/', slash + 1)) {
        expected.insert(c.written.substr(0, slash + 1));
      }
      EXPECT_EQ(test::readText(c.written), "named");
    }
    EXPECT_EQ(u.tree(), expected);
    EXPECT_TRUE(u.nothingOutside());
  }
}

TEST(ZipUnpacker, FileThatCannotBeCreatedFailsTheArchive) {
  using C = ConflictChoice;
  struct Case {
    const char* what;
    std::string name;
    std::vector<ConflictChoice> choices;
    std::vector<std::string> newNames;
    int result;
  };
  // Choosing to replace promises the user a file, so failing to create it fails the archive.
  // "blocker" is a file, and no path through it can be created, which serves both the first case
  // and the rename.
  const Case cases[] = {
      {"a file where its folder would go", "blocker/inner.txt", {}, {}, 0},
      {"a folder in its place, replaced", "folder", {C::Replace}, {}, 0},
      {"a folder in its place, replace all", "folder", {C::ReplaceAll}, {}, 0},
      {"renamed to a name that cannot be created", "exists.txt", {C::Rename}, {"blocker/renamed.txt"}, 0},
      // What the user passes over, and a folder entry, fail nothing.
      {"a folder in its place, skipped", "folder", {C::Skip}, {}, 1},
      {"existing file, skip all", "exists.txt", {C::SkipAll}, {}, 1},
      {"existing file, dialog closed", "exists.txt", {C::Cancelled}, {}, 1},
      {"a folder entry where a file is", "blocker/", {}, {}, 1},
  };
  test::ScratchDirectory made;
  const auto archives = archivePerCase(made.path(), cases, [](const Case& c) {
    // The entry before shows that finished files are kept, and the entry after shows whether the
    // unpacking went on.
    return std::vector<ZipEntry>{{"first.txt", "first", true}, {c.name, "data", true}, {"after.txt", "after", true}};
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    Unzip u;
    writeText("blocker", "blocker");
    writeText("exists.txt", "old");
    fs::create_directory("folder");
    u.prompts.choices.assign(c.choices.begin(), c.choices.end());
    u.prompts.newNames.assign(c.newNames.begin(), c.newNames.end());
    EXPECT_EQ(u.run(archives[i]), c.result);
    // Nothing after the failed entry, and nothing of it, is written.
    std::set<std::string> expected = {"blocker", "exists.txt", "folder/", "first.txt"};
    if (c.result == 1) expected.insert("after.txt");
    EXPECT_EQ(u.tree(), expected);
    // A failed attempt must not have emptied or removed the files that were in the way.
    EXPECT_EQ(test::readText("blocker"), "blocker");
    EXPECT_EQ(test::readText("exists.txt"), "old");
    EXPECT_TRUE(u.nothingOutside());
  }
}

enum class Damage { Crc, SizeBeyondData, BrokenData, UnknownMethod, NextRecord, FirstRecord };

TEST(ZipUnpacker, DamagedEntryEndsTheUnpackingAndLeavesNoPartialFile) {
  struct Case {
    const char* what;
    Damage damage;
    bool deflate;
    std::set<std::string> written;
  };
  const std::set<std::string> firstOnly = {"first.txt"};
  // The directory is followed record by record and entries are written on the way, so files
  // finished before the damage stay. Just the case with the first record damaged leaves the folder
  // empty.
  const Case cases[] = {
      {"bad CRC, deflated", Damage::Crc, true, firstOnly},
      {"bad CRC, stored", Damage::Crc, false, firstOnly},
      {"data shorter than its size, deflated", Damage::SizeBeyondData, true, firstOnly},
      {"data shorter than its size, stored", Damage::SizeBeyondData, false, firstOnly},
      {"broken deflate data", Damage::BrokenData, true, firstOnly},
      {"unknown method", Damage::UnknownMethod, true, firstOnly},
      {"next directory record unreadable", Damage::NextRecord, true, firstOnly},
      {"first directory record unreadable", Damage::FirstRecord, true, {}},
  };
  const std::string second = prose(30000);
  test::ScratchDirectory made;
  const fs::path deflated = made.path() / "deflated.zip", stored = made.path() / "stored.zip";
  pythonZips(
      {{deflated, {{"first.txt", "first", true}, {"second.txt", second, true}, {"third.txt", "third", true}}},
       {stored,
        {{"first.txt", "first", true}, {"second.txt", second, false}, {"third.txt", "third", true}}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Unzip u;
    fs::path archive = u.archives / "damaged.zip";
    // Each case starts from an intact copy, so the damage of one does not carry over to the next.
    Bytes b = test::readFile(c.deflate ? deflated : stored);
    ZipLayout z(b);
    switch (c.damage) {
      // The checksum, size and method stand both in the local header and in the directory record,
      // at different offsets. Both copies are changed alike, so the entry fails on its data or
      // method and not because the two disagree.
      case Damage::Crc:
        putLe32(b, z.local[1] + 14, test::readLe32(b, z.local[1] + 14) ^ 1);
        putLe32(b, z.central[1] + 16, test::readLe32(b, z.central[1] + 16) ^ 1);
        break;
      case Damage::SizeBeyondData:
        // The entry claims 31000 bytes while its data yields 30000.
        putLe32(b, z.local[1] + 22, static_cast<uint32_t>(second.size() + 1000));
        putLe32(b, z.central[1] + 24, static_cast<uint32_t>(second.size() + 1000));
        break;
      case Damage::BrokenData:
        // The first half stays intact, so decoding begins well and goes wrong midway, when part of
        // the file may already be written.
        for (size_t i = z.compressedSize(b, 1) / 2; i < z.compressedSize(b, 1); ++i)
          b[z.dataStart[1] + i] ^= 0x5A;
        break;
      case Damage::UnknownMethod:
        putLe16(b, z.local[1] + 8, 99);
        putLe16(b, z.central[1] + 10, 99);
        break;
      case Damage::NextRecord:
        // A wrong signature makes the second record unreadable, after the first entry has been
        // unpacked.
        putLe32(b, z.central[1], 0x12345678);
        break;
      case Damage::FirstRecord:
        putLe32(b, z.central[0], 0x12345678);
        break;
    }
    test::writeFile(archive, b);
    EXPECT_EQ(u.run(archive), 0);
    EXPECT_EQ(u.tree(), c.written);
    if (!c.written.empty()) {
      EXPECT_EQ(test::readText("first.txt"), "first");
    }
    EXPECT_TRUE(u.nothingOutside());
  }
}

TEST(ZipUnpacker, EntryThatCannotBeReadLeavesAnExistingFileAlone) {
  Unzip u;
  fs::path archive = u.archives / "method.zip";
  pythonZip(archive, {{"keep.txt", "new", true}});
  Bytes b = test::readFile(archive);
  ZipLayout z(b);
  putLe16(b, z.local[0] + 8, 99);
  putLe16(b, z.central[0] + 10, 99);
  test::writeFile(archive, b);
  writeText("keep.txt", "old");
  // If the question were asked, this answer would let the old file be overwritten. The method must
  // therefore be checked before the user is asked and before the file is opened.
  u.prompts.choices = {ConflictChoice::Replace};
  EXPECT_EQ(u.run(archive), 0);
  EXPECT_EQ(test::readText("keep.txt"), "old");
  EXPECT_TRUE(u.prompts.askedExists.empty());
}

TEST(ZipUnpacker, ExistingFilesFollowTheChoices) {
  struct Case {
    const char* what;
    std::vector<ConflictChoice> choices;
    std::vector<std::string> newNames;
    std::vector<std::string> asked;
    std::string x, y, z;  // contents afterwards
    std::set<std::string> extra;
  };
  using C = ConflictChoice;
  // The questions come in the order of the archive, and each takes the next scripted choice. After
  // an answer for all files no more are asked, so those cases list "x.txt" alone.
  const std::vector<std::string> all = {"x.txt", "d/y.txt", "z.txt"};
  const Case cases[] = {
      // Closing the dialog only passes over that file.
      {"skip, replace, close", {C::Skip, C::Replace, C::Cancelled}, {}, all, "old x", "new y", "old z", {}},
      {"replace all", {C::ReplaceAll}, {}, {"x.txt"}, "new x", "new y", "new z", {}},
      {"skip all", {C::SkipAll}, {}, {"x.txt"}, "old x", "old y", "old z", {}},
      {"rename",
       {C::Rename, C::Skip, C::Skip},
       {"renamed.txt"},
       all,
       "old x",
       "old y",
       "old z",
       {"renamed.txt"}},
  };
  test::ScratchDirectory made;
  const fs::path archive = made.path() / "three.zip";
  pythonZip(archive, {{"x.txt", "new x", true}, {"d/y.txt", "new y", false}, {"z.txt", "new z", true}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Unzip u;
    fs::create_directories("d");
    // Old and new contents differ for each file, so the text afterwards tells which choice reached
    // which file.
    writeText("x.txt", "old x");
    writeText("d/y.txt", "old y");
    writeText("z.txt", "old z");
    u.prompts.choices.assign(c.choices.begin(), c.choices.end());
    u.prompts.newNames.assign(c.newNames.begin(), c.newNames.end());

    EXPECT_EQ(u.run(archive), 1);
    // The stored name, slashes as stored, is what the question shows.
    EXPECT_EQ(u.prompts.askedExists, c.asked);
    EXPECT_EQ(test::readText("x.txt"), c.x);
    EXPECT_EQ(test::readText("d/y.txt"), c.y);
    EXPECT_EQ(test::readText("z.txt"), c.z);
    std::set<std::string> expected = {"x.txt", "d/", "d/y.txt", "z.txt"};
    expected.insert(c.extra.begin(), c.extra.end());
    EXPECT_EQ(u.tree(), expected);
    if (!c.newNames.empty()) {
      // The unpacker has no entry path of its own: the new name starts empty.
      EXPECT_EQ(u.prompts.askedNewName, std::vector<std::string>{""});
      EXPECT_EQ(test::readText("renamed.txt"), "new x");
    }
  }
}

TEST(ZipUnpacker, ReplaceAllHoldsForOneArchiveOnly) {
  Unzip u;
  fs::path archive = u.archives / "two.zip";
  pythonZip(archive, {{"a.txt", "new a", true}, {"b.txt", "new b", true}});
  writeText("a.txt", "old a");
  writeText("b.txt", "old b");
  u.prompts.choices = {ConflictChoice::ReplaceAll};
  EXPECT_EQ(u.run(archive), 1);
  EXPECT_EQ(test::readText("b.txt"), "new b");

  writeText("a.txt", "changed a");
  writeText("b.txt", "changed b");
  // The second run gets its own choices. Had the first answer been kept, no question would come
  // and the changed files would be overwritten.
  u.prompts.choices = {ConflictChoice::Skip, ConflictChoice::Skip};
  EXPECT_EQ(u.run(archive), 1);
  // The list covers both runs: one question in the first, answered for all, and two in the second.
  EXPECT_EQ(u.prompts.askedExists, (std::vector<std::string>{"a.txt", "a.txt", "b.txt"}));
  EXPECT_EQ(test::readText("a.txt"), "changed a");
  EXPECT_EQ(test::readText("b.txt"), "changed b");
}

TEST(ZipUnpacker, ArchivesWithoutEntriesOrThatCannotBeOpened) {
  struct Case {
    const char* what;
    std::string file;  // written as the archive unless empty
    bool python = false;
    int result;
  };
  // The missing file and the empty file have the same fields and are told apart by the text of
  // their label, so that label cannot be reworded freely. An archive without entries is valid and
  // succeeds with nothing written.
  const Case cases[] = {
      {"missing file", "", false, 0},
      {"text file", "just some text, not an archive\n", false, 0},
      {"empty file", "", false, 0},
      {"archive without entries", "", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Unzip u;
    fs::path archive = u.archives / "input.zip";
    if (c.python) {
      pythonZip(archive, {});
    } else if (std::string(c.what) != "missing file") {
      writeText(archive, c.file);
    }
    EXPECT_EQ(u.run(archive), c.result);
    EXPECT_TRUE(u.tree().empty());
    EXPECT_TRUE(u.nothingOutside());
  }
}

TEST(ZipUnpacker, ArchivePathsBeyondMaxPathAreTakenWhole) {
  Unzip u;
  pythonZip(u.archives / "a.zip", {{"in.txt", "in", true}});
  for (size_t length : {size_t{260}, size_t{261}, size_t{4000}}) {
    SCOPED_TRACE(length);
    std::string path = "../../../archives/a.zip";
    while (path.size() + 2 <= length) path = "./" + path;
    // The path starts with 23 characters and grows by two, so it stays odd: for 260 it stops at
    // 259, and a doubled slash before "a.zip", which names the same file, fills the gap. For 261
    // it fits exactly.
    if (path.size() < length) path.insert(path.size() - 5, "/");
    ASSERT_EQ(path.size(), length);
    // Each round must write the file anew; a leftover would raise the question about existing
    // files and could hide a failure.
    fs::remove("in.txt");
    EXPECT_EQ(u.run(path), 1);
    EXPECT_EQ(u.tree(), std::set<std::string>{"in.txt"});
    EXPECT_EQ(test::readText("in.txt"), "in");
  }
}

TEST(ZipUnpacker, FailedWriteRemovesTheFileAndFails) {
  Unzip u;
  fs::path archive = u.archives / "big.zip";
  pythonZip(archive,
            {{"small.txt", "small", true}, {"big.bin", prose(200000), true}, {"later.txt", "later", true}});
  // A file size limit stands in for a full disk; the child takes it alone.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default the signal for passing the size limit kills the process. Ignored, it lets the
    // write fail with an error, which is what the unpacker has to handle.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {50000, 50000};
    setrlimit(RLIMIT_FSIZE, &limit);
    // _exit skips destructors and exit handlers, so the child does not clean up the scratch folder
    // that the parent still inspects. The unpacker's result becomes the exit status.
    _exit(u.run(archive));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Zero here is the unpacker's result for a failed archive, not the usual success of a process.
  // Expectations failing in the child would go unseen, so the checks are made in the parent.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(u.tree(), std::set<std::string>{"small.txt"});
}

}  // namespace
}  // namespace morla
