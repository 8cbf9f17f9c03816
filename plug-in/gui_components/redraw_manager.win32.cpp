// The Windows form of the redraw manager's layer: a transparent child window over the editor.
#include "plug-in/engine/desktop_utils.h"
#include "plug-in/gui_components/redraw_manager.h"

void redraw_manager_t::attach_layer(juce::Component* editor) {
  if (editor == nullptr || layer == nullptr) return;
  void* native = editor->getWindowHandle();
  if (native == nullptr) return;
  layer->setBounds(editor->getLocalBounds());
  layer->setOpaque(false);
  layer->addToDesktop(0, native);
  if (layer->getWindowHandle() != nullptr) shared::attach_child_window(native, layer->getWindowHandle(), true);
  layer->setVisible(true);
  attached_to = editor;
  startTimer(interval);
}
