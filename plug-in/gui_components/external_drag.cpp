/*
 * Sends an outgoing file drag to the stored replacement function when one is set, otherwise to
 * JUCE's own drag and drop.
 */
#include "plug-in/gui_components/external_drag.h"

namespace gui {

namespace {

external_drag_t& replacement() {
  // Created on first use, empty.
  static external_drag_t drag;
  return drag;
}

}  // namespace

bool drag_files_out(const juce::StringArray& files, bool can_move) {
  if (replacement()) return replacement()(files, can_move);
  return juce::DragAndDropContainer::performExternalDragDropOfFiles(files, can_move, nullptr, nullptr);
}

void set_external_drag(external_drag_t drag) { replacement() = std::move(drag); }

}  // namespace gui
