/*
 * Detaches a window from this module's code and data, then posts WM_CLOSE, which DefWindowProcW
 * answers by destroying the window.
 */
#include "shared/window_release.win32.h"

namespace shared {

void release_foreign_window(HWND window, bool clear_extra_word) {
  if (!window || !::IsWindow(window)) return;
  ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  // Offset 0 exists only if the class reserved extra window bytes, so the caller has to say so.
  if (clear_extra_word) ::SetWindowLongPtrW(window, 0, 0);
  const auto system_proc = reinterpret_cast<LONG_PTR>(&::DefWindowProcW);
  ::SetClassLongPtrW(window, GCLP_WNDPROC, system_proc);
  ::SetWindowLongPtrW(window, GWLP_WNDPROC, system_proc);
  ::PostMessageW(window, WM_CLOSE, 0, 0);
}

}  // namespace shared
