// The engine's questions as real dialogs owned by the main window: File
// Exists (template 101) and the Save-As dialog for a new name.
#include <windows.h>
#include <commdlg.h>

#include <cstddef>

#include "frontend/frontend_win32.h"
#include "platform/system_info.h"
#include "string_capacities.h"
#include "string_ids.h"

namespace morla {

namespace {
// What one File Exists dialog keeps for its life.
struct FileExistsState {
  const char* path;
  ConflictChoice choice;
  bool stopAsking;
};

void setButtonLabel(HWND dialog, int button, int stringId) {
  wchar_t label[MORLA_BUTTON_LABEL_CAPACITY];
  loadWideString(stringId, label, MORLA_BUTTON_LABEL_CAPACITY);
  SetDlgItemTextW(dialog, button, label);
}

void endWith(HWND dialog, FileExistsState* state, ConflictChoice choice) {
  state->choice = choice;
  EndDialog(dialog, 0);
}

INT_PTR CALLBACK fileExistsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<FileExistsState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      state = reinterpret_cast<FileExistsState*>(lParam);
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      // The string, then the path.
      constexpr int kLeadCapacity = MORLA_FILE_EXISTS_LEAD_CAPACITY;
      wchar_t text[kLeadCapacity + platform::kWidePathCapacity];
      loadWideString(IDS_FILE_EXISTS, text, kLeadCapacity);
      platform::toWide(state->path, text + lstrlenW(text), platform::kWidePathCapacity);
      SendDlgItemMessageW(dialog, IDC_MESSAGE, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
      state->stopAsking = false;
      return TRUE;
    }
    case WM_COMMAND:
      // Only the buttons' clicks count; IDCANCEL is left alone, so Escape does nothing.
      if (state == nullptr) return FALSE;
      switch (wParam) {
        case IDC_REPLACE:
          endWith(dialog, state, state->stopAsking ? ConflictChoice::ReplaceAll : ConflictChoice::Replace);
          return TRUE;
        case IDC_SKIP:
          endWith(dialog, state, state->stopAsking ? ConflictChoice::SkipAll : ConflictChoice::Skip);
          return TRUE;
        case IDC_RENAME:
          endWith(dialog, state, ConflictChoice::Rename);
          return TRUE;
        case IDC_STOP_ASKING:
          state->stopAsking = !state->stopAsking;
          EnableWindow(GetDlgItem(dialog, IDC_RENAME), !state->stopAsking);
          setButtonLabel(dialog, IDC_REPLACE, state->stopAsking ? IDS_REPLACE_ALL : IDS_REPLACE);
          setButtonLabel(dialog, IDC_SKIP, state->stopAsking ? IDS_SKIP_ALL : IDS_SKIP);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_CLOSE:
      EndDialog(dialog, 1);
      return TRUE;
    default:
      return FALSE;
  }
}
}  // namespace

ConflictChoice WindowsPrompts::askFileExists(const char* path) {
  FileExistsState state{path, ConflictChoice::None, false};
  INT_PTR ended = DialogBoxParamW(frontEnd.instance, MAKEINTRESOURCEW(IDD_FILE_EXISTS), frontEnd.mainWindow,
                                  fileExistsProc, reinterpret_cast<LPARAM>(&state));
  if (ended != 0) {
    // Closed with its close box, or the dialog could not be made at all.
    frontEnd.package.cancelRequested = 1;
    return ConflictChoice::Cancelled;
  }
  return state.choice;
}

// OPENFILENAME_SIZE_VERSION_400W spelled as a constant expression.
static_assert(sizeof(void*) != 4 ||
                  offsetof(OPENFILENAMEW, lpTemplateName) + sizeof(OPENFILENAMEW::lpTemplateName) == 76,
              "the old form of the structure is 76 bytes on 32-bit Windows");

bool WindowsPrompts::askNewFileName(const char* initialName, char* buffer) {
  // A name and its pattern, each ended by its NUL, and the list by one more.
  constexpr int kFilterPartCapacity = MORLA_FILTER_PART_CAPACITY;
  wchar_t filter[2 * kFilterPartCapacity + 1];
  int length = loadWideString(IDS_ALL_FILES, filter, kFilterPartCapacity) + 1;
  length += loadWideString(IDS_ALL_FILES_PATTERN, filter + length, kFilterPartCapacity) + 1;
  filter[length] = L'\0';
  wchar_t title[MORLA_DIALOG_TITLE_CAPACITY];
  loadWideString(IDS_NEW_NAME, title, MORLA_DIALOG_TITLE_CAPACITY);
  // Room for a long path, whatever the initial name's length.
  WideText file(initialName);

  OPENFILENAMEW dialog{};
  // The size of the form without the later extension fields, on either bitness.
  dialog.lStructSize = OPENFILENAME_SIZE_VERSION_400W;
  dialog.hwndOwner = frontEnd.mainWindow;
  dialog.hInstance = frontEnd.instance;
  dialog.lpstrFilter = filter;
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.get();
  dialog.nMaxFile = platform::kWidePathCapacity;
  // The caller made the existing file's folder current; named here, since
  // without an initial folder the dialog opens in the one it used last.
  dialog.lpstrInitialDir = platform::workingDirectory();
  dialog.lpstrTitle = title;
  dialog.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
  // A chosen name too long for the engine is no name: as if cancelled.
  using GetSaveFileNameFn = BOOL(WINAPI*)(LPOPENFILENAMEW);
  auto ask = reinterpret_cast<GetSaveFileNameFn>(platform::systemFunction("\\comdlg32.dll", "GetSaveFileNameW"));
  return ask != nullptr && ask(&dialog) != 0 && platform::fromWide(file.get(), buffer, platform::kPathCapacity);
}

}  // namespace morla
