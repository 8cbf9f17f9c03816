#pragma once
// redraw_manager_t: the list of the editor's redraw clients and a full-size transparent layer whose
// repaint would cover them all. The editor never starts the timer nor shows the layer: the clients
// repaint themselves on their own timers. The Windows build also has attach_layer, which does both.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <mutex>
#include <vector>

#include "plug-in/gui_components/component.h"
#include "plug-in/gui_components/redraw_client.h"

class redraw_manager_t : public juce::Timer {
 public:
  redraw_manager_t();
  ~redraw_manager_t() override;

  // Guards additions to `clients`.
  std::mutex lock;
  // In order of registration, each at most once; not owned.
  std::vector<redraw_client_t*> clients;
  std::shared_ptr<component_t> layer;
  juce::Component* attached_to = nullptr;
  int32_t interval = 40;

  // Ignores null and clients already registered; otherwise appends the client and switches it to
  // optimised drawing. The check, the append and the switch-over all run under `lock`.
  // [any thread]
  void add(redraw_client_t* client);
  // [message thread] repaints the whole layer.
  void timerCallback() override;
  // [message thread] Windows only: covers `editor` with the layer, embedded in the editor's window
  // as a child that lets the mouse through, records the editor in `attached_to` and starts the
  // timer. Nothing while the editor has no native window.
  void attach_layer(juce::Component* editor);
};
