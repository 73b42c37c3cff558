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
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <zlib.h>

#include "package_fixture.h"

namespace morla {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Name and data are raw bytes, not text: a name may hold backslashes, bytes that are not UTF-8, or
// nothing at all, and reaches the archive exactly as given here.
struct ZipEntry {
  std::string name;
  std::string data;
  bool deflate = true;
  bool utf8Flag = false;  // general-purpose bit 11: the name is UTF-8
};

// Two digits for each byte, "a/" becoming "612f", so that quotes, backslashes and bytes above 0x7F
// pass through the generated Python source without escaping. The loop variable is unsigned because
// a negative char would index in front of the digits.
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

// The same size and seed give the same bytes again, so a test can build its expected contents
// without keeping a file.
std::string textOf(size_t size, uint32_t seed) {
  Bytes b = test::noise(size, seed);
  return std::string(b.begin(), b.end());
}

// Text that deflates well and spans several pieces of the work buffer.
std::string prose(size_t size) {
  std::string s;
  // The running number keeps the lines from being identical. The loop may overshoot by part of a
  // line, which the resize below cuts off to reach the exact size.
  for (int i = 0; s.size() < size; ++i) s += "line " + std::to_string(i) + " of the readme\n";
  s.resize(size);
  return s;
}

using ArchiveList = std::vector<std::pair<fs::path, std::vector<ZipEntry>>>;

// Writes each archive with Python's zipfile, names stored byte for byte with
// bit 11 as the entry says; one interpreter run for them all.
void pythonZips(const ArchiveList& archives) {
  // The script is named after the first archive and lies beside it, so the list must not be empty.
  fs::path script = archives.front().first.string() + ".py";
  std::ofstream py(script);
  // zipfile normally picks the name's encoding and bit 11 by itself. RawName overrides the method
  // that it asks for both, so the local header and the directory record get the given bytes and
  // the given flag. The Latin-1 decoding merely gives the constructor a string that any byte
  // sequence can be turned into.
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
      // The last two values are the method switch and the name flag, written as Python literals: 1
      // deflates and 0 stores.
      py << "    ('" << hex(e.name) << "', '" << hex(e.data) << "', " << (e.deflate ? 1 : 0) << ", "
         << (e.utf8Flag ? "True" : "False") << "),\n";
    }
    py << "])\n";
  }
  // Closing flushes the script to disk; the interpreter started below could otherwise read it cut
  // short.
  py.close();
  std::string command = "python3 " + script.string();
  // ASSERT_EQ returns without a value, so it has to stand in a void function. A failure is
  // recorded and ends this helper, but the calling test goes on.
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
    // The size before the push is the case's index, so the files are case0.zip, case1.zip and so
    // on, and the returned paths can be indexed like the cases. An empty set of cases is not
    // allowed, as pythonZips needs a first archive.
    archives.push_back({folder / ("case" + std::to_string(archives.size()) + ".zip"), entriesOf(c)});
  }
  pythonZips(archives);
  std::vector<fs::path> paths;
  for (const auto& archive : archives) paths.push_back(archive.first);
  return paths;
}

// Where the records of an archive sit, for damaging one field at a time.
struct ZipLayout {
  // Three parallel lists in directory order: index i is the same entry in each. They are offsets
  // into the bytes given to the constructor and stay right as long as fields are changed in place
  // and nothing is inserted or removed.
  std::vector<size_t> central, local, dataStart;
  // Reads the directory's copy of the size from the bytes passed in, so after that field has been
  // changed it gives the changed value.
  size_t compressedSize(const Bytes& b, size_t i) const { return test::readLe32(b, central[i] + 20); }

  // Walks a sound archive as its reader would: from the end record back to the directory, and from
  // each directory record to its local header. It takes the offsets as counted from the first byte
  // and knows nothing of zip64, so it is for the plain archives that pythonZips writes, not for
  // those from assemble with a prefix.
  explicit ZipLayout(const Bytes& b) {
    // 22 bytes is an end record without a comment, the last place where one can start. The search
    // moves towards the front from there and relies on the record being present.
    size_t end = b.size() - 22;
    while (test::readLe32(b, end) != 0x06054b50) --end;
    size_t count = test::readLe16(b, end + 10);
    size_t c = test::readLe32(b, end + 16);
    for (size_t i = 0; i < count; ++i) {
      central.push_back(c);
      size_t l = test::readLe32(b, c + 42);
      local.push_back(l);
      // The lengths come from the local header and not from the directory, whose extra field may
      // have another length. For "a.txt" at offset 0 with no extra field the data starts at 30 + 5
      // + 0 = 35.
      dataStart.push_back(l + 30 + test::readLe16(b, l + 26) + test::readLe16(b, l + 28));
      c += 46 + test::readLe16(b, c + 28) + test::readLe16(b, c + 30) + test::readLe16(b, c + 32);
    }
  }
};

// Overwrites in place, lowest byte first. The archive keeps its length, so the offsets held in a
// ZipLayout remain usable after the change.
void putLe32(Bytes& b, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}
void putLe16(Bytes& b, size_t offset, uint16_t v) {
  b[offset] = static_cast<uint8_t>(v);
  b[offset + 1] = static_cast<uint8_t>(v >> 8);
}

