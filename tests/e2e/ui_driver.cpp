// morla-ui-driver: runs inside the test's Wine prefix beside the stub, starts
// processes, finds their windows and presses their buttons on request.
//
// Requests are files: the harness writes req-<n>.txt into a channel folder
// (--serve DIR) and the driver answers in resp-<n>.txt, so no pipe is held
// open by Wine's helper processes. --script FILE --out FILE runs one file.
// A request holds one command per line, fields separated by tabs; the answer
// holds one line per command: "ok<TAB>value" or "err<TAB>reason". Texts in
// both directions are UTF-8 and escape backslash, tab, CR and LF as \\ \t \r \n;
// paths, window texts, the environment and the registry go through the W
// functions, so any name arrives whatever the prefix's code page.
//
// Exit codes are read here, by a Windows parent: Wine passes only the low
// eight bits of a process's exit code on to the Unix side.
//
// Times (`times`, `click`, `waitready`) are Windows system times, 100 ns units
// since 1601: the clock that process creation and exit are recorded in, which
// under Wine is the host's real-time clock, so the harness can set a file's
// appearance against them.
//
// The driver runs on Wine 8 or Windows 8 and later: their precise clock.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0602
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Fields = std::vector<std::string>;

struct Reply {
  bool ok;
  std::string value;
};

Reply ok(const std::string& value = "") { return {true, value}; }
Reply fail(const std::string& reason) { return {false, reason}; }

std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    out += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
  }
  return out;
}

std::wstring wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string utf8(const wchar_t* text, size_t length) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

Fields splitFields(const std::string& line) {
  Fields fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(
        unescape(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

bool readWholeFile(const std::string& path, std::string& out) {
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  out.clear();
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  CloseHandle(file);
  return true;
}

// Writes under a temporary name first so that a reader never sees half a file.
bool writeFileAtomically(const std::string& path, const std::string& text) {
  std::string temporary = path + ".part";
  HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL wrote = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  if (!wrote || written != text.size()) return false;
  return MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

unsigned long long number(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 0); }
HWND toWindow(const std::string& text) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(number(text)));
}
std::string fromWindow(HWND window) { return std::to_string(reinterpret_cast<uintptr_t>(window)); }

unsigned long long fileTimeValue(const FILETIME& time) {
  return ULARGE_INTEGER{{time.dwLowDateTime, time.dwHighDateTime}}.QuadPart;
}

unsigned long long systemTimeNow() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  return fileTimeValue(now);
}

// Waits are polled in small steps so that one command never blocks forever.
template <typename Done>
bool pollUntil(DWORD timeoutMs, Done done, DWORD stepMs = 20) {
  DWORD start = GetTickCount();
  for (;;) {
    if (done()) return true;
    if (GetTickCount() - start >= timeoutMs) return false;
    Sleep(stepMs);
  }
}

// The window, or its child with the given id when the id is not 0.
HWND target(const Fields& f, size_t windowField, size_t idField) {
  HWND window = toWindow(f.at(windowField));
  if (f.size() <= idField) return window;
  int id = static_cast<int>(number(f[idField]));
  return id == 0 ? window : GetDlgItem(window, id);
}

bool windowText(HWND window, std::string& text) {
  wchar_t buffer[4096];
  const size_t capacity = sizeof buffer / sizeof buffer[0];
  DWORD_PTR length = 0;
  // WM_GETTEXT rather than GetWindowText: only the message reads an edit
  // control's contents across processes.
  if (!SendMessageTimeoutW(window, WM_GETTEXT, capacity, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG,
                           3000, &length)) {
    return false;
  }
  text = utf8(buffer, length < capacity ? length : capacity - 1);
  return true;
}

struct FindRequest {
  DWORD pid;
  std::string caption;
  bool visibleOnly;
  HWND found;
  int childId = 0;  // when not 0, the window must have a child with this id
};

