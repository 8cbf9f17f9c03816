// Holds the wine prefix's desktop until the wine server ends it. wine starts the desktop's process
// for the first program that makes a window (a message-only one is enough) and closes it about a
// second after the last such program has ended. Started by a test, the desktop process inherits that
// test's output, and ctest waits for the end of it: beside busy processes a 0.4 s test was timed at
// 60 s, the desktop kept open by the other tests until the run ended. Held here, it starts once,
// with this program's output, and no test starts it or races its closing.
#include <windows.h>

#include <cstdio>

int main() {
  HWND window = ::CreateWindowExW(0, L"STATIC", L"tarnel-wine-desktop", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
  if (!window) {
    std::fprintf(stderr, "tarnel-wine-desktop: no window (GLE 0x%lx)\n", ::GetLastError());
    return 1;
  }
  // scripts/wine-run waits for this line before it starts the program it was asked to run.
  std::printf("desktop held\n");
  std::fflush(stdout);
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
  return 0;
}