// Grows the buffer, unlike the two above: appendLe(b, 24, 2) adds the bytes 18 00. Size may be up
// to 8.
void appendLe(Bytes& b, uint64_t v, int size) {
  for (int i = 0; i < size; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Directory record `i` of an archive, to change and put into another one.
Bytes centralRecord(const Bytes& b, const ZipLayout& z, size_t i) {
  size_t c = z.central[i];
  // A directory record is 46 fixed bytes followed by the name, the extra field and the comment,
  // whose lengths stand at 28, 30 and 32. What is returned is a copy, so changing it leaves the
  // archive alone.
  size_t length = 46 + test::readLe16(b, c + 28) + test::readLe16(b, c + 30) + test::readLe16(b, c + 32);
  return Bytes(b.begin() + c, b.begin() + c + length);
}

// What goes around an archive's local headers and data when it is put
// together again.
struct Assembly {
  // Written in this order, which need not be the order of the local entries; a record may also be
  // repeated or left out, as the overlap tests do.
  std::vector<Bytes> records;  // directory records, offsets from the archive's start
  bool zip64 = false;          // every size and offset in zip64 extra fields and end records
  size_t prefix = 0;           // bytes of a program in front of the archive
  bool offsetsFromFileStart = false;  // offsets moved by the prefix, as some tools write them
  std::string comment, trailing;      // the archive's comment, and bytes after it
};

// The local headers and data of the archive `b`, then `a`'s directory and
// end records.
Bytes assemble(const Bytes& b, const ZipLayout& z, const Assembly& a) {
  Bytes out = test::noise(a.prefix, 99);
  // A local header 100 bytes into the archive behind a prefix of 5000 is recorded as 5100 with the
  // shift and as 100 without it. In the second form a reader has to work out the prefix length
  // before it can find anything.
  const uint64_t shift = a.offsetsFromFileStart ? a.prefix : 0;
  // The first directory record starts where the last entry's data ends, so this offset is also the
  // length of the part copied from the source archive.
  const uint64_t directory = z.central[0];
  out.insert(out.end(), b.begin(), b.begin() + static_cast<ptrdiff_t>(directory));
  // Taken by value, because the loop rewrites the record's fields while the caller's Assembly
  // stays as it was.
  for (Bytes r : a.records) {
    uint64_t local = test::readLe32(r, 42) + shift;
    if (a.zip64) {
      // The zip64 extra field: id 1, a length of 24, then the size, the compressed size and the
      // local header offset in the order the format fixes. The two sizes have to be read here,
      // before their 32-bit fields are overwritten below.
      Bytes extra;
      appendLe(extra, 1, 2);
      appendLe(extra, 24, 2);
      appendLe(extra, test::readLe32(r, 24), 8);
      appendLe(extra, test::readLe32(r, 20), 8);
      appendLe(extra, local, 8);
      // Goes right after the name, in front of any extra data already there. The extra length then
      // grows by 28: 4 bytes of id and length plus three values of 8.
      r.insert(r.begin() + 46 + test::readLe16(r, 28), extra.begin(), extra.end());
      putLe16(r, 30, static_cast<uint16_t>(test::readLe16(r, 30) + extra.size()));
      // The highest 32-bit value tells a reader to take the real one from the zip64 extra field.
      putLe32(r, 20, 0xFFFFFFFF);
      putLe32(r, 24, 0xFFFFFFFF);
      local = 0xFFFFFFFF;
    }
    putLe32(r, 42, static_cast<uint32_t>(local));
    out.insert(out.end(), r.begin(), r.end());
  }
  // Has to be taken here, while the directory is the last thing in the output; the end records
  // appended below would be counted otherwise.
  const uint64_t size = out.size() - a.prefix - directory;
  const uint64_t count = a.records.size();
  if (a.zip64) {
    const uint64_t record = out.size() - a.prefix;
    // First the 56-byte zip64 end record, whose length field says 44 because it leaves out its own
    // first 12 bytes. The locator follows, from 0x07064b50 on, and leads back to that record by
    // its offset, which is shifted like the others.
    for (auto [value, bytes] : std::initializer_list<std::pair<uint64_t, int>>{
             {0x06064b50, 4}, {44, 8}, {45, 2}, {45, 2}, {0, 4}, {0, 4}, {count, 8}, {count, 8}, {size, 8},
             {directory + shift, 8}, {0x07064b50, 4}, {0, 4}, {record + shift, 8}, {1, 4}}) {
      appendLe(out, value, bytes);
    }
  }
  // The plain end record comes last in either form. With zip64 its counts, size and offset are
  // filled with the highest values, so a reader that does not follow the locator finds nothing
  // usable. The comment length does not count the trailing bytes.
  for (auto [value, bytes] : std::initializer_list<std::pair<uint64_t, int>>{
           {0x06054b50, 4},
           {0, 4},
           {a.zip64 ? 0xFFFF : count, 2},
           {a.zip64 ? 0xFFFF : count, 2},
           {a.zip64 ? 0xFFFFFFFF : size, 4},
           {a.zip64 ? 0xFFFFFFFF : directory + shift, 4},
           {a.comment.size(), 2}}) {
    appendLe(out, value, bytes);
  }
  out.insert(out.end(), a.comment.begin(), a.comment.end());
  // These lie outside what the end record accounts for. A reader that expects the comment to
  // finish the file would not accept the record.
  out.insert(out.end(), a.trailing.begin(), a.trailing.end());
  return out;
}

Bytes assemble(const Bytes& b, const ZipLayout& z, std::vector<Bytes> records) {
  Assembly a;
  a.records = std::move(records);
  return assemble(b, z, a);
}

// Refuses the names it is given and records every entry passed over for its name.
struct RecordingWatch : UnpackWatch {
  // Names in this set get false from mayWrite. The tests expect the unpacker to report such names
  // through refused as well, just like those it turns down by its own rules.
  std::set<std::string> refuse;
  std::vector<std::string> asked, refusedNames;
  bool mayWrite(const char* name) override {
    // Recorded before the answer, so the list holds the names asked about whether or not they were
    // allowed. A name the unpacker rejects by itself should be missing here.
    asked.emplace_back(name);
    return refuse.count(name) == 0;
  }
  void refused(const char* storedName) override { refusedNames.emplace_back(storedName); }
};

// The output folder three levels below the scratch folder, current for the
// test; the archives lie in a sibling branch.
struct Unzip {
  // Declared first because the paths below are initialised from it, and members are initialised in
  // the order of their declaration.
  test::ScratchDirectory scratch;
  test::ScriptedPrompts prompts;
  RecordingWatch watch;
  fs::path archives = scratch.path() / "archives";
  fs::path out = scratch.path() / "up1" / "up2" / "out";

  Unzip() {
    fs::create_directories(archives);
    fs::create_directories(out);
    // unzipArchive is given no target folder: it writes into the current one. The relative paths
    // used throughout the tests depend on this line too.
    fs::current_path(out);
  }

  // The result is 1 when the archive was gone through to its end, even if entries were passed
  // over, and 0 when it could not be opened or an entry failed.
  int run(const fs::path& archive) { return unzipArchive(archive.c_str(), &prompts, &watch); }

  // Everything under the output folder, folders with a final '/'.
  std::set<std::string> tree() const {
    // Paths are relative to the output folder, and the comparison with an expected set is exact,
    // so a leftover folder or partial file shows as clearly as a missing one.
    std::set<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      std::string name = fs::relative(e.path(), out).string();
      found.insert(e.is_directory() ? name + "/" : name);
    }
    return found;
  }

  // True when nothing appeared beside the output folder or above it.
  bool nothingOutside() const {
    // Compares whole listings at three levels, so a file climbing one, two or three folders is
    // caught: "../up.txt" would appear in up2, "../../up.txt" in up1. What lies inside the
    // archives folder is not looked at, which leaves the tests free to work there.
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
    // With -D zip writes no entries for folders. Those that hold files still have to appear, while
    // an empty one leaves no trace in the archive.
    bool directoryEntries;
    const char* then = "";  // run on the archive afterwards
  };
  // A program in front of the archive, as a self-extracting archive has; with
  // -A zip then counts the offsets from the start of the file.
  const char* prefix = " && head -c 7000 /dev/zero > ../pre && cat ../pre ../made.zip > ../sfx && mv ../sfx ../made.zip";
  const std::string adjusted = std::string(prefix) + " && zip -q -A ../made.zip";
  const Case cases[] = {
      {"-r", true},      // deflated, with directory entries
      {"-r -0", true},   // stored
      {"-r -D", false},  // nested names whose folders have no entries of their own
      {"-r -D -0", false},
      {"-r -fz", true},  // zip64 records
      {"-r -fz", true, prefix},
      {"-r", true, prefix},
      {"-r", true, adjusted.c_str()},
  };
  const std::string readme = prose(40000);
  const std::string blob = textOf(25000, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flags) + c.then);
    Unzip u;
    fs::path source = u.scratch.path() / "archives" / "source";
    fs::create_directories(source / "data" / "nested" / "deep");
    fs::create_directories(source / "empty folder");
    writeText(source / "readme.txt", readme);
    writeText(source / "data" / "blob.bin", blob);
    writeText(source / "data" / "nested" / "deep" / "leaf.txt", "leaf\n");
    writeText(source / "zero.txt", "");
    // Makes zip store a read-only attribute, which the permission check at the end expects not to
    // come back.
    chmod((source / "readme.txt").c_str(), 0444);
    // Zipping from inside the source folder keeps the names relative, and the archive goes one
    // level up so that it does not take itself in. The old date is set to show whether the stored
    // time gets applied.
    std::string command = "cd " + source.string() +
                          " && touch -d 2001-02-03 readme.txt data/blob.bin && zip -q -X " + c.flags +
                          " ../made.zip ." + c.then;
    ASSERT_EQ(std::system(command.c_str()), 0);
    fs::remove_all(source);

    // The minute of slack allows for a file system clock that runs coarser than this one. The
    // stored date of 2001 is still far below it.
    auto before = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    // The caller passes a path relative to the output folder.
    EXPECT_EQ(u.run("../../../archives/made.zip"), 1);

    // The folders are expected with or without entries of their own, since the unpacker has to
    // make those that a file's name needs.
    std::set<std::string> expected = {"readme.txt",
                                      "zero.txt",
                                      "data/",
                                      "data/blob.bin",
                                      "data/nested/",
                                      "data/nested/deep/",
                                      "data/nested/deep/leaf.txt"};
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
    // The output folder started empty, so any File Exists question would mean that the unpacker
    // met a file of its own making.
    EXPECT_TRUE(u.prompts.askedExists.empty());
  }
}