BOOL CALLBACK matchWindow(HWND window, LPARAM context) {
  auto* request = reinterpret_cast<FindRequest*>(context);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (request->pid != 0 && pid != request->pid) return TRUE;
  if (request->visibleOnly && !IsWindowVisible(window)) return TRUE;
  // Compared as UTF-8, as the request came: a translated caption need not
  // be in the ANSI code page.
  wchar_t caption[512];
  int length = GetWindowTextW(window, caption, 512);
  if (request->caption != utf8(caption, static_cast<size_t>(length))) return TRUE;
  // Message boxes share their caption with the main dialog: tell them apart by a button.
  if (request->childId != 0 && GetDlgItem(window, request->childId) == nullptr) return TRUE;
  request->found = window;
  return FALSE;
}

// One look over the top-level windows: the match, or null.
HWND findWindow(FindRequest& request) {
  request.found = nullptr;
  EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&request));
  return request.found;
}

struct ChildRequest {
  std::string className;
  int id;
  HWND found;
  HWND hidden;  // the first hidden match, taken when no visible one exists
};

// The rectangle that a control's own text takes in its own font, `width`
// pixels wide, drawn with `flags`.
RECT textExtent(HWND window, int width, UINT flags) {
  wchar_t text[1024];
  int length = GetWindowTextW(window, text, 1024);
  HDC dc = GetDC(window);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)));
  RECT needed{0, 0, width, 0};
  DrawTextW(dc, text, length, &needed, DT_CALCRECT | DT_EXPANDTABS | flags);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return needed;
}

BOOL CALLBACK matchChild(HWND window, LPARAM context) {
  auto* request = reinterpret_cast<ChildRequest*>(context);
  char className[128];
  GetClassNameA(window, className, sizeof className);
  if (GetDlgCtrlID(window) != request->id || lstrcmpiA(className, request->className.c_str()) != 0)
    return TRUE;
  if (!IsWindowVisible(window)) {
    if (request->hidden == nullptr) request->hidden = window;
    return TRUE;
  }
  request->found = window;
  return FALSE;
}

// The direct child with this id, a button when there are several: common
// dialogs give a toolbar or list view the id of their OK button as well.
HWND dialogButton(HWND dialog, int id) {
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    char className[128];
    GetClassNameA(child, className, sizeof className);
    if (GetDlgCtrlID(child) == id && lstrcmpiA(className, "Button") == 0) return child;
  }
  return GetDlgItem(dialog, id);
}

struct ListRequest {
  DWORD pid;
  std::string out;
};

std::string describe(HWND window) {
  char caption[256];
  char className[128];
  GetWindowTextA(window, caption, sizeof caption);
  GetClassNameA(window, className, sizeof className);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  char line[600];
  std::snprintf(line, sizeof line, "hwnd=%llu id=%d pid=%lu class=%s visible=%d enabled=%d text=%s\n",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)), GetDlgCtrlID(window),
                pid, className, IsWindowVisible(window) ? 1 : 0, IsWindowEnabled(window) ? 1 : 0, caption);
  return line;
}

BOOL CALLBACK listTopLevel(HWND window, LPARAM context) {
  auto* request = reinterpret_cast<ListRequest*>(context);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (request->pid == 0 || pid == request->pid) request->out += describe(window);
  return TRUE;
}

BOOL CALLBACK listChild(HWND window, LPARAM context) {
  auto* request = reinterpret_cast<ListRequest*>(context);
  std::string text;
  std::string line = describe(window);
  // Edit controls keep their contents out of the caption; ask the control.
  if (windowText(window, text)) line.insert(line.size() - 1, " value=" + escape(text));
  request->out += line;
  return TRUE;
}

// A process started by `launch`: its job holds it and everything it starts,
// so that a run that overstays its limit ends as a whole.
struct Launched {
  HANDLE job;
  DWORD startTick;
};

class Driver {
 public:
  Reply run(const Fields& f);

 private:
  std::map<DWORD, HANDLE> processes_;
  std::map<DWORD, Launched> launched_;

