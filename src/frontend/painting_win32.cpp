// What the main dialog paints besides its controls: the status line, the
// heading, the link to the maker's site and the progress bar; the link's
// click and the cursors.
#include <windows.h>

#include "frontend/frontend_win32.h"
#include "frontend/shared_state.h"
#include "platform/system_info.h"
#include "string_ids.h"

namespace morla {

namespace {
// Made for the window's DPI, again when it changes; the process's end frees the last.
HFONT headingFont;
HFONT linkFont;
HCURSOR arrowCursor;
HCURSOR linkCursor;
RECT linkRect;
bool overLink;
// The heading's top: just below the main button, wherever the scale puts it.
int headingTop;

// The bar's place in dialog units, where the folder's row was: it grows
// with the dialog's font, as the controls do.
constexpr RECT kBarArea{30, 44, 230, 56};
constexpr COLORREF kLinkColour = RGB(0, 0, 255);
// WM_DPICHANGED, which the headers keep from a build for Windows XP.
constexpr UINT kDpiChanged = 0x02E0;
// The dialog's one timer: the status line's next paint.
constexpr UINT_PTR kStatusTimer = 1;

// On any thread: the dialog starts the timer of the status line's next paint.
void noticeStatusChange() { PostMessageW(frontEnd.mainWindow, WM_COMMAND, ID_STATUS_CHANGED, 0); }

// The system's own character set, so that the publisher's heading shows in
// whatever script it is written; 15 pixels at 96 DPI.
HFONT romanFont(int dpi, BOOL italic, BOOL underline) {
  return CreateFontW((15 * dpi + 48) / 96, 0, 0, 0, FW_NORMAL, italic, underline, FALSE, DEFAULT_CHARSET, 0, 0, 0,
                     VARIABLE_PITCH | FF_ROMAN, L"Roman");
}

void replaceFont(HFONT& font, HFONT made) {
  if (font != nullptr) DeleteObject(font);
  font = made;
}

// The window's own DPI where Windows tells it (10 1607 and later), else the system's.
int windowDpi(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  auto dpiOf = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (dpiOf != nullptr) return static_cast<int>(dpiOf(window));
  HDC dc = GetDC(window);
  int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(window, dc);
  return dpi;
}

// "http://" and the maker's web host, as shown and as opened.
constexpr int kLinkCapacity = 80;
int buildLinkText(wchar_t* text) {
  static const char kScheme[] = "http://";
  constexpr int kSchemeLength = sizeof kScheme - 1;
  platform::toWide(kScheme, text, kLinkCapacity);
  return kSchemeLength + loadWideString(IDS_WEB_HOST, text + kSchemeLength, kLinkCapacity - kSchemeLength);
}

void paint(HWND window) {
  RECT client;
  GetClientRect(window, &client);
  const int w = client.right;

  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkMode(dc, TRANSPARENT);

  // A whole copy: a worker may be replacing the text right now.
  char status[kStatusTextCapacity];
  copyStatusText(status);
  SendDlgItemMessageW(window, IDC_STATUS, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(WideText(status).get()));

  HGDIOBJ oldFont = SelectObject(dc, linkFont);
  wchar_t link[kLinkCapacity];
  int length = buildLinkText(link);
  SIZE linkExtent{};
  GetTextExtentPoint32W(dc, link, length, &linkExtent);
  // Repaints do not erase, and smoothed text drawn over itself darkens: clear
  // the band of the heading and the link first.
  SelectObject(dc, headingFont);
  SIZE extent{};
  WideText heading(frontEnd.package.heading);
  int headingLength = lstrlenW(heading.get());
  GetTextExtentPoint32W(dc, heading.get(), headingLength, &extent);
  const int linkTop = headingTop + extent.cy;
  RECT band{0, headingTop, w, linkTop + linkExtent.cy};
  FillRect(dc, &band, GetSysColorBrush(COLOR_3DFACE));
  TextOutW(dc, (w - extent.cx) / 2, headingTop, heading.get(), headingLength);

  SelectObject(dc, linkFont);
  COLORREF oldColour = SetTextColor(dc, kLinkColour);
  const int x = (w - linkExtent.cx) / 2;
  TextOutW(dc, x, linkTop, link, length);
  linkRect = RECT{x, linkTop, x + linkExtent.cx, linkTop + linkExtent.cy};

  frontEnd.progressBar.paint(dc);

  SetTextColor(dc, oldColour);
  SelectObject(dc, oldFont);
  EndPaint(window, &ps);
}

// The system's cursor ids are numbers in a pointer, spelled for the A calls.
LPCWSTR systemCursor(LPCSTR id) { return reinterpret_cast<LPCWSTR>(id); }

POINT pointOf(LPARAM lParam) {
  return POINT{static_cast<LONG>(LOWORD(lParam)), static_cast<LONG>(HIWORD(lParam))};
}
}  // namespace

void layOutPainting(HWND window) {
  int dpi = windowDpi(window);
  replaceFont(headingFont, romanFont(dpi, TRUE, FALSE));
  replaceFont(linkFont, romanFont(dpi, FALSE, TRUE));
  RECT bar = kBarArea;
  MapDialogRect(window, &bar);
  frontEnd.progressBar.place(bar, dpi);
  RECT button;
  GetWindowRect(GetDlgItem(window, IDC_MAIN_BUTTON), &button);
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&button), 2);
  headingTop = button.bottom;
  InvalidateRect(window, nullptr, TRUE);
}