TEST(ZipUnpacker, NamesThatLeaveTheFolderAreNotWritten) {
  // Absolute names are unique to this run; whatever a fault wrote there goes.
  const std::string mark = "morla-zip-test-" + std::to_string(getpid());
  // Where the three rooted names would land, with a backslash taken as a slash. nothingOutside
  // looks only around the scratch folder and would miss them.
  const fs::path outside[] = {"/" + mark + "-a.txt", "/" + mark + "-b.txt", "/" + mark + "-server"};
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
    // The second entry shows that a refused name is passed over and does not stop the run:
    // after.txt must still be written.
    return std::vector<ZipEntry>{{name, "hostile", true}, {"after.txt", "after", false}};
  });
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE("name \"" + names[i] + "\"");
    Unzip u;
    EXPECT_EQ(u.run(archives[i]), 1);
    // The exact listing also rules out leftovers of the path: for "a/../../up.txt" no folder "a"
    // may appear, so the name has to be judged whole before any folder is made for it.
    EXPECT_EQ(u.tree(), std::set<std::string>{"after.txt"});
    EXPECT_EQ(test::readText("after.txt"), "after");
    EXPECT_TRUE(u.nothingOutside());
    // The caller hears of the name, as stored, and is asked only about the rest.
    EXPECT_EQ(u.watch.refusedNames, std::vector<std::string>{names[i]});
    EXPECT_EQ(u.watch.asked, std::vector<std::string>{"after.txt"});
    for (const fs::path& p : outside) {
      EXPECT_FALSE(fs::exists(p)) << p;
      std::error_code ec;
      // The error code overload does not throw when there is nothing to remove or removing is not
      // permitted, so the remaining cases still run.
      fs::remove_all(p, ec);
    }
  }
}