  HANDLE process(const std::string& pidText) {
    auto it = processes_.find(static_cast<DWORD>(number(pidText)));
    return it == processes_.end() ? nullptr : it->second;
  }

  Reply spawn(const Fields& f);
  Reply launch(const Fields& f);
  Reply exitCode(const Fields& f);
  void end(DWORD pid, HANDLE handle);
  Reply find(const Fields& f, bool visibleOnly);
  Reply waitText(const Fields& f);
  Reply waitReady(const Fields& f);
  Reply times(const Fields& f);
  Reply registry(const Fields& f);
};

Reply Driver::spawn(const Fields& f) {
  // spawn <cwd> <command line>: the command line reaches the process unchanged.
  std::wstring commandLine = wide(f.at(2));
  std::wstring directory = wide(f.at(1));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      directory.empty() ? nullptr : directory.c_str(), &startup, &info)) {
    return fail("CreateProcess failed: " + std::to_string(GetLastError()));
  }
  CloseHandle(info.hThread);
  processes_[info.dwProcessId] = info.hProcess;
  return ok(std::to_string(info.dwProcessId));
}

Reply Driver::launch(const Fields& f) {
  // launch <cwd> <command line>: as spawn, inside a job of its own that ends
  // with the driver; answers the process id.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return fail("CreateJobObject failed: " + std::to_string(GetLastError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  std::wstring commandLine = wide(f.at(2));
  std::wstring directory = wide(f.at(1));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Suspended until it is in the job, so that no child it starts escapes.
  DWORD startTick = GetTickCount();
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                      directory.empty() ? nullptr : directory.c_str(), &startup, &info)) {
    DWORD error = GetLastError();
    CloseHandle(job);
    return fail("CreateProcess failed: " + std::to_string(error));
  }
  if (!AssignProcessToJobObject(job, info.hProcess)) {
    DWORD error = GetLastError();
    TerminateProcess(info.hProcess, 1);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    CloseHandle(job);
    return fail("AssignProcessToJobObject failed: " + std::to_string(error));
  }
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  if (HANDLE old = process(std::to_string(info.dwProcessId))) CloseHandle(old);
  processes_[info.dwProcessId] = info.hProcess;
  launched_[info.dwProcessId] = {job, startTick};
  return ok(std::to_string(info.dwProcessId));
}

// Milliseconds from a process's start to its end, as Windows recorded them.
long long runTimeMs(HANDLE handle, DWORD startTick) {
  FILETIME created, exited, kernel, user;
  if (GetProcessTimes(handle, &created, &exited, &kernel, &user)) {
    unsigned long long from = fileTimeValue(created);
    unsigned long long to = fileTimeValue(exited);
    if (to != 0 && to >= from) return static_cast<long long>((to - from) / 10000);
  }
  return static_cast<long long>(GetTickCount() - startTick);
}

Reply Driver::exitCode(const Fields& f) {
  // exitcode <pid> <wait ms>: "exit <code> <ms>", the code as the 32 bits
  // GetExitCodeProcess gives; "timeout" when the process still ran at the
  // limit, after it and whatever it started were ended.
  DWORD pid = static_cast<DWORD>(number(f.at(1)));
  HANDLE handle = process(f.at(1));
  if (handle == nullptr) return fail("unknown process");
  if (WaitForSingleObject(handle, static_cast<DWORD>(number(f.at(2)))) != WAIT_OBJECT_0) {
    end(pid, handle);
    return ok("timeout");
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(handle, &code))
    return fail("GetExitCodeProcess failed: " + std::to_string(GetLastError()));
  auto it = launched_.find(pid);
  DWORD startTick = it == launched_.end() ? GetTickCount() : it->second.startTick;
  return ok("exit " + std::to_string(code) + " " + std::to_string(runTimeMs(handle, startTick)));
}

