/*
 * Picks the editor's font family by checking a fixed preference list against the installed names,
 * then keeps the result for the process. The once flag guards the choice, and a separate atomic
 * lets editor_font_chosen ask about it without triggering it.
 */
#include "plug-in/win/font_choice.win32.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "shared/text_convert.win32.h"

namespace shared {

namespace {

std::once_flag g_once;
font_choice_t g_choice;
std::atomic<bool> g_chosen{false};

}  // namespace

const std::vector<font_choice_t>& font_candidates() {
  static const std::vector<font_choice_t> candidates = {
      {"Meiryo", 1.0},  {"Meiryo UI", 1.0}, {"Microsoft YaHei UI", 1.0}, {"Microsoft YaHei", 1.0}, {"Yu Gothic UI", 1.1},
      {"Dotum", 1.24},  {"Gulim", 1.24},    {"MS PGothic", 1.24},        {"MS UI Gothic", 1.24},
  };
  return candidates;
}

std::string font_error_text() {
  std::string text = "The system fonts \n";
  for (const auto& candidate : font_candidates()) text += candidate.family + "\n";
  return text + "are not found, GUI may be incorrect. Please install any of them manually.";
}

font_choice_t choose_font(font_system_it& system) {
  const std::vector<std::string> installed = system.installed_families();
  // The outer loop runs over the candidates, so their order decides, not the system's: with Gulim
  // and Yu Gothic UI installed, the result is Yu Gothic UI with 1.1.
  for (const auto& candidate : font_candidates()) {
    if (std::find(installed.begin(), installed.end(), candidate.family) != installed.end()) return candidate;
  }
  system.show_font_error(font_error_text());
  return {"Segoe UI", 1.0};
}

const font_choice_t& editor_font(font_system_it& system) {
  // If choose_font throws, the flag stays unset and the next call tries again.
  std::call_once(g_once, [&] {
    g_choice = choose_font(system);
    // Stored after g_choice is written, so a thread that reads true also sees the finished choice.
    g_chosen.store(true, std::memory_order_release);
  });
  return g_choice;
}

bool editor_font_chosen() { return g_chosen.load(std::memory_order_acquire); }

void show_font_error_box(const std::string& text) {
  ::MessageBoxW(nullptr, utf8_to_wstring(text).c_str(), L"Font error", MB_OK);
}

}  // namespace shared
