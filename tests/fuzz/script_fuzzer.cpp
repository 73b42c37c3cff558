// libFuzzer target: arbitrary bytes as the maker's runtime script, carried out
// in a scratch folder by a fake fetcher whose answers follow from each request.
// Every program is refused, so nothing may ever be started; nothing may be
// fetched into a name that leaves the folder, nor appear beside it.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "package/package.h"
#include "runtime/http_fetcher.h"

using namespace morla;
using morla::fuzz::Bytes;

namespace {

std::string base;       // holds only the work folder
std::string work;       // the target folder of every run
// The bytes belong to the fuzzing engine and are only borrowed for the current call, so each run
// sets the pointer and the size anew.
const uint8_t* script;  // the current input, served as the script
size_t scriptSize;

void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// The low half goes first, which keeps the whole word little-endian: 0x04034b50 comes out as 50 4B
// 03 04, the "PK" mark of a local header.
void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// A ZIP archive of stored entries.
Bytes storedZip(const std::vector<std::pair<std::string, std::string>>& files) {
  // Local headers and contents go straight into the archive while the central records collect
  // separately, because the central directory has to follow the last file.
  Bytes out;
  Bytes central;
  for (const auto& [name, content] : files) {
    uint32_t crc = crc32(0L, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
    // Taken before the local header is written, since the central record must point at the
    // header's start. In the good archive the first file is at 0 and the second at 49: 30 header
    // bytes, 17 for the name and 2 of content.
    uint32_t offset = static_cast<uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 10);
    put16(out, 0);
    // Method 0 means stored, so the compressed and uncompressed sizes below are both the content
    // size.
    put16(out, 0);
    put32(out, 0);
    put32(out, crc);
    put32(out, static_cast<uint32_t>(content.size()));
    put32(out, static_cast<uint32_t>(content.size()));
    put16(out, static_cast<uint32_t>(name.size()));
    put16(out, 0);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), content.begin(), content.end());
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 10);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, crc);
    put32(central, static_cast<uint32_t>(content.size()));
    put32(central, static_cast<uint32_t>(content.size()));
    put16(central, static_cast<uint32_t>(name.size()));
    put32(central, 0);  // extra and comment lengths
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    put32(central, offset);
    central.insert(central.end(), name.begin(), name.end());
  }
  uint32_t directoryOffset = static_cast<uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  put32(out, 0x06054b50);
  put32(out, 0);
  // The count appears twice, once for this disk and once for the whole archive; with a single disk
  // they are equal.
  put16(out, static_cast<uint32_t>(files.size()));
  put16(out, static_cast<uint32_t>(files.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, directoryOffset);
  put16(out, 0);
  return out;
}

Bytes goodZip;
Bytes hostileZip;

// The empty name is turned down here before the containment check is asked.
bool isPlainLocalName(const char* name) { return name[0] != '\0' && isContainedName(name); }

class FakeFetcher : public Fetcher {
 public:
  int32_t get(const char* host, const char* path, const char* localFile, Host*, int32_t) override {
    // An abort is how a broken rule becomes a finding for libFuzzer. A null name means there is no
    // file to store, so only the folder check below applies to it.
    if (localFile != nullptr && !isPlainLocalName(localFile)) std::abort();
    char here[4096];
    if (getcwd(here, sizeof here) == nullptr) std::abort();
    // Files are written relative to the current folder, so a plain name stays inside only if the
    // run is in the work folder or its temp subfolder.
    if (work != here && work + "/temp" != here) std::abort();
    // A report: its answer is not kept.
    if (localFile == nullptr) return kFetchOk;
    // The 37 characters compared are the whole prefix up to "id=", so a script request matches
    // whatever id follows.
    if (std::strncmp(path, "/cgi-sys/cgiwrap/zip/getScript.pl?id=", 37) == 0) {
      return fuzz::writeFile(localFile, script, scriptSize) ? kFetchOk : kFetchFileFailed;
    }
    // Any other request: an answer chosen by the request itself.
    uint32_t pick = crc32(crc32(0L, reinterpret_cast<const Bytef*>(host), static_cast<uInt>(std::strlen(host))),
                          reinterpret_cast<const Bytef*>(path), static_cast<uInt>(std::strlen(path)));
    // The choice depends on host and path alone, so repeating a request repeats its answer and a
    // failing input can be replayed. Cases 0 and 4 fail without writing a file; remainder 5 falls
    // to the default.
    switch (pick % 6) {
      case 0:
        return kFetchConnectionFailed;
      case 1:
        return fuzz::writeFile(localFile, reinterpret_cast<const uint8_t*>("<html>"), 6) ? kFetchOk
                                                                                          : kFetchFileFailed;
      case 2:
        return fuzz::writeFile(localFile, goodZip.data(), goodZip.size()) ? kFetchOk : kFetchFileFailed;
      case 3:
        return fuzz::writeFile(localFile, hostileZip.data(), hostileZip.size()) ? kFetchOk : kFetchFileFailed;
      case 4:
        return kFetchTooLong;
      default:
        return fuzz::writeFile(localFile, reinterpret_cast<const uint8_t*>("data"), 4) ? kFetchOk
                                                                                        : kFetchFileFailed;
    }
  }
};