// Ends a process, and for a launched one everything in its job.
void Driver::end(DWORD pid, HANDLE handle) {
  auto it = launched_.find(pid);
  if (it != launched_.end()) TerminateJobObject(it->second.job, 1);
  TerminateProcess(handle, 1);
  WaitForSingleObject(handle, 5000);
}

Reply Driver::find(const Fields& f, bool visibleOnly) {
  // find <pid or 0> <caption> <timeout ms>; findwith <pid or 0> <caption> <child id> <timeout ms>
  bool withChild = f[0] == "findwith";
  FindRequest request{static_cast<DWORD>(number(f.at(1))), f.at(2), visibleOnly, nullptr,
                      withChild ? static_cast<int>(number(f.at(3))) : 0};
  bool found =
      pollUntil(static_cast<DWORD>(number(f.at(withChild ? 4 : 3))), [&] { return findWindow(request) != nullptr; });
  if (!found) return fail("no window \"" + request.caption + "\"");
  return ok(fromWindow(request.found));
}

Reply Driver::waitText(const Fields& f) {
  // waittext <hwnd> <id> <expected> <timeout ms>: answers the last text seen.
  HWND window = target(f, 1, 2);
  std::string text;
  bool same = pollUntil(static_cast<DWORD>(number(f.at(4))),
                        [&] { return windowText(window, text) && text == f.at(3); });
  return same ? ok(text) : fail("text is \"" + escape(text) + "\"");
}

Reply Driver::waitReady(const Fields& f) {
  // waitready <pid> <caption> <id> <expected> <timeout ms>: "<hwnd> <time>",
  // the time at which a visible window of the process with that caption
  // first showed `expected` in that control. Polled every millisecond, not
  // every 20 like the other waits, for the benchmark's start-up figures.
  FindRequest request{static_cast<DWORD>(number(f.at(1))), f.at(2), true, nullptr};
  int id = static_cast<int>(number(f.at(3)));
  std::string text;
  unsigned long long seen = 0;
  bool ready = pollUntil(
      static_cast<DWORD>(number(f.at(5))),
      [&] {
        HWND window = findWindow(request);
        if (window == nullptr || !windowText(GetDlgItem(window, id), text) || text != f.at(4)) return false;
        seen = systemTimeNow();
        return true;
      },
      1);
  if (ready) return ok(fromWindow(request.found) + " " + std::to_string(seen));
  if (request.found == nullptr) return fail("no window \"" + request.caption + "\"");
  return fail("text is \"" + escape(text) + "\"");
}

Reply Driver::times(const Fields& f) {
  // times <pid>: "<created> <exited>", exited 0 while it runs. Not its
  // processor times: for another process Wine 8 answers the caller's own.
  HANDLE handle = process(f.at(1));
  if (handle == nullptr) return fail("unknown process");
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(handle, &created, &exited, &kernel, &user))
    return fail("GetProcessTimes failed: " + std::to_string(GetLastError()));
  bool running = WaitForSingleObject(handle, 0) == WAIT_TIMEOUT;
  return ok(std::to_string(fileTimeValue(created)) + " " + std::to_string(running ? 0 : fileTimeValue(exited)));
}

HKEY rootKey(const std::string& name) {
  if (name == "HKCU") return HKEY_CURRENT_USER;
  if (name == "HKLM") return HKEY_LOCAL_MACHINE;
  return nullptr;
}

