// The unattended installation: the command line's options, the /? box, the
// dialog's steps taken without asking, and the options a resume runs with.
#include "frontend/command_line.h"
#include "frontend/frontend_win32.h"
#include "package/exit_codes.h"
#include "string_capacities.h"
#include "string_ids.h"

namespace morla {

namespace {
const char kUsageError[] = "The command line is not understood; /? lists the options.";

// Ends an unattended run before the installation started; false.
bool stopUnattended(int id, uint32_t code) {
  showError(id);
  frontEnd.exitCode = code;
  return false;
}

// The end of a value: where a terminator may go for a moment.
class TerminatedPart {
 public:
  explicit TerminatedPart(const LinePart<wchar_t>& part) : end_(const_cast<wchar_t*>(part.end)), kept_(*end_) {
    *end_ = L'\0';
  }
  ~TerminatedPart() { *end_ = kept_; }
  TerminatedPart(const TerminatedPart&) = delete;
  TerminatedPart& operator=(const TerminatedPart&) = delete;

 private:
  wchar_t* end_;
  wchar_t kept_;
};
}  // namespace

CommandLineRequest readCommandLine(wchar_t* arguments) {
  FrontEnd& f = frontEnd;
  CommandLineOptions<wchar_t> options = parseCommandLine(arguments);
  if (options.password.present()) {
    {
      TerminatedPart end(options.password);
      f.passwordGiven = platform::fromWide(options.password.begin, f.password, sizeof f.password);
    }
    // The password leaves the command line before the log sees it: one '*'
    // stands for it, whatever its length.
    auto* value = const_cast<wchar_t*>(options.password.begin);
    if (options.password.end != value) {
      *value = L'*';
      const wchar_t* rest = options.password.end;
      while ((*++value = *rest++) != L'\0') {
      }
    }
    options = parseCommandLine(arguments);
  }
  if (options.log.present()) {
    DWORD length;
    {
      TerminatedPart end(options.log);
      length = GetFullPathNameW(options.log.begin, platform::kWidePathCapacity, f.logPath, nullptr);
    }
    char path[platform::kPathCapacity];
    if (length == 0 || length >= platform::kWidePathCapacity || !platform::fromWide(f.logPath, path, sizeof path)) {
      f.logPath[0] = L'\0';
    } else {
      f.log.open(path);
    }
  }
  {
    char line[platform::kPathCapacity];
    f.log.write("Command line: ", platform::fromWide(arguments, line, sizeof line) ? line : "(too long to log)");
  }
  if (options.directory.begin != options.directory.end) {
    *const_cast<wchar_t*>(options.directory.end) = L'\0';
    f.directoryOption = options.directory.begin;
  }
  f.silent = options.silent;
  f.resumeRequested = options.resume;
  // Whatever stops an unattended run before it says why is no success.
  if (f.silent) f.exitCode = kExitCancelled;
  if (options.help) return CommandLineRequest::Help;
  if (f.silent && options.unknown) {
    f.log.write("Error: ", kUsageError);
    f.exitCode = kExitUsage;
    return CommandLineRequest::UsageError;
  }
  return CommandLineRequest::Install;
}

void showHelp() {
  wchar_t caption[15];
  loadWideString(IDS_RUNONCE_VALUE, caption, 15);  // the product's name
  wchar_t text[MORLA_HELP_CAPACITY];
  loadWideString(IDS_HELP, text, MORLA_HELP_CAPACITY);
  MessageBoxW(nullptr, text, caption, MB_OK);
  frontEnd.exitCode = kExitInstalled;
}

bool beginUnattended() {
  FrontEnd& f = frontEnd;
  Package& package = f.package;
  if (!openPackage()) {
    f.exitCode = kExitDamaged;
    return false;
  }
  if (f.resumeRequested) {
    // A session that ends again before the setup command ran resumes again.
    f.dialogState = DialogState::AwaitResume;
    return startWorker(resumeWorker);
  }
  if (package.passwordHash != 0 && !(f.passwordGiven && package.passwordMatches(f.password))) {
    return stopUnattended(IDS_INCORRECT_PASSWORD, kExitPassword);
  }
  if (f.directoryOption != nullptr &&
      !platform::fromWide(f.directoryOption, package.targetDirectory, sizeof package.targetDirectory)) {
    return stopUnattended(IDS_PATH_TOO_LONG, kExitWriteFailed);
  }
  // Nobody is there to make a missing folder: it is made, with the folders
  // it lies in.
  createPathDirectories(package.targetDirectory);
  platform::createDirectory(package.targetDirectory);
  if (!platform::setCurrentDirectory(package.targetDirectory)) {
    return stopUnattended(IDS_NO_DIRECTORY, kExitWriteFailed);
  }
  package.unattended = true;
  package.overwriteMode = OverwriteMode::ReplaceAll;
  f.dialogState = DialogState::CloseOnClick;
  startInstallation();
  return f.installationRunning;
}

void appendResumeOptions(wchar_t* command) {
  // The password stays out: a resume only runs the setup command.
  wchar_t* end = command + lstrlenW(command);
  auto append = [&end](const wchar_t* text) {
    while (*text != L'\0') *end++ = *text++;
    *end = L'\0';
  };
  if (frontEnd.silent) append(L" /S");
  if (frontEnd.logPath[0] != L'\0') {
    append(L" /LOG=\"");
    append(frontEnd.logPath);
    append(L"\"");
  }
}

}  // namespace morla