TEST(ZipUnpacker, NamesThatOnlyLookOddAreWritten) {
  struct Case {
    const char* name;
    const char* written;
  };
  // The counterpart of the test above, against rules that catch too much. "console" merely begins
  // like a device, "com10" has one digit too many, and ".. y" is more than dots and blanks. A "."
  // part is dropped, and a backslash separates folders as a slash does.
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
    if (fs::is_regular_file(c.written)) {
      EXPECT_EQ(test::readText(c.written), "odd");
    }
    EXPECT_TRUE(u.nothingOutside());
    EXPECT_TRUE(u.watch.refusedNames.empty());
  }
}

TEST(ZipUnpacker, StoredNameLengths) {
  // The limit holds for the stored name as a whole, folders included: the second name is 4 + 251 =
  // 255 bytes and just fits. The entries of 256 bytes below are the shortest that do not.
  const std::string name255(255, 'n');
  const std::string nested255 = "dir/" + std::string(251, 'm');
  Unzip u;
  fs::path archive = u.archives / "long.zip";
  pythonZip(archive, {{name255, "255", true},
                      {nested255, "nested", false},
                      {std::string(256, 'o'), "256", true},
                      {std::string(300, 'p'), "300", false},
                      {std::string(256, '/'), "slashes", true},
                      {"after.txt", "after", true}});
  EXPECT_EQ(u.run(archive), 1);
  // Names that do not fit the name buffer are passed over, never cut; the
  // caller hears of them cut to the buffer.
  EXPECT_EQ(u.tree(), (std::set<std::string>{name255, "dir/", nested255, "after.txt"}));
  // Reports come in archive order. Only the report is shortened: no file of the cut name may
  // appear, which the listing above checks.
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
  // Both files exist already, so this also fixes the order of the steps: the caller is asked
  // first, and a refused name must not reach the question whether to replace the file.
  u.watch.refuse = {"keep.txt", "sub/keep.dll"};
  EXPECT_EQ(u.run(archive), 1);
  EXPECT_EQ(test::readText("keep.txt"), "the package's");
  EXPECT_EQ(test::readText("sub/keep.dll"), "the package's dll");
  EXPECT_EQ(test::readText("new.txt"), "new");
  // A name refused by the caller is reported back in the same way as one refused by the unpacker.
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
  // The character takes three bytes in UTF-8, so 85 of them make 255: the limit counts bytes and
  // not characters.
  for (int i = 0; i < 85; ++i) name255 += "\u8A9E";
  // Windows counts the superscript digits 1, 2 and 3 as device numbers, which is why COM and LPT
  // followed by one are refused. The unmarked form has the single byte B2, which is no valid
  // UTF-8, so the rule has to know it in that form as well.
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
      // Adds each folder on the way to the file: "a/b/c.txt" would give "a/" and "a/b/". A name
      // without a slash adds none.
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
    // Answers for the File Exists question, used up in order. Cases with no answers fail or pass
    // without the question mattering: a file in the way of a folder is no conflict that the user
    // could settle.
    std::vector<ConflictChoice> choices;
    std::vector<std::string> newNames;
    int result;
  };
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
    // The entry in question stands between two plain ones. The first shows that earlier files are
    // kept after a failure, the last whether unpacking went on.
    return std::vector<ZipEntry>{{"first.txt", "first", true}, {c.name, "data", true}, {"after.txt", "after", true}};
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    Unzip u;
    // Three obstacles of different kinds: a file where a folder is needed, a file of the same
    // name, and a folder of the same name.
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
    // Whatever the outcome, the files that were there before keep their contents; even the failed
    // rename must not touch the file it was to avoid.
    EXPECT_EQ(test::readText("blocker"), "blocker");
    EXPECT_EQ(test::readText("exists.txt"), "old");
    EXPECT_TRUE(u.nothingOutside());
  }
}

// Each value stands for one change made to second.txt or its records, apart from FirstRecord,
// which hits the first directory record. Since third.txt stays sound, it would show up if
// unpacking went on past the damage.
enum class Damage {
  Crc,
  SizeBeyondData,
  SizeBelowData,
  SizeAndCrcOfTheStart,
  CompressedSizeBeyondData,
  BrokenData,
  UnknownMethod,
  Encrypted,
  LocalHeaderInDirectory,
  NextRecord,
  FirstRecord
};