Reply Driver::registry(const Fields& f) {
  // regget|regdel <root> <key> <value name>; regset <root> <key> <value name> <text>;
  // regdelkey <root> <key>
  HKEY root = rootKey(f.at(1));
  if (root == nullptr) return fail("unknown root");
  const std::string& verb = f[0];
  std::wstring subkey = wide(f.at(2));
  if (verb == "regset") {
    HKEY key = nullptr;
    LONG status = RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return fail("create: " + std::to_string(status));
    std::wstring data = wide(f.at(4));
    status = RegSetValueExW(key, wide(f.at(3)).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                            static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? ok() : fail("set: " + std::to_string(status));
  }
  if (verb == "regdelkey") {
    LONG status = RegDeleteKeyW(root, subkey.c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? ok() : fail(std::to_string(status));
  }
  HKEY key = nullptr;
  REGSAM access = verb == "regget" ? KEY_READ : KEY_SET_VALUE;
  LONG status = RegOpenKeyExW(root, subkey.c_str(), 0, access, &key);
  if (status == ERROR_FILE_NOT_FOUND) return verb == "regget" ? fail("absent") : ok();
  if (status != ERROR_SUCCESS) return fail("open: " + std::to_string(status));
  Reply reply = ok();
  if (verb == "regget") {
    wchar_t data[2048];
    DWORD size = sizeof data - sizeof data[0];
    DWORD type = 0;
    status = RegQueryValueExW(key, wide(f.at(3)).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    if (status == ERROR_FILE_NOT_FOUND) {
      reply = fail("absent");
    } else if (status != ERROR_SUCCESS || type != REG_SZ) {
      reply = fail("query: " + std::to_string(status) + " type " + std::to_string(type));
    } else {
      size_t length = size / sizeof data[0];
      if (length > 0 && data[length - 1] == L'\0') --length;
      reply = ok(utf8(data, length));
    }
  } else {
    status = RegDeleteValueW(key, wide(f.at(3)).c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) reply = fail(std::to_string(status));
  }
  RegCloseKey(key);
  return reply;
}

Reply Driver::run(const Fields& f) {
  const std::string& verb = f.at(0);
  if (verb == "ping") return ok("pong");
  if (verb == "sleep") {
    Sleep(static_cast<DWORD>(number(f.at(1))));
    return ok();
  }
  if (verb == "setenv")
    return SetEnvironmentVariableW(wide(f.at(1)).c_str(), wide(f.at(2)).c_str()) ? ok() : fail("setenv");
  if (verb == "unsetenv") {
    SetEnvironmentVariableW(wide(f.at(1)).c_str(), nullptr);
    return ok();
  }
  if (verb == "spawn") return spawn(f);
  if (verb == "launch") return launch(f);
  if (verb == "exitcode") return exitCode(f);
  if (verb == "times") return times(f);
  if (verb == "attach") {
    // attach <hwnd>: adopts the process that owns a window, for a program
    // that was started from outside Wine; answers its id.
    DWORD pid = 0;
    GetWindowThreadProcessId(toWindow(f.at(1)), &pid);
    HANDLE handle =
        pid == 0
            ? nullptr
            : OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, pid);
    if (handle == nullptr) return fail("no process for that window");
    if (HANDLE old = process(std::to_string(pid))) CloseHandle(old);
    processes_[pid] = handle;
    return ok(std::to_string(pid));
  }
  if (verb == "wait") {
    // wait <pid> <timeout ms>: answers the exit code.
    HANDLE handle = process(f.at(1));
    if (handle == nullptr) return fail("unknown process");
    if (WaitForSingleObject(handle, static_cast<DWORD>(number(f.at(2)))) != WAIT_OBJECT_0)
      return fail("still running");
    DWORD code = 0;
    GetExitCodeProcess(handle, &code);
    return ok(std::to_string(code));
  }
  if (verb == "alive") {
    HANDLE handle = process(f.at(1));
    if (handle == nullptr) return fail("unknown process");
    return ok(WaitForSingleObject(handle, 0) == WAIT_TIMEOUT ? "1" : "0");
  }
  if (verb == "kill") {
    HANDLE handle = process(f.at(1));
    if (handle == nullptr) return fail("unknown process");
    end(static_cast<DWORD>(number(f.at(1))), handle);
    return ok();
  }
  if (verb == "running") {
    // running <pid>: whether any process has that id now, started here or not.
    HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(number(f.at(1))));
    if (handle == nullptr) return ok("0");
    bool running = WaitForSingleObject(handle, 0) == WAIT_TIMEOUT;
    CloseHandle(handle);
    return ok(running ? "1" : "0");
  }
  if (verb == "find") return find(f, true);
  if (verb == "findany") return find(f, false);
  if (verb == "findwith") return find(f, true);
  if (verb == "windows") {
    ListRequest request{static_cast<DWORD>(number(f.at(1))), ""};
    EnumWindows(listTopLevel, reinterpret_cast<LPARAM>(&request));
    return ok(request.out);
  }
  if (verb == "controls") {
    ListRequest request{0, ""};
    EnumChildWindows(toWindow(f.at(1)), listChild, reinterpret_cast<LPARAM>(&request));
    return ok(request.out);
  }
  if (verb == "findchild") {
    // findchild <hwnd> <class> <id>: any descendant, for controls nested in
    // others or made without an id; a visible one first.
    ChildRequest request{f.at(2), static_cast<int>(number(f.at(3))), nullptr, nullptr};
    EnumChildWindows(toWindow(f.at(1)), matchChild, reinterpret_cast<LPARAM>(&request));
    if (request.found == nullptr) request.found = request.hidden;
    return request.found != nullptr ? ok(fromWindow(request.found)) : fail("no such control");
  }
  if (verb == "rect") {
    // rect <hwnd> [<id>]: the window's place on the screen, "left top right bottom".
    HWND window = target(f, 1, 2);
    RECT r;
    if (window == nullptr || !GetWindowRect(window, &r)) return fail("no such window");
    return ok(std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
              std::to_string(r.bottom));
  }
  if (verb == "fits") {
    // fits <hwnd> <id>: "<needed> <has>", the height in pixels that the
    // control's text takes, wrapped in its font at its width, and its own.
    HWND window = target(f, 1, 2);
    RECT client;
    if (window == nullptr || !GetClientRect(window, &client)) return fail("no such window");
    RECT needed = textExtent(window, client.right, DT_WORDBREAK | DT_NOPREFIX);
    return ok(std::to_string(needed.bottom) + " " + std::to_string(client.bottom));
  }
  if (verb == "fitsline") {
    // fitsline <hwnd> <id>: "<needed> <has>", the width in pixels that the
    // control's text takes on one line in its font, accelerator marks
    // dropped, and the room it has: a button's or a check box's own parts
    // taken off.
    HWND window = target(f, 1, 2);
    RECT client;
    if (window == nullptr || !GetClientRect(window, &client)) return fail("no such window");
    RECT needed = textExtent(window, 0, DT_SINGLELINE);
    wchar_t kind[32];
    GetClassNameW(window, kind, 32);
    LONG style = GetWindowLongW(window, GWL_STYLE) & BS_TYPEMASK;
    int has = client.right;
    if (lstrcmpiW(kind, L"Button") == 0) {
      bool box = style == BS_CHECKBOX || style == BS_AUTOCHECKBOX;
      has -= box ? GetSystemMetrics(SM_CXMENUCHECK) + 4 : 2 * GetSystemMetrics(SM_CXEDGE) + 4;
    }
    return ok(std::to_string(needed.right) + " " + std::to_string(has));
  }
  if (verb == "gone") {
    HWND window = toWindow(f.at(1));
    return pollUntil(static_cast<DWORD>(number(f.at(2))), [&] { return !IsWindow(window); })
               ? ok()
               : fail("still there");
  }
  if (verb == "waithidden") {
    HWND window = toWindow(f.at(1));
    bool hidden = pollUntil(static_cast<DWORD>(number(f.at(2))),
                            [&] { return !IsWindow(window) || !IsWindowVisible(window); });
    return hidden ? ok() : fail("still visible");
  }
  if (verb == "text") {
    HWND window = target(f, 1, 2);
    if (window == nullptr || !IsWindow(window)) return fail("no such window");
    std::string text;
    return windowText(window, text) ? ok(text) : fail("WM_GETTEXT failed");
  }
  if (verb == "waittext") return waitText(f);
  if (verb == "waitready") return waitReady(f);
  if (verb == "state") {
    // state <hwnd> <id>: "<visible> <enabled> <checked>", each 0 or 1.
    HWND window = target(f, 1, 2);
    if (window == nullptr || !IsWindow(window)) return fail("no such window");
    DWORD_PTR check = 0;
    SendMessageTimeoutA(window, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 3000, &check);
    std::string value = std::string(IsWindowVisible(window) ? "1" : "0") +
                        (IsWindowEnabled(window) ? " 1" : " 0") + (check == BST_CHECKED ? " 1" : " 0");
    return ok(value);
  }
  if (verb == "settext") {
    HWND window = target(f, 1, 2);
    if (window == nullptr || !IsWindow(window)) return fail("no such window");
    DWORD_PTR result = 0;
    std::wstring text = wide(f.at(3));
    // Long: an emulated 32-bit edit control takes seconds to lay out 32,000 characters.
    bool sent = SendMessageTimeoutW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                                    SMTO_ABORTIFHUNG, 15000, &result);
    return sent && result ? ok() : fail("WM_SETTEXT failed");
  }
  if (verb == "click") {
    // The click as the dialog sees it: BN_CLICKED from the control, posted so
    // that a handler which opens a modal dialog cannot block the driver.
    // Answers the time it was posted.
    HWND dialog = toWindow(f.at(1));
    int id = static_cast<int>(number(f.at(2)));
    if (!IsWindow(dialog)) return fail("no such window");
    HWND control = dialogButton(dialog, id);
    unsigned long long posted = systemTimeNow();
    return PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control))
               ? ok(std::to_string(posted))
               : fail("PostMessage failed");
  }
  if (verb == "bmclick") {
    // A click through the button itself, for check boxes that keep their own state.
    HWND control = target(f, 1, 2);
    if (control == nullptr || !IsWindow(control)) return fail("no such window");
    return PostMessageA(control, BM_CLICK, 0, 0) ? ok() : fail("PostMessage failed");
  }
  if (verb == "post") {
    // post <hwnd> <message> <wParam> <lParam>
    HWND window = toWindow(f.at(1));
    if (!IsWindow(window)) return fail("no such window");
    bool posted = PostMessageA(window, static_cast<UINT>(number(f.at(2))),
                               static_cast<WPARAM>(number(f.at(3))), static_cast<LPARAM>(number(f.at(4))));
    return posted ? ok() : fail("PostMessage failed");
  }
  if (verb == "send") {
    // send <hwnd> <message> <wParam> <lParam> <timeout ms>: answers the result.
    HWND window = toWindow(f.at(1));
    if (!IsWindow(window)) return fail("no such window");
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(window, static_cast<UINT>(number(f.at(2))), static_cast<WPARAM>(number(f.at(3))),
                             static_cast<LPARAM>(number(f.at(4))), SMTO_NORMAL,
                             static_cast<UINT>(number(f.at(5))), &result)) {
      return fail("SendMessageTimeout failed: " + std::to_string(GetLastError()));
    }
    return ok(std::to_string(result));
  }
  if (verb == "timezone") {
    // The bias in minutes (UTC = local time + bias) that file-time checks rely on.
    TIME_ZONE_INFORMATION zone;
    if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return fail("no time zone");
    return ok(std::to_string(zone.Bias));
  }
  // The ANSI code page that programs started from here get.
  if (verb == "codepage") return ok(std::to_string(GetACP()));
  if (verb == "attributes") {
    DWORD attributes = GetFileAttributesW(wide(f.at(1)).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail("no such file");
    return ok(std::to_string(attributes));
  }
  if (verb == "shortname") {
    // The 8.3 name Windows gives a file that exists, or the name itself when it has none.
    wchar_t shortPath[32768];
    DWORD n = GetShortPathNameW(wide(f.at(1)).c_str(), shortPath, sizeof shortPath / sizeof shortPath[0]);
    if (n == 0 || n >= sizeof shortPath / sizeof shortPath[0]) return fail("no such file");
    return ok(utf8(shortPath, n));
  }
  if (verb == "setattributes") {
    return SetFileAttributesW(wide(f.at(1)).c_str(), static_cast<DWORD>(number(f.at(2)))) ? ok() : fail("failed");
  }
  if (verb == "regget" || verb == "regset" || verb == "regdel" || verb == "regdelkey") return registry(f);
  return fail("unknown command " + verb);
}

