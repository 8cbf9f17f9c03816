#pragma once
// Ending a hidden window of ours from a thread that does not own it (a window can be destroyed
// only by its own thread). The window's procedure becomes the system's own and its thread is asked
// to close it, so no later message calls into this module, which may be unloaded by then.
#include <windows.h>

namespace shared {

// [any thread] For a window of another thread of this process: its procedure and its class's
// procedure become DefWindowProcW, its user data and its first extra word are cleared, and a
// WM_CLOSE makes its thread destroy it. The class stays registered (it cannot go while the window
// exists) and points at nothing of ours. Nothing when the window is already gone.
void release_foreign_window(HWND window, bool clear_extra_word);

}  // namespace shared