void loadPaintResources() {
  if (arrowCursor == nullptr) arrowCursor = LoadCursorW(nullptr, systemCursor(IDC_ARROW));
  if (linkCursor == nullptr) linkCursor = LoadCursorW(frontEnd.instance, MAKEINTRESOURCEW(IDC_LINK_CURSOR));
}

bool handlePaintMessage(HWND window, UINT message, LPARAM lParam, INT_PTR* result) {
  switch (message) {
    case WM_PAINT:
      paint(window);
      *result = TRUE;
      return true;
    case kDpiChanged:
      // Laid out again once Windows has moved the controls to the new scale.
      PostMessageW(window, WM_COMMAND, ID_DPI_CHANGED, 0);
      *result = FALSE;
      return true;
    case WM_TIMER:
      KillTimer(window, kStatusTimer);
      showStatusChanges(window, false);
      *result = TRUE;
      return true;
    case WM_MOUSEMOVE:
      overLink = PtInRect(&linkRect, pointOf(lParam)) != 0;
      *result = FALSE;
      return true;
    case WM_LBUTTONDOWN:
      if (PtInRect(&linkRect, pointOf(lParam))) {
        wchar_t link[kLinkCapacity];
        buildLinkText(link);
        using ShellExecuteFn = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
        auto open = reinterpret_cast<ShellExecuteFn>(platform::systemFunction("\\shell32.dll", "ShellExecuteW"));
        if (open != nullptr) open(window, nullptr, link, nullptr, nullptr, SW_SHOWNORMAL);
      }
      *result = FALSE;
      return true;
    case WM_SETCURSOR: {
      HCURSOR cursor = nullptr;
      if (overLink) {
        cursor = linkCursor;
      } else if (frontEnd.progressBar.isVisible()) {
        cursor = LoadCursorW(nullptr, systemCursor(IDC_WAIT));
      }
      if (cursor == nullptr) {
        *result = FALSE;
      } else {
        SetCursor(cursor);
        // The message's own result, so the control under the pointer keeps ours.
        SetWindowLongPtrW(window, DWLP_MSGRESULT, TRUE);
        *result = TRUE;
      }
      return true;
    }
    default:
      return false;
  }
}

void setArrowCursor() { SetCursor(arrowCursor); }

void startStatusPainting(HWND window) {
  setStatusChangeHook(noticeStatusChange);
  // A change made before the hook told nobody.
  showStatusChanges(window, false);
}

void paintStatusSoon(HWND window) { SetTimer(window, kStatusTimer, kStatusPaintMilliseconds, nullptr); }

void showStatusChanges(HWND window, bool now) {
  if (!takeStatusChange()) return;
  InvalidateRect(window, nullptr, FALSE);
  if (now) UpdateWindow(window);
}

}  // namespace morla