// Fields that each command needs, its name included; checked before it runs.
size_t requiredFields(const std::string& verb) {
  static const std::map<std::string, size_t> counts = {
      {"sleep", 2},   {"setenv", 3},   {"unsetenv", 2},  {"spawn", 3},      {"wait", 3},
      {"launch", 3},  {"exitcode", 3}, {"running", 2},  {"times", 2},      {"waitready", 6},
      {"alive", 2},   {"attach", 2},   {"kill", 2},      {"find", 4},       {"findany", 4},
      {"findwith", 5},
      {"windows", 2}, {"controls", 2}, {"findchild", 4}, {"fitsline", 3}, {"gone", 3},       {"waithidden", 3},
      {"text", 2},    {"waittext", 5}, {"state", 2},     {"settext", 4},    {"click", 3},
      {"bmclick", 2}, {"post", 5},     {"send", 6},      {"attributes", 2}, {"setattributes", 3},
      {"shortname", 2},
      {"regget", 4},  {"regset", 5},   {"regdel", 4},    {"regdelkey", 3},
  };
  auto it = counts.find(verb);
  return it == counts.end() ? 1 : it->second;
}

std::string runRequest(Driver& driver, const std::string& request, bool* quit) {
  std::string answer;
  size_t start = 0;
  while (start < request.size()) {
    size_t end = request.find('\n', start);
    std::string line = request.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? request.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    Fields fields = splitFields(line);
    if (fields[0] == "quit") {
      *quit = true;
      answer += "ok\t\n";
      break;
    }
    Reply reply = fields.size() < requiredFields(fields[0]) ? fail("missing argument") : driver.run(fields);
    answer += (reply.ok ? "ok\t" : "err\t") + escape(reply.value) + "\n";
  }
  return answer;
}

