// The runtime installation script: the user's leave, the maker's script for
// the package's runtime, its commands, and the reports of those that failed.
#include "runtime/runtime_script.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "package/exit_codes.h"
#include "package/package.h"
#include "runtime/http_fetcher.h"
#include "runtime/signed_file.h"
#include "runtime/zip_unpacker.h"
#include "string_capacities.h"
#include "string_ids.h"
#include "text/text.h"

namespace morla {

namespace {

constexpr uint32_t kScriptCapacity = 1000;
constexpr size_t kProgramCapacity = 19;
// Large enough for any request built from words of the script text; the
// fetcher refuses what is longer than a request may be.
constexpr int kRequestCapacity = 2 * kScriptCapacity + 200;
constexpr char kTempDirectory[] = "temp";
// What an installer ends with when it has started a restart of its own.
constexpr uint32_t kRestartStarted = 1641;

// Command words and page markers are ASCII; upper-casing only ASCII letters
// keeps the comparison the same whatever the machine's code page.
void upperCase(char* text) {
  for (; *text != '\0'; ++text) {
    *text = upperAscii(*text);
  }
}

// A name the script may write, unpack or start: below the current directory,
// and no stream of another file (NTFS reads "a:b" as stream b of file a).
bool isPlainName(const char* name) {
  return name[0] != '\0' && isContainedName(name) && std::strchr(name, ':') == nullptr;
}

// A size on a DOWNLOAD line that the received length is held to: digits only.
bool isDecimal(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

// Appends `text` to a request; the server unescapes what it receives, so '%'
// must go escaped to arrive as itself.
void appendEscaped(char* out, int capacity, const char* text) {
  char one[2] = {};
  for (; *text != '\0'; ++text) {
    one[0] = *text;
    appendText(out, capacity, *text == '%' ? "%25" : one);
  }
}

// The decimal value of `text` as the C library reads it, held to 32 bits.
int32_t decimalValue(const char* text) {
  long value = std::strtol(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// `pattern` with its "%s" replaced by the texts in turn; printf would bring a
// whole formatter into the stub.
void formatTexts(char* out, int capacity, const char* pattern, const char* first, const char* second) {
  const char* texts[2] = {first, second};
  int used = 0;
  int next = 0;
  out[0] = '\0';
  for (const char* p = pattern; *p != '\0' && used < capacity - 1; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      used = appendText(out, capacity, next < 2 ? texts[next++] : "");
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      out[used++] = '%';
      out[used] = '\0';
      ++p;
    } else {
      out[used++] = *p;
      out[used] = '\0';
    }
  }
}

class ScriptRun final : public UnpackWatch {
 public:
  explicit ScriptRun(Package& package) : package_(package), host_(package.host()) {
    if (package.makerHost[0] != '\0') {
      copyText(makerHost_, sizeof makerHost_, package.makerHost);
    } else {
      platform::loadString(IDS_WEB_HOST, makerHost_, sizeof makerHost_);
    }
  }
  ~ScriptRun() { delete[] packageFiles_; }

  int32_t run();

  // A name the script may write: a plain name, and no file of the package.
  bool mayWrite(const char* name) override { return isPlainName(name) && !isPackageFile(name); }
  void refused(const char* name) override { report("Unzip", name); }

 private:
  // Every fetch goes through here: a local name that would leave the current
  // directory cannot be written, as if its file failed to be created. The
  // callers that write one have already turned away the package's files. No
  // local file: the answer is not kept.
  int32_t fetch(const char* host, const char* path, const char* localFile, Host* progress, int32_t total) {
    if (localFile != nullptr && !isPlainName(localFile)) return kFetchFileFailed;
    if (package_.fetcher == nullptr) return kFetchNoSocketLibrary;
    return package_.fetcher->get(host, path, localFile, progress, total);
  }
  // A fetch for DOWNLOAD of a name that may be written: one that fails or
  // ends short of the size on the line leaves no cut-off file.
  bool fetchWhole(const char* host, const char* path, const char* localFile, int32_t total, bool checked) {
    if (fetch(host, path, localFile, &host_, total) == kFetchOk &&
        (!checked || platform::File::openRead(localFile).size() >= total)) {
      return true;
    }
    platform::deleteFile(localFile);
    return false;
  }

  void showError(const char* text) {
    char caption[MORLA_CAPTION_CAPACITY];
    platform::loadString(IDS_ERROR, caption, sizeof caption);
    host_.showMessage(MessageOwner::MainWindow, text, caption, MessageButtons::Ok);
  }
  void showError(int id) {
    char text[MORLA_MESSAGE_CAPACITY];
    platform::loadString(id, text, sizeof text);
    showError(text);
  }
  void showUnsupported();

  bool listPackageFiles();
  bool isPackageFile(const char* name);
  // With the publisher's keys recorded, whether `file`, known by `name`, is
  // signed: its signature comes from `host` with `request` and is then
  // deleted; a file that fails is deleted too, and the failure reported and
  // logged. Without keys every file passes.
  bool signedFile(const char* host, const char* request, const char* file, const char* name);
  // With keys, UNZIP and RUN take only what this run fetched and verified:
  // the downloads, and what was unpacked from them into temp.
  bool fetchedAndVerified(const char* name) const;
  // Adds a verified download's name; always true.
  bool keepVerified(const char* name);
  // The maker's alternate request for `path` (and `suffix`) of `host`.
  void mirrorRequest(char* request, const char* host, const char* path, const char* suffix);
  bool askLeave();
  bool fetchScript();
  bool readScript();
  bool download(char* line);
  void runProgram(char* line);
  void unzip(char* line);
  // Sends the error report for `verb` and `word`; its answer is not kept.
  void report(const char* verb, const char* word);

  Package& package_;
  Host& host_;
  char makerHost_[kMaxFetchHost + 1];
  char script_[kScriptCapacity + 1];
  // Lines and words are cut from the script text into stores as large as it,
  // so a line or word of any length fits.
  char line_[kScriptCapacity + 1];
  char word_[kScriptCapacity + 1];
  // The package's files in the form Windows compares names in, one after
  // another, ended by an empty one.
  char* packageFiles_ = nullptr;
  char form_[platform::kPathCapacity];
  // The names of the downloads that verified, one after another, ended by an
  // empty one; no longer than the script that names them.
  char verified_[kScriptCapacity + 2] = {};
  int verifiedSize_ = 0;
  bool unpacked_ = false;
};

bool ScriptRun::keepVerified(const char* name) {
  int size = static_cast<int>(std::strlen(name)) + 1;
  // The script's own words: their names together are never longer than it.
  if (verifiedSize_ + size < static_cast<int>(sizeof verified_)) {
    std::memcpy(verified_ + verifiedSize_, name, static_cast<size_t>(size));
    verifiedSize_ += size;
  }
  return true;
}

bool ScriptRun::fetchedAndVerified(const char* name) const {
  if (package_.runtimeKeyCount == 0) return true;
  // Whatever lies in temp came from a verified archive once an UNZIP ran.
  if (unpacked_ && std::memcmp(name, kTempDirectory, 4) == 0 && (name[4] == '\\' || name[4] == '/')) return true;
  for (const char* file = verified_; *file != '\0'; file += std::strlen(file) + 1) {
    if (std::strcmp(file, name) == 0) return true;
  }
  return false;
}

bool ScriptRun::listPackageFiles() {
  // Measured first, then written: forms may be longer than the stored names.
  size_t used = 0;
  for (int pass = 0; pass < 2; ++pass) {
    used = 0;
    for (int i = 0; i < package_.entryCount; ++i) {
      // A name that is no text in its code page was never extracted. Names
      // lead from the current folder, which is the target folder here.
      if (!package_.convertStored(package_.entries[i].name, form_, sizeof form_) ||
          !platform::comparableName(form_, false, form_, sizeof form_)) {
        continue;
      }
      size_t size = std::strlen(form_) + 1;
      if (pass == 1) std::memcpy(packageFiles_ + used, form_, size);
      used += size;
    }
    if (pass == 0) {
      packageFiles_ = new (std::nothrow) char[used + 1];
      if (packageFiles_ == nullptr) return false;
    }
  }
  packageFiles_[used] = '\0';
  return true;
}

bool ScriptRun::isPackageFile(const char* name) {
  if (packageFiles_ == nullptr) return true;
  // Short names are spelled out: "APPLIC~1.EXE" may be the package's
  // "Application.exe". A name without a form cannot be written either.
  if (!platform::comparableName(name, true, form_, sizeof form_)) return false;
  for (const char* file = packageFiles_; *file != '\0'; file += std::strlen(file) + 1) {
    if (std::strcmp(file, form_) == 0) return true;
  }
  return false;
}

bool ScriptRun::signedFile(const char* host, const char* request, const char* file, const char* name) {
  if (package_.runtimeKeyCount == 0) return true;
  char signature[kScriptCapacity + 5];
  copyText(signature, sizeof signature, file);
  appendText(signature, sizeof signature, ".sig");
  SignatureCheck check = SignatureCheck::Missing;
  if (mayWrite(signature) && fetch(host, request, signature, nullptr, 0) == kFetchOk) {
    check = checkSignature(file, signature, name, package_.runtimeKeyCount, package_.runtimeKeys);
  }
  platform::deleteFile(signature);
  if (check == SignatureCheck::Verified) return true;
  platform::deleteFile(file);
  char text[kScriptCapacity + 40];
  copyText(text, sizeof text, name);
  appendText(text, sizeof text, ": ");
  appendText(text, sizeof text, signatureProblem(check));
  host_.log("Error: ", text);
  report("Signature", text);
  return false;
}

void ScriptRun::mirrorRequest(char* request, const char* host, const char* path, const char* suffix) {
  platform::loadString(IDS_ALTERNATE_PATH, request, kRequestCapacity);
  appendText(request, kRequestCapacity, "server=");
  appendText(request, kRequestCapacity, host);
  appendText(request, kRequestCapacity, "&fileURL=");
  appendText(request, kRequestCapacity, path);
  appendText(request, kRequestCapacity, suffix);
  appendText(request, kRequestCapacity, "&id=");
  appendText(request, kRequestCapacity, package_.runtimeId);
}

bool ScriptRun::askLeave() {
  host_.log("Runtime: ", package_.runtimeId);
  if (package_.unattended) return true;
  char text[MORLA_QUESTION_LEAD_CAPACITY + sizeof package_.runtimeDescription + MORLA_QUESTION_END_CAPACITY];
  char part[MORLA_QUESTION_END_CAPACITY];
  platform::loadString(IDS_RUNTIME_QUESTION, text, sizeof text);
  appendText(text, sizeof text, package_.runtimeDescription);
  platform::loadString(IDS_RUNTIME_QUESTION_END, part, sizeof part);
  appendText(text, sizeof text, part);
  char caption[MORLA_CAPTION_CAPACITY];
  platform::loadString(IDS_RUNONCE_VALUE, caption, sizeof caption);  // the product's name
  return host_.showMessage(MessageOwner::MainWindow, text, caption, MessageButtons::YesNo) ==
         MessageAnswer::Yes;
}

void ScriptRun::showUnsupported() {
  char pattern[MORLA_PATTERN_CAPACITY];
  char developer[MORLA_NAME_CAPACITY];
  char text[MORLA_PATTERN_CAPACITY + sizeof package_.runtimeId + sizeof package_.publisher];
  platform::loadString(IDS_RUNTIME_UNSUPPORTED, pattern, sizeof pattern);
  platform::loadString(IDS_THE_DEVELOPER, developer, sizeof developer);
  formatTexts(text, sizeof text, pattern, package_.runtimeId,
              package_.hasPublisher() ? package_.publisher : developer);
  showError(text);
}

bool ScriptRun::fetchScript() {
  // The script file would replace the package's file of that name.
  if (isPackageFile(package_.runtimeId)) {
    report("Download", package_.runtimeId);
    showUnsupported();
    return false;
  }
  char path[kRequestCapacity];
  platform::loadString(IDS_SCRIPT_PATH, path, sizeof path);
  appendText(path, sizeof path, package_.runtimeId);
  int32_t result = fetch(makerHost_, path, package_.runtimeId, nullptr, 0);
  if (result != kFetchOk) {
    switch (result) {
      case kFetchFileFailed:
        showError(IDS_WRITE_FAILED);
        break;
      case kFetchNoSocketLibrary:
        showError(IDS_NO_WINSOCK);
        break;
      case kFetchWrongSocketVersion:
        showError(IDS_WRONG_WINSOCK);
        break;
      default:
        showError(IDS_NO_CONNECTION);
        break;
    }
    return false;
  }
  if (looksLikeWebPage(package_.runtimeId) != 0) {
    showUnsupported();
    return false;
  }
  platform::loadString(IDS_SIGNATURE_PATH, path, sizeof path);
  appendText(path, sizeof path, package_.runtimeId);
  if (!signedFile(makerHost_, path, package_.runtimeId, package_.runtimeId)) {
    showError(IDS_DOWNLOAD_FAILED);
    return false;
  }
  return true;
}

bool ScriptRun::readScript() {
  platform::File file = platform::File::openRead(package_.runtimeId);
  if (!file.isOpen()) return false;
  int32_t count = file.read(script_, kScriptCapacity);
  if (count < 0) return false;
  script_[count] = '\0';
  return true;
}

void ScriptRun::report(const char* verb, const char* word) {
  char path[kRequestCapacity];
  platform::loadString(IDS_REPORT_PATH, path, sizeof path);
  appendText(path, sizeof path, "id=");
  appendEscaped(path, sizeof path, package_.runtimeId);
  appendText(path, sizeof path, "&verb=");
  appendText(path, sizeof path, verb);
  appendText(path, sizeof path, "&parms=");
  appendEscaped(path, sizeof path, word);
  fetch(makerHost_, path, nullptr, nullptr, 0);
}

bool ScriptRun::download(char* line) {
  char host[kScriptCapacity + 1];
  char path[kScriptCapacity + 1];
  char file[kScriptCapacity + 1];
  splitToken(line, host, ' ');
  splitToken(line, path, ' ');
  splitToken(line, file, ' ');
  splitToken(line, word_, ' ');
  int32_t total = decimalValue(word_);
  bool checked = isDecimal(word_);

  if (!mayWrite(file)) {
    report("Download", file);
  } else {
    char request[kRequestCapacity];
    copyText(request, sizeof request, path);
    appendText(request, sizeof request, ".sig");
    if (fetchWhole(host, path, file, total, checked) && looksLikeWebPage(file) == 0 &&
        signedFile(host, request, file, file)) {
      return keepVerified(file);
    }

    char status[MORLA_MESSAGE_CAPACITY];
    platform::loadString(IDS_ALTERNATE_SERVER, status, sizeof status);
    host_.setProgress(0, 100, status);
    mirrorRequest(request, host, path, "");
    if (fetchWhole(makerHost_, request, file, total, checked)) {
      mirrorRequest(request, host, path, ".sig");
      if (signedFile(makerHost_, request, file, file)) return keepVerified(file);
    }
  }
  showError(IDS_DOWNLOAD_FAILED);
  return false;
}

void ScriptRun::runProgram(char* line) {
  splitToken(line, word_, ' ');
  bool started = false;
  // Only a signed program below the target directory is started, and it is
  // named by its path there so that the program checked is the program run,
  // not a namesake in the installer's own folder or on the search path.
  if (isPlainName(word_) && std::strlen(word_) <= kProgramCapacity && fetchedAndVerified(word_) &&
      package_.programTrusted != nullptr && package_.programTrusted(word_)) {
    char commandLine[3 + kProgramCapacity + 1];
    copyText(commandLine, sizeof commandLine, ".\\");
    appendText(commandLine, sizeof commandLine, word_);
    uint32_t exitCode = 0;
    started = host_.runAndWait(commandLine, &exitCode);
    if (started) {
      char code[kDecimalCapacity];
      host_.log("Program exit code: ", formatDecimal(exitCode, code));
      // The installer's way of saying that it needs a restart to finish.
      if (exitCode == kExitRestartNeeded || exitCode == kRestartStarted) package_.restartNeeded = true;
    }
  }
  if (!started) report("Run", word_);
}

void ScriptRun::unzip(char* line) {
  splitToken(line, word_, ' ');
  char archivePath[kScriptCapacity + 4];
  copyText(archivePath, sizeof archivePath, "..\\");
  appendText(archivePath, sizeof archivePath, word_);
  bool usable = isPlainName(word_) && fetchedAndVerified(word_);

  platform::createDirectory(kTempDirectory);
  // Leaving by ".." is only right once "temp" was entered; otherwise the rest
  // of the script would run one folder too high.
  if (!platform::setCurrentDirectory(kTempDirectory)) {
    report("Unzip", word_);
    return;
  }
  // Entries are judged inside "temp", where their names lead.
  if (!usable || unzipArchive(archivePath, package_.prompts, this) == 0) {
    report("Unzip", word_);
  } else {
    unpacked_ = true;
  }
  platform::setCurrentDirectory("..");
}

int32_t ScriptRun::run() {
  if (!askLeave() || !listPackageFiles()) return 0;
  char status[MORLA_MESSAGE_CAPACITY];
  platform::loadString(IDS_PREPARING_DOWNLOAD, status, sizeof status);
  host_.setProgress(0, 100, status);

  if (!fetchScript()) return 0;
  if (!readScript()) return 0;
  platform::deleteFile(package_.runtimeId);

  for (;;) {
    splitToken(script_, line_, '\n');
    if (line_[0] == '\0') {
      platform::deleteFile(package_.runtimeId);
      return 1;
    }
    host_.log("Script: ", line_);
    splitToken(line_, word_, ' ');
    upperCase(word_);
    if (std::strcmp(word_, "DOWNLOAD") == 0) {
      if (!download(line_)) return 0;
    } else if (std::strcmp(word_, "RUN") == 0) {
      runProgram(line_);
    } else if (std::strcmp(word_, "UNZIP") == 0) {
      unzip(line_);
    } else if (std::strcmp(word_, "DELETE") == 0) {
      host_.showMessage(MessageOwner::None, "delete", "", MessageButtons::Ok);
    } else if (std::strcmp(word_, "REBOOT") == 0) {
      package_.restartNeeded = true;
      host_.showMessage(MessageOwner::None, "reboot", "", MessageButtons::Ok);
    } else {
      host_.showMessage(MessageOwner::None, word_, "not a command", MessageButtons::Ok);
    }
  }
}

}  // namespace

int looksLikeWebPage(const char* fileName) {
  platform::File file = platform::File::openRead(fileName);
  if (!file.isOpen()) return 1;
  char start[5] = {};
  if (file.read(start, 4) < 0) return 0;
  file.close();
  upperCase(start);
  static const char* const kMarkers[] = {"<!DO", "<TIT", "<HTM", "HTTP"};
  for (const char* marker : kMarkers) {
    if (std::strcmp(start, marker) == 0) return 1;
  }
  return 0;
}

int32_t Package::installRuntime() {
  // The run's stores are several kilobytes; they live on the heap for the
  // call, not in the package.
  ScriptRun* run = new (std::nothrow) ScriptRun(*this);
  if (run == nullptr) return 0;
  int32_t result = run->run();
  delete run;
  return result;
}

}  // namespace morla