class YesHost : public Host {
 public:
  MessageAnswer showMessage(MessageOwner, const char* text, const char* caption, MessageButtons buttons) override {
    if (text == nullptr || caption == nullptr) std::abort();
    // Agreeing to each yes/no question takes the run down the accepting branch.
    return buttons == MessageButtons::YesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
  }
  void setStatusText(const char*) override {}
  void setProgress(int32_t, int32_t, const char*) override {}
  // The trust check refuses every program, so nothing may get here.
  bool runAndWait(char*, uint32_t*) override { std::abort(); }
};

bool refuseAll(const char*) { return false; }

// The package is given the addresses of these objects once and is reused for all inputs, so they
// live at namespace scope rather than in a single run.
FakeFetcher fetcher;
YesHost host;
DecliningPrompts prompts;
Package* package;

void removeBase() { fuzz::removeTree(base); }

// The base folder must hold the work folder and nothing else.
void checkNothingBesideWork() {
  // The folder is read through its full path, so the check doesn't depend on the current folder.
  // The handle is closed after each run, or a long session would use up the descriptors.
  DIR* dir = opendir(base.c_str());
  if (dir == nullptr) std::abort();
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
        std::strcmp(e->d_name, "work") != 0) {
      std::fprintf(stderr, "written outside the target folder: %s\n", e->d_name);
      std::abort();
    }
  }
  closedir(dir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/morla-script-fuzz-XXXXXX";
  // mkdtemp replaces the X characters in place, so the string holds the real folder name only
  // after this call.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  base = pattern;
  work = base + "/work";
  // Exit handlers don't run on abort, so after a failed check the base folder stays on disk and
  // can be examined.
  std::atexit(removeBase);
  goodZip = storedZip({{"runtime/setup.exe", "MZ"}, {"readme.txt", "hello"}});
  // Three names try to leave the folder, by a parent step, an absolute path and a backslash; the
  // fourth is an ordinary one beside them.
  hostileZip = storedZip({{"../escape.txt", "x"}, {"/abs.txt", "y"}, {"..\\back.txt", "z"}, {"ok.txt", "ok"}});
  package = new Package();
  package->setHost(&host);
  package->setPrompts(&prompts);
  package->setFetcher(&fetcher);
  package->programTrusted = refuseAll;
  std::strcpy(package->runtimeId, "rt1");
  std::strcpy(package->runtimeDescription, "Fuzz Runtime");
  std::strcpy(package->publisher, "Fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  script = data;
  scriptSize = size;
  // Each input starts with an empty work folder, so files left by the previous script can't
  // influence this one.
  fuzz::removeTree(work);
  if (mkdir(work.c_str(), 0777) != 0 || chdir(work.c_str()) != 0) std::abort();
  package->installRuntime();
  char here[4096];
  // Whatever folder changes the install makes on the way, it must end where it began.
  if (getcwd(here, sizeof here) == nullptr || work != here) std::abort();
  // Step out of the work folder, because the next input removes and recreates it.
  if (chdir(base.c_str()) != 0) std::abort();
  checkNothingBesideWork();
  return 0;
}
