// The main dialog's progress bar: a read-only EDIT box whose fill and
// percentage the dialog paints itself, from the shared progress values.
#pragma once

#include <windows.h>

namespace morla {

class ProgressBar {
 public:
  ProgressBar() = default;
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Creates the (hidden) EDIT window and takes over its painting.
  void create(HWND parent, HINSTANCE instance);
  // Puts the bar over `area` (the parent's client coordinates) with its text
  // in a font for `dpi`; again whenever the window's DPI changes.
  void place(const RECT& area, int dpi);
  void show(bool flag);
  bool isVisible() const { return visible; }
  // Paints the box, the fill and the percentage into the parent's paint DC.
  void paint(HDC dc);

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  // One bar at a time: the replacement procedure has no way to reach its object.
  static WNDPROC savedWindowProc;

  // The one for the current DPI; the process's end frees the last.
  HFONT font = nullptr;
  bool visible = false;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  HWND window = nullptr;
};

}  // namespace morla
