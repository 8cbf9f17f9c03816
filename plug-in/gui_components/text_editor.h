#pragma once
// text_editor_t: the kit's single-line entry field. Optional decorations: a frame around the whole
// field, a placeholder while it is empty, an outline around the text, a prefix kept in front of the
// text, shrink-to-fit, a focus callback.
//
// Two pairs belong together and are set together by the owner: `justification` with the
// juce::TextEditor justification, and the block padding (left, right, top, bottom) with the
// juce::TextEditor border (top, left, bottom, right). [message thread]

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "plug-in/gui_components/block.h"

class text_editor_t : public juce::TextEditor, public block_t, public juce::TextEditor::Listener {
 public:
  text_editor_t(const juce::String& name, wchar_t password_character);

  // Runs before JUCE's own focus handling.
  std::function<void(juce::Component::FocusChangeType)> on_focus_gained;
  int32_t justification = 36;
  juce::String prefix;
  juce::String placeholder;
  juce::Colour placeholder_colour;
  bool text_outline = false;
  float text_outline_radius = 0.0f;
  float text_outline_thickness = 0.0f;
  bool frame_outline = false;
  float frame_radius = 0.0f;
  float frame_thickness = 0.0f;
  float max_font_height = 0.0f;

  void setText(const juce::String& text, bool send_text_change_message = true);
  juce::String getText() const;
  void adjust_font_size_height();
  // The template's colours, font, justification, bounds, block justification and margins,
  // rounding, multi-line mode, border and padding, read-only state (read-only also when the
  // template is disabled) and click settings.
  void copy_parameters(text_editor_t* template_field);

  // The text box that the placeholder and the text outline use, for text width `tw`.
  juce::Rectangle<int> text_box(int tw) const;

  void paint(juce::Graphics& g) override;
  void paintOverChildren(juce::Graphics& g) override;
  void focusGained(juce::Component::FocusChangeType cause) override;
  void textEditorTextChanged(juce::TextEditor&) override;
};
