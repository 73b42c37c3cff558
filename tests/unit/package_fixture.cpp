// Test fixtures: package files built byte by byte, scripted prompts, scratch folders.
#include "package_fixture.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace morla::test {

namespace fs = std::filesystem;

// Builds package files in memory, scripts the engine's questions and gives a test its own current
// folder. FixtureEntry::file cuts content into compressed chunks, and FixturePackage::build joins
// stub, chunks, directory and trailer, applying the overrides that make a package lie about
// itself. OpenedPackage ties the parts together: it writes those bytes to disk, opens them with
// Package and then attaches ScriptedPrompts as both prompts and host.
Bytes zlibStream(const Bytes& data, int level) {
  uLongf size = compressBound(data.size());
  Bytes out(size);
  // `size` goes in as the buffer's capacity and comes back as the stream's length, hence the
  // resize below.
  if (compress2(out.data(), &size, data.data(), data.size(), level) != Z_OK) std::abort();
  out.resize(size);
  return out;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes noise(size_t size, uint32_t seed) {
  Bytes out(size);
  // An xorshift state of zero would stay zero, so the + 1 lets seed 0 start from 1; its first byte
  // is then 0x21.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return out;
}

FixtureEntry FixtureEntry::file(const std::string& name, const Bytes& content, int level) {
  FixtureEntry e;
  e.name = name;
  // Each piece becomes a zlib stream of its own, at most kPieceSize bytes before compression.
  // Empty content gives no chunks at all, and so a stored size of 0.
  for (size_t at = 0; at < content.size(); at += kPieceSize) {
    size_t n = std::min<size_t>(kPieceSize, content.size() - at);
    e.chunks.push_back(zlibStream(Bytes(content.begin() + at, content.begin() + at + n), level));
  }
  return e;
}

FixtureEntry FixtureEntry::directory(const std::string& name) {
  FixtureEntry e;
  e.name = name;
  e.attributes = 0x10;
  return e;
}

namespace {
// Writes the lowest `size` bytes, low byte first, and drops the rest: 814 in two bytes is 2E 03.
void putLe(Bytes& b, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) b.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
}  // namespace

// Counts from the first chunk through the CRC, which is the distance fixCrc expects.
size_t FixturePackage::packageSize() const { return build().size() - stubImage.size(); }

Bytes FixturePackage::build() const {
  Bytes out = stubImage;
  size_t start = out.size();
  std::vector<uint64_t> stored;
  for (const auto& e : entries) {
    uint64_t size = 0;
    for (size_t i = 0; i < e.chunks.size(); ++i) {
      // An override changes only the length field. The chunk's bytes are written in full and
      // counted at their true size, so the field can disagree with the data.
      int length = i < e.lengthOverride.size() && e.lengthOverride[i] >= 0
                       ? e.lengthOverride[i]
                       : static_cast<int>(e.chunks[i].size());
      putLe(out, static_cast<uint64_t>(length), 2);
      out.insert(out.end(), e.chunks[i].begin(), e.chunks[i].end());
      size += 2 + e.chunks[i].size();
    }
    stored.push_back(e.storedSizeOverride >= 0 ? static_cast<uint64_t>(e.storedSizeOverride) : size);
  }
  size_t directoryStart = out.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    // One byte holds the length, so names, like the strings below, must stay within 255 bytes.
    out.push_back(static_cast<uint8_t>(e.name.size()));
    out.insert(out.end(), e.name.begin(), e.name.end());
    putLe(out, stored[i], 4);
    out.push_back(e.attributes);
    putLe(out, e.lastWriteDate, 2);
    putLe(out, e.lastWriteTime, 2);
    putLe(out, e.creationDate, 2);
    putLe(out, e.creationTime, 2);
  }
  for (const auto& s : strings) {
    out.push_back(static_cast<uint8_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  }
  putLe(out, passwordHash, 4);
  // The tail lies before the size is taken, so the trailer counts it as part of the directory.
  out.insert(out.end(), directoryTail.begin(), directoryTail.end());
  uint64_t d = directorySizeOverride >= 0 ? static_cast<uint64_t>(directorySizeOverride)
                                          : out.size() - directoryStart;
  putLe(out, d, 4);
  putLe(out, entryCountOverride >= 0 ? static_cast<uint64_t>(entryCountOverride) : entries.size(), 4);
  // The checksum covers what the trailer says the package is, so packages
  // whose stored sizes lie still pass it.
  uint64_t covered = d + 8;
  // `covered` starts as the directory plus the trailer's size and count words. With no entries and
  // the default 18-byte stub that is 11 + 8 = 19 of 37 bytes, so the checksum starts at 18, right
  // after the stub.
  for (uint64_t size : stored) covered += size;
  // Sizes that claim more than the file holds would make the subtraction wrap, so the checksum
  // then covers everything from byte 0.
  size_t from = covered > out.size() ? 0 : out.size() - covered;
  (void)start;
  uLong crc = crc32(0L, out.data() + from, static_cast<uInt>(out.size() - from));
  // Flipping one bit guarantees a mismatch whatever the CRC is.
  putLe(out, corruptCrc ? crc ^ 1u : crc, 4);
  return out;
}

// `packageStartFromEnd` includes the four CRC bytes, which are left out of the sum and then
// overwritten. It must be at least 4 and no more than the file's size.
void fixCrc(Bytes& file, size_t packageStartFromEnd) {
  size_t start = file.size() - packageStartFromEnd;
  uLong crc = crc32(0L, file.data() + start, static_cast<uInt>(packageStartFromEnd - 4));
  for (int i = 0; i < 4; ++i) file[file.size() - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
}

void writeFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty, so check existence separately where the difference
// matters.
Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readText(const fs::path& path) {
  Bytes b = readFile(path);
  return std::string(b.begin(), b.end());
}

uint32_t readLe32(const Bytes& b, size_t o) {
  // Widening before the shift matters: a byte of 0x80 or more, promoted to int, would not fit
  // after << 24.
  return uint32_t{b[o]} | uint32_t{b[o + 1]} << 8 | uint32_t{b[o + 2]} << 16 | uint32_t{b[o + 3]} << 24;
}
uint16_t readLe16(const Bytes& b, size_t o) { return static_cast<uint16_t>(b[o] | b[o + 1] << 8); }

// Years count from 1980 in the top seven bits, then four for the month and five for the day: 15
// March 2024 is 0x586F.
uint16_t dosDate(int year, int month, int day) {
  return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}
// Seconds are kept in steps of two, so 13:45:31 becomes 0x6DAF and reads back as 13:45:30.
uint16_t dosTime(int hour, int minute, int second) {
  return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

ConflictChoice ScriptedPrompts::askFileExists(const char* path) {
  askedExists.emplace_back(path);
  // A question beyond the script is still recorded, then answered as cancelled.
  if (choices.empty()) return ConflictChoice::Cancelled;
  ConflictChoice c = choices.front();
  choices.pop_front();
  return c;
}

bool ScriptedPrompts::askNewFileName(const char* initialName, char* buffer) {
  askedNewName.emplace_back(initialName);
  std::string name = newNames.empty() ? std::string() : newNames.front();
  // A scripted "" is used up too, so it cancels one dialog and the next name serves the next
  // question. `buffer` stays untouched on a cancel.
  if (!newNames.empty()) newNames.pop_front();
  if (name.empty()) return false;
  std::snprintf(buffer, platform::kPathCapacity, "%s", name.c_str());
  return true;
}

MessageAnswer ScriptedPrompts::showMessage(MessageOwner owner, const char* text, const char* caption,
                                           MessageButtons buttons) {
  messages.push_back({owner, text, caption, buttons});
  // Plain Ok boxes are recorded but neither count as questions nor look at `yesNoAnswer`.
  if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
  ++yesNoQuestions;
  return yesNoAnswer ? MessageAnswer::Yes : MessageAnswer::No;
}

void ScriptedPrompts::setStatusText(const char* text) {
  status = text;
  if (onStatus) onStatus(status);
}

// The numbers are stored before the text goes through setStatusText, so an `onStatus` callback
// already sees the new progress.
void ScriptedPrompts::setProgress(int32_t value, int32_t maximum, const char* text) {
  progressValue = value;
  progressMaximum = maximum;
  setStatusText(text);
}

bool ScriptedPrompts::runAndWait(char* commandLine, uint32_t* exitCode) {
  // A command that does not start is not listed in `ran`, uses up no exit code and leaves
  // `*exitCode` alone.
  if (commandLine[0] == '\0' || commandsFailToStart) return false;
  ran.emplace_back(commandLine);
  *exitCode = 0;
  if (!exitCodes.empty()) {
    *exitCode = exitCodes.front();
    exitCodes.pop_front();
  }
  return true;
}

void ScriptedPrompts::log(const char* what, const char* text) { logLines.push_back(std::string(what) + text); }

ScratchDirectory::ScratchDirectory() {
  previous_ = fs::current_path();
  // mkdtemp writes the generated name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/morla-unit-XXXXXX";
  path_ = mkdtemp(pattern);
  fs::current_path(path_);
}

ScratchDirectory::~ScratchDirectory() {
  // Step out first, so that the folder being deleted is no longer the current one.
  fs::current_path(previous_);
  std::error_code ec;
  // Read-only files and folders must become writable before they can go.
  for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // The iterator enters a folder only on the next increment, so this opens a locked folder
    // before its contents are listed.
    chmod(it->path().c_str(), 0777);
  }
  fs::remove_all(path_, ec);
}

// The code page is set before open, which already converts the settings strings. A refused package
// does not throw; the test reads `result`.
OpenedPackage::OpenedPackage(const Bytes& file, uint32_t codePage) {
  // Beside the scratch folder, not in it, so the package never shows up among the extracted files;
  // the destructor must therefore remove it separately.
  packagePath = scratch.path().string() + ".exe";
  writeFile(packagePath, file);
  package->codePage = codePage;
  result = package->open(packagePath.c_str());
  package->setPrompts(&prompts);
  package->setHost(&prompts);
}

OpenedPackage::~OpenedPackage() {
  std::error_code ec;
  fs::remove(packagePath, ec);
}

}  // namespace morla::test
