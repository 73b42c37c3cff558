// Builds package files for the tests, sound or deliberately broken, and
// answers the engine's questions from a script.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "package/package.h"

namespace morla {
// Names the check in failure messages instead of a byte dump.
inline void PrintTo(ReadFailure failure, std::ostream* out) {
  *out << "ReadFailure(" << static_cast<int>(failure) << ")";
}
}  // namespace morla

namespace morla::test {

using Bytes = std::vector<uint8_t>;

// One zlib stream of `data` at `level`; level 0 gives stored blocks whose
// length is exactly data.size() + 11 for data below 64 KiB.
Bytes zlibStream(const Bytes& data, int level = 6);
Bytes bytesOf(const std::string& text);
// Deterministic pseudo-random bytes.
Bytes noise(size_t size, uint32_t seed);

struct FixtureEntry {
  std::string name;
  std::vector<Bytes> chunks;  // streams as stored, without their length fields
  uint8_t attributes = 0x20;
  uint16_t lastWriteDate = 0, lastWriteTime = 0, creationDate = 0, creationTime = 0;
  // Stored size written to the directory; by default the chunks' true size.
  int64_t storedSizeOverride = -1;
  // Raw chunk-length field override per chunk (-1 keeps the true length).
  std::vector<int> lengthOverride;

  static FixtureEntry file(const std::string& name, const Bytes& content, int level = 6);
  static FixtureEntry directory(const std::string& name);
};

struct FixturePackage {
  std::vector<FixtureEntry> entries;
  std::string strings[7];  // publisher, setup, prompt, target, runtime id, description, requirements
  uint32_t passwordHash = 0;
  Bytes stubImage = bytesOf("MZ fake stub image");
  // Bytes appended inside the directory after the hash word (breaks it).
  Bytes directoryTail;
  int64_t entryCountOverride = -1;
  int64_t directorySizeOverride = -1;
  bool corruptCrc = false;

  Bytes build() const;
  // Offset from the file end at which the package starts (first chunk).
  size_t packageSize() const;
};

void writeFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes readFile(const std::filesystem::path& path);
// The file's bytes as a string, to compare with text.
std::string readText(const std::filesystem::path& path);
uint32_t readLe32(const Bytes& b, size_t offset);
uint16_t readLe16(const Bytes& b, size_t offset);
// Recomputes the trailer's CRC-32 so a deliberately broken package passes it.
void fixCrc(Bytes& file, size_t packageStartFromEnd);

uint16_t dosDate(int year, int month, int day);
uint16_t dosTime(int hour, int minute, int second);

// Answers the engine's questions from a queue of scripted replies, stands in
// for its host, and records what it was asked and shown.
class ScriptedPrompts : public Prompts, public Host {
 public:
  struct Message {
    MessageOwner owner;
    std::string text;
    std::string caption;
    MessageButtons buttons;
  };
  std::deque<ConflictChoice> choices;
  std::deque<std::string> newNames;  // "" means the Save-As dialog was cancelled
  bool yesNoAnswer = false;
  bool commandsFailToStart = false;
  // The exit codes of the commands that run, in order; 0 when none is left.
  std::deque<uint32_t> exitCodes;
  // Every log line, `what` and `text` joined.
  std::vector<std::string> logLines;
  std::vector<std::string> askedExists;
  std::vector<std::string> askedNewName;
  std::vector<std::string> ran;
  std::vector<Message> messages;
  int yesNoQuestions = 0;
  std::string status;
  int32_t progressValue = 0;
  int32_t progressMaximum = 0;
  // Called with every new status text.
  std::function<void(const std::string&)> onStatus;

  ConflictChoice askFileExists(const char* path) override;
  bool askNewFileName(const char* initialName, char* buffer) override;
  MessageAnswer showMessage(MessageOwner owner, const char* text, const char* caption,
                            MessageButtons buttons) override;
  void setStatusText(const char* text) override;
  void setProgress(int32_t value, int32_t maximum, const char* text) override;
  bool runAndWait(char* commandLine, uint32_t* exitCode) override;
  void log(const char* what, const char* text) override;
};

// A fresh scratch directory that is also the current directory for the
// test's life; removed afterwards.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

// A package file written beside a fresh scratch folder (the current folder)
// and opened, with scripted prompts; the file goes with the object.
struct OpenedPackage {
  ScratchDirectory scratch;
  std::unique_ptr<Package> package = std::make_unique<Package>();
  ScriptedPrompts prompts;
  std::filesystem::path packagePath;
  int result = -1;

  // `codePage` is what the installer record would give the package.
  explicit OpenedPackage(const Bytes& file, uint32_t codePage = platform::kSystemCodePage);
  ~OpenedPackage();
  OpenedPackage(const OpenedPackage&) = delete;
  OpenedPackage& operator=(const OpenedPackage&) = delete;
};

// A runtime stage whose answers the test sets, counting what it is asked.
class FakeRuntime : public RuntimeStage {
 public:
  bool satisfied = false;
  bool installs = false;
  // Whether the requirements hold once the script ran to its end.
  bool holdsAfterInstall = true;
  int checks = 0;
  int installsTried = 0;
  bool requirementsSatisfied(Package&) override {
    ++checks;
    return satisfied;
  }
  bool installRuntime(Package&) override {
    ++installsTried;
    if (installs && holdsAfterInstall) satisfied = true;
    return installs;
  }
};

}  // namespace morla::test
