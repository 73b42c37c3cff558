// The runtime installation script: the user's leave, the maker's script for
// the package's runtime, its commands, and the reports of those that failed.
#include "runtime/runtime_script.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "package/package.h"
#include "runtime/http_fetcher.h"
#include "runtime/zip_unpacker.h"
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

// Command words and page markers are ASCII; upper-casing only ASCII letters
// keeps the comparison the same whatever the machine's code page.
void upperCase(char* text) {
  for (; *text != '\0'; ++text) {
    *text = upperAscii(*text);
  }
}

// A name the script may write, unpack or start: below the current directory.
bool isPlainName(const char* name) { return name[0] != '\0' && isContainedName(name); }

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

class ScriptRun {
 public:
  explicit ScriptRun(Package& package) : package_(package), host_(package.host()) {
    platform::loadString(IDS_WEB_HOST, makerHost_, sizeof makerHost_);
  }

  int32_t run();

 private:
  // Every fetch goes through here: a local name that would leave the current
  // directory cannot be written, as if its file failed to be created.
  int32_t fetch(const char* host, const char* path, const char* localFile, Host* progress, int32_t total) {
    if (!isPlainName(localFile)) return kFetchFileFailed;
    if (package_.fetcher == nullptr) return kFetchNoSocketLibrary;
    return package_.fetcher->get(host, path, localFile, progress, total);
  }

  void showError(const char* text) {
    char caption[40];
    platform::loadString(IDS_ERROR, caption, sizeof caption);
    host_.showMessage(MessageOwner::MainWindow, text, caption, MessageButtons::Ok);
  }
  void showError(int id) {
    char text[200];
    platform::loadString(id, text, sizeof text);
    showError(text);
  }

  bool askLeave();
  bool fetchScript();
  bool readScript();
  bool download(char* line);
  void runProgram(char* line);
  void unzip(char* line);
  // Sends the error report for `verb` and `word`; the response lands in
  // `localFile` and is not read.
  void report(const char* verb, const char* word, const char* localFile);

  Package& package_;
  Host& host_;
  char makerHost_[kMaxFetchHost + 1];
  char script_[kScriptCapacity + 1];
  // Lines and words are cut from the script text into stores as large as it,
  // so a line or word of any length fits.
  char line_[kScriptCapacity + 1];
  char word_[kScriptCapacity + 1];
};

bool ScriptRun::askLeave() {
  char text[40 + sizeof package_.runtimeDescription + 80];
  char part[100];
  platform::loadString(IDS_RUNTIME_QUESTION, text, sizeof text);
  appendText(text, sizeof text, package_.runtimeDescription);
  platform::loadString(IDS_RUNTIME_QUESTION_END, part, sizeof part);
  appendText(text, sizeof text, part);
  char caption[40];
  platform::loadString(IDS_RUNONCE_VALUE, caption, sizeof caption);  // the product's name
  return host_.showMessage(MessageOwner::MainWindow, text, caption, MessageButtons::YesNo) ==
         MessageAnswer::Yes;
}

bool ScriptRun::fetchScript() {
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
    char pattern[200];
    char developer[80];
    char text[200 + sizeof package_.runtimeId + sizeof package_.publisher];
    platform::loadString(IDS_RUNTIME_UNSUPPORTED, pattern, sizeof pattern);
    platform::loadString(IDS_THE_DEVELOPER, developer, sizeof developer);
    formatTexts(text, sizeof text, pattern, package_.runtimeId,
                package_.hasPublisher() ? package_.publisher : developer);
    showError(text);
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

void ScriptRun::report(const char* verb, const char* word, const char* localFile) {
  char path[kRequestCapacity];
  platform::loadString(IDS_REPORT_PATH, path, sizeof path);
  appendText(path, sizeof path, "id=");
  appendText(path, sizeof path, package_.runtimeId);
  appendText(path, sizeof path, "&verb=");
  appendText(path, sizeof path, verb);
  appendText(path, sizeof path, "&parms=");
  appendText(path, sizeof path, word);
  fetch(makerHost_, path, localFile, nullptr, 0);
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

  if (fetch(host, path, file, &host_, total) == kFetchOk && looksLikeWebPage(file) == 0) return true;

  char status[100];
  platform::loadString(IDS_ALTERNATE_SERVER, status, sizeof status);
  host_.setProgress(0, 100, status);
  char request[kRequestCapacity];
  platform::loadString(IDS_ALTERNATE_PATH, request, sizeof request);
  appendText(request, sizeof request, "server=");
  appendText(request, sizeof request, host);
  appendText(request, sizeof request, "&fileURL=");
  appendText(request, sizeof request, path);
  appendText(request, sizeof request, "&id=");
  appendText(request, sizeof request, package_.runtimeId);
  if (fetch(makerHost_, request, file, &host_, total) == kFetchOk) return true;
  showError(IDS_DOWNLOAD_FAILED);
  return false;
}

void ScriptRun::runProgram(char* line) {
  splitToken(line, word_, ' ');
  int started = 0;
  // Only a signed program below the target directory is started, and it is
  // named by its path there so that the program checked is the program run,
  // not a namesake in the installer's own folder or on the search path.
  if (isPlainName(word_) && std::strlen(word_) <= kProgramCapacity && package_.programTrusted != nullptr &&
      package_.programTrusted(word_)) {
    char commandLine[3 + kProgramCapacity + 1];
    copyText(commandLine, sizeof commandLine, ".\\");
    appendText(commandLine, sizeof commandLine, word_);
    started = host_.runAndWait(commandLine);
  }
  if (started == 0) {
    report("Run", word_, package_.runtimeId);
    platform::deleteFile(package_.runtimeId);
  }
}

void ScriptRun::unzip(char* line) {
  splitToken(line, word_, ' ');
  char archivePath[kScriptCapacity + 4];
  copyText(archivePath, sizeof archivePath, "..\\");
  appendText(archivePath, sizeof archivePath, word_);
  bool usable = isPlainName(word_);

  platform::createDirectory(kTempDirectory);
  // Leaving by ".." is only right once "temp" was entered; otherwise the rest
  // of the script would run one folder too high.
  if (!platform::setCurrentDirectory(kTempDirectory)) {
    report("Unzip", word_, package_.runtimeId);
    platform::deleteFile(package_.runtimeId);
    return;
  }
  if (!usable || unzipArchive(archivePath, package_.prompts) == 0) {
    report("Unzip", word_, package_.runtimeId);
    platform::deleteFile(package_.runtimeId);
  }
  platform::setCurrentDirectory("..");
}

int32_t ScriptRun::run() {
  if (!askLeave()) return 0;
  char status[100];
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