int serve(const std::string& channel, DWORD idleLimitMs) {
  Driver driver;
  bool quit = false;
  DWORD lastRequest = GetTickCount();
  for (unsigned sequence = 1; !quit;) {
    char name[32];
    std::snprintf(name, sizeof name, "\\req-%u.txt", sequence);
    std::string request;
    if (!readWholeFile(channel + name, request)) {
      // The harness is gone when it has asked nothing for this long.
      if (GetTickCount() - lastRequest > idleLimitMs) return 2;
      Sleep(10);
      continue;
    }
    DeleteFileA((channel + name).c_str());
    std::string answer = runRequest(driver, request, &quit);
    std::snprintf(name, sizeof name, "\\resp-%u.txt", sequence);
    // A write refused for a moment is tried again for a second: once the
    // driver has ended, every later request of the run fails.
    for (int attempt = 0; !writeFileAtomically(channel + name, answer); ++attempt) {
      if (attempt == 50) return 3;
      Sleep(20);
    }
    ++sequence;
    lastRequest = GetTickCount();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) return serve(argv[2], 15 * 60 * 1000);
  if (argc == 5 && std::strcmp(argv[1], "--script") == 0 && std::strcmp(argv[3], "--out") == 0) {
    std::string request;
    if (!readWholeFile(argv[2], request)) return 2;
    Driver driver;
    bool quit = false;
    return writeFileAtomically(argv[4], runRequest(driver, request, &quit)) ? 0 : 3;
  }
  std::fprintf(stderr, "usage: morla-ui-driver --serve DIR | --script FILE --out FILE\n");
  return 2;
}
