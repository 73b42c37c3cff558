// The progress bar: the EDIT window paints only its box, inside the dialog's
// paint; the fill and the percentage are drawn over it in the dialog's DC.
#include "frontend/progress_bar_win32.h"

#include "frontend/progress_values.h"
#include "platform/win32/wide_win32.h"

namespace morla {

WNDPROC ProgressBar::savedWindowProc = nullptr;

ProgressBar::~ProgressBar() {
  if (savedWindowProc != nullptr) {
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(savedWindowProc));
  }
}

void ProgressBar::create(HWND parent, HINSTANCE instance) {
  window = CreateWindowExW(WS_EX_STATICEDGE, L"EDIT", L"", WS_CHILD | ES_READONLY, 0, 0, 0, 0, parent, nullptr,
                           instance, nullptr);
  savedWindowProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ProgressBar::windowProc)));
}

void ProgressBar::place(const RECT& area, int dpi) {
  left = area.left;
  top = area.top;
  width = area.right - area.left;
  height = area.bottom - area.top;
  MoveWindow(window, left, top, width, height, FALSE);
  progressValues.setWidth(width);
  if (font != nullptr) DeleteObject(font);
  font = CreateFontW((15 * dpi + 48) / 96, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, ANSI_CHARSET, 0, 0, 0,
                     VARIABLE_PITCH | FF_ROMAN, L"Ariel");
}

void ProgressBar::show(bool flag) {
  visible = flag;
  ShowWindow(window, flag ? SW_SHOW : SW_HIDE);
}

void ProgressBar::paint(HDC dc) {
  if (!visible) return;
  ProgressSnapshot s = progressValues.snapshot();

  HGDIOBJ oldBrush = SelectObject(dc, GetSysColorBrush(COLOR_ACTIVECAPTION));
  HGDIOBJ oldFont = SelectObject(dc, font);
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
  COLORREF oldColour = SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));

  // The EDIT paints its empty box through its own DC, which validates it.
  CallWindowProcW(savedWindowProc, window, WM_PAINT, 0, 0);

  wchar_t text[sizeof s.text];
  platform::toWide(s.text, text, sizeof s.text);
  int length = lstrlenW(text);
  SIZE extent{};
  GetTextExtentPoint32W(dc, text, length, &extent);
  Rectangle(dc, left, top, left + s.filledWidth, top + height);
  TextOutW(dc, left + width / 2 - extent.cx / 2, top + (height - extent.cy) / 2, text, length);

  SetTextColor(dc, oldColour);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBrush);
}

LRESULT CALLBACK ProgressBar::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    // The box is painted only as part of the dialog's paint; leave the update
    // region in place and make sure that paint comes, so no request is lost.
    RECT area;
    if (GetUpdateRect(window, &area, FALSE)) {
      MapWindowPoints(window, GetParent(window), reinterpret_cast<POINT*>(&area), 2);
      InvalidateRect(GetParent(window), &area, FALSE);
    }
    return 1;
  }
  return CallWindowProcW(savedWindowProc, window, message, wParam, lParam);
}

}  // namespace morla
