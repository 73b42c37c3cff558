// The main dialog's progress bar: a read-only EDIT box whose fill and
// percentage the dialog paints itself, from the shared progress values.
#pragma once

#include <windows.h>

namespace morla {

class ProgressBar {
 public:
  ProgressBar();
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Creates the (hidden) EDIT window and takes over its painting.
  void create(int x, int y, int width, int height, HWND parent, HINSTANCE instance);
  void show(bool flag);
  bool isVisible() const { return visible; }
  // Paints the box, the fill and the percentage into the parent's paint DC.
  void paint(HDC dc);

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  // One bar at a time: the replacement procedure has no way to reach its object.
  static WNDPROC savedWindowProc;

  // Kept for the process's life, which frees it.
  HFONT font = nullptr;
  bool visible = false;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  HWND window = nullptr;
};

}  // namespace morla
