// morla-e2e-setup: the setup command of the test packages. It records where
// and how it was started, and its process id, then waits for a gate file so
// the test decides when it ends. The marker is UTF-8, whatever the code page.
//
// Usage: morla-e2e-setup MARKER [GATE]
// Without arguments, as a runtime installer that a script runs, the marker is
// the program's own name with ".ran" added, in the current directory; when a
// file of its own path with ".key" added lies beside it, the program creates
// the HKCU key that file names, as a runtime installs its requirement, with
// the value "InstalledBy" set to its own name.
// When a file of its own path with ".exit" added lies beside it, the program
// ends with the decimal exit code that file holds (after the gate, if any),
// whichever way it was started; a code it cannot read ends it with 5.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kBadExitFile = 5;

std::string utf8(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();
  return out;
}

// The contents of the file of this program's own path with `suffix` added:
// false when there is none.
bool readBeside(const wchar_t* suffix, std::string& out) {
  wchar_t path[MAX_PATH + 8];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  wcscat(path, suffix);
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[512];
  DWORD got = 0;
  BOOL read = ReadFile(file, buffer, sizeof buffer, &got, nullptr);
  CloseHandle(file);
  out.assign(buffer, read ? got : 0);
  return true;
}

void createRequirementKey(const char* ownName) {
  std::string name;
  if (!readBeside(L".key", name)) return;
  wchar_t key[512];
  if (MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, key, 512) == 0) return;
  HKEY handle = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr) != ERROR_SUCCESS) {
    return;
  }
  RegSetValueExA(handle, "InstalledBy", 0, REG_SZ, reinterpret_cast<const BYTE*>(ownName),
                 static_cast<DWORD>(std::strlen(ownName) + 1));
  RegCloseKey(handle);
}

// The code the ".exit" file asks for, 0 without one. Any 32-bit value, so
// that a code beyond what Wine passes to Unix (eight bits) can be asked for.
int requestedExitCode() {
  std::string text;
  if (!readBeside(L".exit", text)) return 0;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return kBadExitFile;
  char* end = nullptr;
  unsigned long long code = std::strtoull(text.c_str(), &end, 10);
  if (*end != '\0' || code > 0xFFFFFFFFull || text[0] == '-' || text[0] == '+') return kBadExitFile;
  return static_cast<int>(static_cast<unsigned>(code));
}

}  // namespace

int main(int argc, char** argv) {
  char own[MAX_PATH + 8];
  if (argc < 2) {
    DWORD n = GetModuleFileNameA(nullptr, own, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 2;
    const char* base = own;
    for (const char* p = own; *p != '\0'; ++p) {
      if (*p == '\\' || *p == '/') base = p + 1;
    }
    std::memmove(own, base, std::strlen(base) + 1);
    createRequirementKey(own);
    std::strcat(own, ".ran");
    argv[1] = own;
    argc = 2;
  }
  wchar_t directory[32768];
  GetCurrentDirectoryW(sizeof directory / sizeof directory[0], directory);
  std::string text = "cwd=" + utf8(directory) + "\ncommand=" + utf8(GetCommandLineW()) +
                     "\npid=" + std::to_string(GetCurrentProcessId()) + "\n";

  // Written under another name first: the test must never read half a marker.
  std::string temporary = std::string(argv[1]) + ".part";
  HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  if (!MoveFileExA(temporary.c_str(), argv[1], MOVEFILE_REPLACE_EXISTING)) return 3;

  if (argc >= 3) {
    // Bounded, so that a test that dies early leaves no process behind for long.
    for (int waited = 0; GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES; waited += 20) {
      if (waited > 120000) return 4;
      Sleep(20);
    }
  }
  return requestedExitCode();
}
