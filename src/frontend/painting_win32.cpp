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
// Made once and kept: the process's end frees them with it.
HFONT headingFont;
HFONT linkFont;
HCURSOR arrowCursor;
HCURSOR linkCursor;
RECT linkRect;
bool overLink;

constexpr int kHeadingTop = 138;
constexpr int kLinkTop = 153;
constexpr COLORREF kLinkColour = RGB(0, 0, 255);
// The dialog's one timer: the status line's next paint.
constexpr UINT_PTR kStatusTimer = 1;

// On any thread: the dialog starts the timer of the status line's next paint.
void noticeStatusChange() { PostMessageW(frontEnd.mainWindow, WM_COMMAND, ID_STATUS_CHANGED, 0); }

// The system's own character set, so that the publisher's heading shows in
// whatever script it is written.
HFONT romanFont(BOOL italic, BOOL underline) {
  return CreateFontW(15, 0, 0, 0, FW_NORMAL, italic, underline, FALSE, DEFAULT_CHARSET, 0, 0, 0,
                     VARIABLE_PITCH | FF_ROMAN, L"Roman");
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
  RECT band{0, kHeadingTop, w, kLinkTop + linkExtent.cy};
  FillRect(dc, &band, GetSysColorBrush(COLOR_3DFACE));

  SelectObject(dc, headingFont);
  SIZE extent{};
  WideText heading(frontEnd.package.heading);
  int headingLength = lstrlenW(heading.get());
  GetTextExtentPoint32W(dc, heading.get(), headingLength, &extent);
  TextOutW(dc, (w - extent.cx) / 2, kHeadingTop, heading.get(), headingLength);

  SelectObject(dc, linkFont);
  COLORREF oldColour = SetTextColor(dc, kLinkColour);
  const int x = (w - linkExtent.cx) / 2;
  TextOutW(dc, x, kLinkTop, link, length);
  linkRect = RECT{x, kLinkTop, x + linkExtent.cx, kLinkTop + linkExtent.cy};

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

void loadPaintResources() {
  if (headingFont == nullptr) headingFont = romanFont(TRUE, FALSE);
  if (linkFont == nullptr) linkFont = romanFont(FALSE, TRUE);
  if (arrowCursor == nullptr) arrowCursor = LoadCursorW(nullptr, systemCursor(IDC_ARROW));
  if (linkCursor == nullptr) linkCursor = LoadCursorW(frontEnd.instance, MAKEINTRESOURCEW(IDC_LINK_CURSOR));
}

bool handlePaintMessage(HWND window, UINT message, LPARAM lParam, INT_PTR* result) {
  switch (message) {
    case WM_PAINT:
      paint(window);
      *result = TRUE;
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
