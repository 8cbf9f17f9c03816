#pragma once
// The editor's CJK-capable font family on Windows: the first of nine candidates that is installed,
// with the factor the layout multiplies its font heights by; with none installed the user is told
// once in a "Font error" box and "Segoe UI" is used. The choice is made once per process, on the
// message thread before the first editor is built, never while the library loads (a modal box then
// would run under the loader lock).
#include <string>
#include <vector>

namespace shared {

struct font_choice_t {
  std::string family;
  double factor = 1.0;
};

// What the choice asks of the system: JUCE's list of typeface names, and the modal message box.
// [message thread]
class font_system_it {
 public:
  virtual std::vector<std::string> installed_families() = 0;
  virtual void show_font_error(const std::string& text) = 0;

 protected:
  ~font_system_it() = default;
};

// The candidates, in order of preference.
const std::vector<font_choice_t>& font_candidates();
// The text of the "Font error" box.
std::string font_error_text();
// The first candidate whose family is installed (exact, case-sensitive), else "Segoe UI" with 1.0
// after showing the box.
font_choice_t choose_font(font_system_it& system);

// The process's choice: made by the first call, with that call's system; later calls return it and
// ask nothing. [message thread]
const font_choice_t& editor_font(font_system_it& system);
// Whether editor_font has made the choice yet.
bool editor_font_chosen();

// The production box: native, modal, no icon, OK only, titled "Font error".
void show_font_error_box(const std::string& text);

}  // namespace shared