TEST(ZipUnpacker, DamagedEntryEndsTheUnpackingAndLeavesNoPartialFile) {
  struct Case {
    const char* what;
    Damage damage;
    bool deflate;
    // What may remain afterwards. Entries finished before the damage are kept; the damaged one
    // leaves nothing, not even a partial file.
    std::set<std::string> written;
  };
  const std::set<std::string> firstOnly = {"first.txt"};
  const Case cases[] = {
      {"bad CRC, deflated", Damage::Crc, true, firstOnly},
      {"bad CRC, stored", Damage::Crc, false, firstOnly},
      {"data shorter than its size, deflated", Damage::SizeBeyondData, true, firstOnly},
      {"data shorter than its size, stored", Damage::SizeBeyondData, false, firstOnly},
      {"data longer than its size, deflated", Damage::SizeBelowData, true, firstOnly},
      {"data longer than its size, stored", Damage::SizeBelowData, false, firstOnly},
      // Whoever stops at the stated size and checks only what it read passes these.
      {"size and CRC-32 of the data's start, deflated", Damage::SizeAndCrcOfTheStart, true, firstOnly},
      {"size and CRC-32 of the data's start, stored", Damage::SizeAndCrcOfTheStart, false, firstOnly},
      {"compressed size beyond the deflate stream", Damage::CompressedSizeBeyondData, true, firstOnly},
      {"compressed size beyond the data, stored", Damage::CompressedSizeBeyondData, false, firstOnly},
      {"broken deflate data", Damage::BrokenData, true, firstOnly},
      {"unknown method", Damage::UnknownMethod, true, firstOnly},
      {"encrypted", Damage::Encrypted, true, firstOnly},
      {"local header offset inside the directory", Damage::LocalHeaderInDirectory, true, firstOnly},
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
    // The archive is read afresh for each case, so the damage of one does not carry over into the
    // next.
    Bytes b = test::readFile(c.deflate ? deflated : stored);
    ZipLayout z(b);
    switch (c.damage) {
      case Damage::Crc:
        // The CRC-32 is changed alike in the local header (at 14) and in the directory (at 16).
        // The two still agree, so comparing headers does not find the fault; only the unpacked
        // data does.
        putLe32(b, z.local[1] + 14, test::readLe32(b, z.local[1] + 14) ^ 1);
        putLe32(b, z.central[1] + 16, test::readLe32(b, z.central[1] + 16) ^ 1);
        break;
      case Damage::SizeBeyondData:
        // The size field is at 22 in the local header and at 24 in the directory. Here 31000 bytes
        // are promised and 30000 come.
        putLe32(b, z.local[1] + 22, static_cast<uint32_t>(second.size() + 1000));
        putLe32(b, z.central[1] + 24, static_cast<uint32_t>(second.size() + 1000));
        break;
      case Damage::SizeBelowData:
        // 15000 bytes are promised and 30000 come: the unpacker has to notice that data is left
        // over.
        putLe32(b, z.local[1] + 22, static_cast<uint32_t>(second.size() / 2));
        putLe32(b, z.central[1] + 24, static_cast<uint32_t>(second.size() / 2));
        break;
      case Damage::SizeAndCrcOfTheStart: {
        // Size 100 and this CRC-32 are both true of the first 100 bytes, so neither check fails by
        // itself. What gives the entry away is that its data goes on after them.
        uint32_t crc = static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(second.data()), 100));
        // In both records the size stands 8 bytes after the CRC-32: 14 and 22 in the local header,
        // 16 and 24 in the directory.
        for (size_t record : {z.local[1] + 14, z.central[1] + 16}) {
          putLe32(b, record, crc);
          putLe32(b, record + 8, 100);
        }
        break;
      }
      case Damage::CompressedSizeBeyondData:
        // Into the next entry's local header, which is there to be read.
        putLe32(b, z.central[1] + 20, static_cast<uint32_t>(z.compressedSize(b, 1) + 10));
        break;
      case Damage::Encrypted:
        // Bit 0 of the general-purpose flags marks an encrypted entry. The data itself is left
        // readable, so the flag alone must make the entry fail.
        putLe16(b, z.local[1] + 6, test::readLe16(b, z.local[1] + 6) | 1);
        putLe16(b, z.central[1] + 8, test::readLe16(b, z.central[1] + 8) | 1);
        break;
      case Damage::LocalHeaderInDirectory:
        // The offset is inside the file and can be read, but what stands there is a directory
        // record with another signature than a local header's.
        putLe32(b, z.central[1] + 42, static_cast<uint32_t>(z.central[0]));
        break;
      case Damage::BrokenData:
        // Only the second half is spoilt, so the fault can come after part of the file has been
        // written, and that part has to be removed. XOR with a nonzero value changes each byte it
        // touches.
        for (size_t i = z.compressedSize(b, 1) / 2; i < z.compressedSize(b, 1); ++i)
          b[z.dataStart[1] + i] ^= 0x5A;
        break;
      case Damage::UnknownMethod:
        // The compression method stands at 8 in the local header and at 10 in the directory; both
        // are changed so that they agree.
        putLe16(b, z.local[1] + 8, 99);
        putLe16(b, z.central[1] + 10, 99);
        break;
      case Damage::NextRecord:
        // Overwrites the signature of the second directory record. The second entry's own data is
        // sound but can no longer be reached, while first.txt is already out by then.
        putLe32(b, z.central[1], 0x12345678);
        break;
      case Damage::FirstRecord:
        // With the first record unreadable no entry is reached, so nothing at all may be written.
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

TEST(ZipUnpacker, EntriesOverAnotherEntrysBytesArePassedOverAndReported) {
  struct Sources {
    // The two archives are moved in first; the layouts and records below are then computed from
    // them. That works because members are initialised in the order of their declaration, so base
    // and outer must stay in front.
    Sources(Bytes baseArchive, Bytes outerArchive) : base(std::move(baseArchive)), outer(std::move(outerArchive)) {}
    Bytes base, outer;
    ZipLayout baseZ{base}, outerZ{outer};
    Bytes a = centralRecord(base, baseZ, 0), b = centralRecord(base, baseZ, 1), o = centralRecord(outer, outerZ, 0);
    Bytes inner;  // inner.txt's record, over its local header inside outer.bin's data
  };
  struct Case {
    const char* what;
    // Takes the sources by value: a case may alter bytes or records freely without changing what
    // the next case gets.
    std::function<Bytes(Sources)> archive;
    std::map<std::string, std::string> written;
    std::vector<std::string> refused;
  };
  // Changes the name in the directory record alone, with its length at 28, while the local header
  // keeps the old one. The old length is needed for the erase, so it is overwritten last.
  auto renamed = [](Bytes r, const std::string& name) {
    r.erase(r.begin() + 46, r.begin() + 46 + test::readLe16(r, 28));
    r.insert(r.begin() + 46, name.begin(), name.end());
    putLe16(r, 28, static_cast<uint16_t>(name.size()));
    return r;
  };
  // Points the record at the other one's local header by copying the offset at 42. The name in the
  // record stays, so it no longer matches the local one unless both were the same.
  auto over = [](Bytes r, const Bytes& other) {
    putLe32(r, 42, test::readLe32(other, 42));
    return r;
  };
  const std::string alpha = "alpha alpha alpha", bravo = "bravo";
  test::ScratchDirectory made;
  const fs::path base = made.path() / "base.zip", inner = made.path() / "inner.zip",
                 outer = made.path() / "outer.zip";
  pythonZips({{base, {{"a.txt", alpha, true}, {"b.txt", bravo, false}}},
              {inner, {{"inner.txt", "inner data", true}}}});
  Bytes innerBytes = test::readFile(inner);
  ZipLayout innerZ(innerBytes);
  // The part in front of the directory: inner.txt's local header and its deflated data, complete
  // enough to be unpacked if a record points at it.
  const std::string innerLocal(innerBytes.begin(), innerBytes.begin() + static_cast<ptrdiff_t>(innerZ.central[0]));
  // Stored and not deflated, so that these bytes stand unchanged in the archive and can be read as
  // a local header in the middle of outer.bin.
  pythonZip(outer, {{"outer.bin", innerLocal, false}});
  Sources sources(test::readFile(base), test::readFile(outer));
  sources.inner = centralRecord(innerBytes, innerZ, 0);
  // The header was at offset 0 in its own archive; in this one it begins where outer.bin's data
  // does.
  putLe32(sources.inner, 42, static_cast<uint32_t>(sources.outerZ.dataStart[0]));

  // Of two records that claim the same bytes, the one listed first wins and the later is refused.
  // The last two cases show this with the same pair in both orders.
  const Case cases[] = {
      {"two records over one local entry",
       [](Sources s) { return assemble(s.base, s.baseZ, {s.a, s.a, s.b}); },
       {{"a.txt", alpha}, {"b.txt", bravo}},
       {"a.txt"}},
      {"a record named b.txt over a.txt's local entry",
       [&](Sources s) { return assemble(s.base, s.baseZ, {s.a, over(s.b, s.a)}); },
       {{"a.txt", alpha}},
       {"b.txt"}},
      // A record passed over for its local name claims no bytes.
      {"the same, listed first",
       [&](Sources s) { return assemble(s.base, s.baseZ, {over(s.b, s.a), s.a, s.b}); },
       {{"a.txt", alpha}, {"b.txt", bravo}},
       {"b.txt"}},
      {"a local name that differs in one byte",
       [](Sources s) {
         // Byte 30 of a local header is the first of the name, so this turns "b.txt" into "B.txt".
         // The comparison is therefore by exact case.
         s.base[s.baseZ.local[1] + 30] = 'B';
         return assemble(s.base, s.baseZ, {s.a, s.b});
       },
       {{"a.txt", alpha}},
       {"b.txt"}},
      {"a directory name that the local one starts with",
       [&](Sources s) { return assemble(s.base, s.baseZ, {s.a, renamed(s.b, "b.tx")}); },
       {{"a.txt", alpha}},
       {"b.tx"}},
      {"a local name that the directory's starts with",
       [&](Sources s) { return assemble(s.base, s.baseZ, {s.a, renamed(s.b, "b.txtx")}); },
       {{"a.txt", alpha}},
       {"b.txtx"}},
      {"data that would reach into the directory",
       [](Sources s) {
         // The compressed size is at 20. About 2 GB is far more than this small archive holds, so
         // the data would run through the directory and past the end of the file.
         putLe32(s.b, 20, 0x7FFFFFFF);
         return assemble(s.base, s.baseZ, {s.a, s.b});
       },
       {{"a.txt", alpha}},
       {"b.txt"}},
      {"a local entry inside another's stored data",
       [](Sources s) { return assemble(s.outer, s.outerZ, {s.o, s.inner}); },
       {{"outer.bin", innerLocal}},
       {"inner.txt"}},
      {"the same, the inner record first",
       [](Sources s) { return assemble(s.outer, s.outerZ, {s.inner, s.o}); },
       {{"inner.txt", "inner data"}},
       {"outer.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Unzip u;
    fs::path archive = u.archives / "overlap.zip";
    test::writeFile(archive, c.archive(sources));
    // Such entries count as passed over, like refused names: the archive still succeeds and the
    // sound entries are written.
    EXPECT_EQ(u.run(archive), 1);
    std::set<std::string> expected;
    for (const auto& [name, data] : c.written) {
      expected.insert(name);
      EXPECT_EQ(test::readText(name), data) << name;
    }
    EXPECT_EQ(u.tree(), expected);
    EXPECT_EQ(u.watch.refusedNames, c.refused);
    EXPECT_TRUE(u.nothingOutside());
  }
}

TEST(ZipUnpacker, ManyRecordsOverOneEntryWriteItOnce) {
  struct Case {
    const char* what;
    bool namesOfTheirOwn;
  };
  const Case cases[] = {{"records of the same name", false}, {"records of names of their own", true}};
  // 4 MiB of one letter deflates to a few thousand bytes. Writing it for each of the 64 records
  // would come to 256 MiB.
  const std::string big(4 << 20, 'z');
  test::ScratchDirectory made;
  const fs::path source = made.path() / "big.zip";
  pythonZip(source, {{"big.bin", big, true}});
  const Bytes b = test::readFile(source);
  const ZipLayout z(b);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Unzip u;
    Assembly a;
    std::vector<std::string> refused;
    for (int i = 0; i < 64; ++i) {
      a.records.push_back(centralRecord(b, z, 0));
      if (i > 0) {
        // Each name is 7 characters long, "b11.bin" to "b73.bin" like "big.bin", so it can be
        // copied over the old one without changing the length field.
        std::string name = c.namesOfTheirOwn ? "b" + std::to_string(10 + i) + ".bin" : "big.bin";
        std::copy(name.begin(), name.end(), a.records.back().begin() + 46);
        // The first record is the one that gets written, so the list has 63 names. Records of the
        // same name are turned down for the bytes they share; the others also differ from the
        // local name.
        refused.push_back(name);
      }
    }
    Bytes archive = assemble(b, z, a);
    ASSERT_LT(archive.size(), 12000u) << "the point: a small archive";
    test::writeFile(u.archives / "many.zip", archive);
    EXPECT_EQ(u.run(u.archives / "many.zip"), 1);
    EXPECT_EQ(u.tree(), std::set<std::string>{"big.bin"});
    EXPECT_EQ(fs::file_size("big.bin"), big.size());
    EXPECT_EQ(u.watch.refusedNames, refused);
  }
}

TEST(ZipUnpacker, Zip64AndBytesInFrontAndBehind) {
  struct Case {
    const char* what;
    bool zip64;
    size_t prefix;
    bool offsetsFromFileStart;
    std::string comment, trailing;
  };
  // Behind a program the recorded offsets are either right for the file or too small by 5000, and
  // the unpacker has to cope with both. With zip64 this also concerns the locator's offset, which
  // is needed to find the zip64 end record. Trailing bytes mean that the end record must be
  // searched for.
  const Case cases[] = {
      {"zip64", true, 0, false, "", ""},
      {"zip64 behind a program", true, 5000, false, "", ""},
      {"zip64 behind a program, offsets from the file's start", true, 5000, true, "", ""},
      {"zip64 behind a program, bytes after the comment", true, 5000, false, "a comment", "trailing bytes"},
      {"behind a program", false, 5000, false, "", ""},
      {"behind a program, offsets from the file's start", false, 5000, true, "", ""},
      {"bytes after the comment", false, 0, false, "a comment", "trailing bytes"},
      {"bytes after an empty comment", false, 0, false, "", std::string(300, 'x')},
  };
  const std::string readme = prose(30000);
  test::ScratchDirectory made;
  const fs::path source = made.path() / "source.zip";
  // A deflated entry, a folder entry and a stored one, so that each kind is found through the
  // rewritten offsets.
  pythonZip(source, {{"readme.txt", readme, true}, {"d/", "", false}, {"d/b.txt", "bravo", false}});
  const Bytes b = test::readFile(source);
  const ZipLayout z(b);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Unzip u;
    // The list of records starts empty and is filled below from the source archive, in its own
    // order.
    Assembly a{{}, c.zip64, c.prefix, c.offsetsFromFileStart, c.comment, c.trailing};
    for (size_t i = 0; i < z.central.size(); ++i) a.records.push_back(centralRecord(b, z, i));
    test::writeFile(u.archives / "made.zip", assemble(b, z, a));
    EXPECT_EQ(u.run(u.archives / "made.zip"), 1);
    EXPECT_EQ(u.tree(), (std::set<std::string>{"readme.txt", "d/", "d/b.txt"}));
    EXPECT_EQ(test::readText("readme.txt"), readme);
    EXPECT_EQ(test::readText("d/b.txt"), "bravo");
    EXPECT_TRUE(u.watch.refusedNames.empty());
  }
}

TEST(ZipUnpacker, EntryThatCannotBeReadLeavesAnExistingFileAlone) {
  Unzip u;
  fs::path archive = u.archives / "method.zip";
  pythonZip(archive, {{"keep.txt", "new", true}});
  Bytes b = test::readFile(archive);
  ZipLayout z(b);
  // Both headers name the same unknown method, so the method itself is what makes the entry
  // unreadable.
  putLe16(b, z.local[0] + 8, 99);
  putLe16(b, z.central[0] + 10, 99);
  test::writeFile(archive, b);
  writeText("keep.txt", "old");
  // The answer is there in case the question comes. If the unpacker asked before it knew that it
  // can read the entry, the file would be replaced, and both checks below would fail.
  u.prompts.choices = {ConflictChoice::Replace};
  EXPECT_EQ(u.run(archive), 0);
  EXPECT_EQ(test::readText("keep.txt"), "old");
  EXPECT_TRUE(u.prompts.askedExists.empty());
}

TEST(ZipUnpacker, ExistingFilesFollowTheChoices) {
  struct Case {
    const char* what;
    // Answers in the order of the questions. After ReplaceAll or SkipAll no further question may
    // come, so one answer covers the three files.
    std::vector<ConflictChoice> choices;
    std::vector<std::string> newNames;
    std::vector<std::string> asked;
    std::string x, y, z;  // contents afterwards
    std::set<std::string> extra;
  };
  using C = ConflictChoice;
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
    writeText("x.txt", "old x");
    writeText("d/y.txt", "old y");
    writeText("z.txt", "old z");
    u.prompts.choices.assign(c.choices.begin(), c.choices.end());
    u.prompts.newNames.assign(c.newNames.begin(), c.newNames.end());

    // Skipping, renaming and closing the dialog are the user's decisions and not failures, so the
    // result is 1 in each case.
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
      // The entry's data went to the new name, while x.txt, checked above, kept its old contents.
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
  // One answer for two conflicts: b.txt is replaced without a question because the choice carries
  // over within the run.
  u.prompts.choices = {ConflictChoice::ReplaceAll};
  EXPECT_EQ(u.run(archive), 1);
  EXPECT_EQ(test::readText("b.txt"), "new b");

  writeText("a.txt", "changed a");
  writeText("b.txt", "changed b");
  // The same prompts serve a second run. Had ReplaceAll outlived the first one, these answers
  // would go unused and the changed files would be overwritten.
  u.prompts.choices = {ConflictChoice::Skip, ConflictChoice::Skip};
  EXPECT_EQ(u.run(archive), 1);
  // The list adds up over both runs: the first "a.txt" is the first run's only question, the other
  // two are from the second.
  EXPECT_EQ(u.prompts.askedExists, (std::vector<std::string>{"a.txt", "a.txt", "b.txt"}));
  EXPECT_EQ(test::readText("a.txt"), "changed a");
  EXPECT_EQ(test::readText("b.txt"), "changed b");
}

TEST(ZipUnpacker, ArchivesWithoutEntriesOrThatCannotBeOpened) {
  // An end record of no entries, for a comment of `commentLength` bytes.
  auto endRecord = [](size_t commentLength) {
    // 4 + 8 + 8 + 2 = 22 bytes. The zeros cover the disk numbers, both entry counts, and the
    // directory's size and offset. The comment itself is not added, so a case can promise one
    // length and supply another.
    Bytes b;
    appendLe(b, 0x06054b50, 4);
    appendLe(b, 0, 8);
    appendLe(b, 0, 8);
    appendLe(b, commentLength, 2);
    return std::string(b.begin(), b.end());
  };
  struct Case {
    const char* what;
    std::string file;  // written as the archive unless empty
    bool python = false;
    int result;
  };
  // An archive without entries is a success, as opposed to a file in which no end record is found.
  // The comment length is a 16-bit field, so a comment has at most 65535 bytes; a record followed
  // by 70000 others is beyond where a search has to look.
  const Case cases[] = {
      {"missing file", "", false, 0},
      {"text file", "just some text, not an archive\n", false, 0},
      {"empty file", "", false, 0},
      {"archive without entries", "", true, 1},
      {"without entries, with a comment", endRecord(9) + "a comment", false, 1},
      {"without entries, bytes after its comment", endRecord(9) + "a comment" + "trailing", false, 1},
      {"without entries, behind a program", "MZ a program" + endRecord(0), false, 1},
      {"an end record whose comment runs past the file", endRecord(50) + "short", false, 0},
      {"an end record further from the end than the longest comment", endRecord(0) + std::string(70000, 'x'),
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Unzip u;
    fs::path archive = u.archives / "input.zip";
    if (c.python) {
      pythonZip(archive, {});
    } else if (std::string(c.what) != "missing file") {
      // The missing and the empty file both have no contents here; the label alone decides that
      // the first is not created.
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
  // 260 is MAX_PATH on Windows, taken here with one length just above it and one far above. 4000
  // still fits Linux's own limit of 4096.
  for (size_t length : {size_t{260}, size_t{261}, size_t{4000}}) {
    SCOPED_TRACE(length);
    std::string path = "../../../archives/a.zip";
    while (path.size() + 2 <= length) path = "./" + path;
    // The path starts at 23 characters and grows by 2, so it can reach 261 but stops at 259 for
    // 260. A doubled slash in front of "a.zip" adds the missing one; like each "./" it leaves the
    // file that is meant unchanged.
    if (path.size() < length) path.insert(path.size() - 5, "/");
    ASSERT_EQ(path.size(), length);
    // Starts each round without the file, so no question comes up and what is found afterwards is
    // from this round. In the first round there is nothing to remove, which is no error.
    fs::remove("in.txt");
    EXPECT_EQ(u.run(path), 1);
    EXPECT_EQ(u.tree(), std::set<std::string>{"in.txt"});
    EXPECT_EQ(test::readText("in.txt"), "in");
  }
}

// Unpacks `archive` in a child process that may write files of `limit` bytes
// at most; past it a write fails, or with `killedPastLimit` the child is
// killed. Returns the child's wait status.
int unpackWithFileSizeLimit(Unzip& u, const fs::path& archive, rlim_t limit, bool killedPastLimit) {
  // A file size limit holds for the whole process and could not be raised again once the hard
  // limit is lowered, so it is set in a child and the test process keeps its own.
  pid_t child = fork();
  if (child == 0) {
    // By default this signal ends the process at the first write past the limit. When it is
    // ignored, the write returns an error instead, as on a full disk.
    if (!killedPastLimit) std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    // Leaves at once with the unpacker's result as exit status, so that neither destructors nor
    // the test framework's own ending run a second time in the child.
    _exit(u.run(archive));
  }
  // If there is no child to wait for, -1 is returned. WIFEXITED is false for it, so the callers'
  // assertions fail and do not take it for a result.
  int status = -1;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return status;
}

TEST(ZipUnpacker, FailedWriteRemovesTheFileAndFails) {
  Unzip u;
  fs::path archive = u.archives / "big.zip";
  pythonZip(archive,
            {{"small.txt", "small", true}, {"big.bin", prose(200000), true}, {"later.txt", "later", true}});
  // A file size limit stands in for a full disk.
  int status = unpackWithFileSizeLimit(u, archive, 50000, false);
  ASSERT_TRUE(WIFEXITED(status));
  // The exit status is the unpacker's own result, so 0 means here that the archive failed.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // big.bin was cut off at 50000 of its 200000 bytes and had to be removed, small.txt was finished
  // before, and later.txt must not be started.
  EXPECT_EQ(u.tree(), std::set<std::string>{"small.txt"});
}

TEST(ZipUnpacker, NothingBeyondTheStatedSizeIsWritten) {
  struct Case {
    const char* what;
    bool deflate;
  };
  const Case cases[] = {{"deflated", true}, {"stored", false}};
  const std::string data(4 << 20, 'z');
  test::ScratchDirectory made;
  const fs::path deflated = made.path() / "deflated.zip", stored = made.path() / "stored.zip";
  pythonZips({{deflated, {{"big.bin", data, true}}}, {stored, {{"big.bin", data, false}}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Unzip u;
    fs::path archive = u.archives / "small-size.zip";
    Bytes b = test::readFile(c.deflate ? deflated : stored);
    ZipLayout z(b);
    // Both headers promise 1000 bytes while 4 MiB follow. The limit of 64 KiB set below leaves
    // room for a buffer's worth of output but not for the whole data.
    putLe32(b, z.local[0] + 22, 1000);
    putLe32(b, z.central[0] + 24, 1000);
    test::writeFile(archive, b);
    // A write past the limit kills the child: the entry must fail before.
    int status = unpackWithFileSizeLimit(u, archive, 64 * 1024, true);
    ASSERT_TRUE(WIFEXITED(status)) << "a write went past the stated size";
    // Ending normally is not enough: the result must also be 0, since the data does not match its
    // stated size, and the file must be gone.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(u.tree().empty());
  }
}

}  // namespace
}  // namespace morla
