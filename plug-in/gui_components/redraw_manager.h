#pragma once
// redraw_manager_t: the list of the editor's redraw clients and a full-size transparent layer whose
// repaint would cover them all. On this platform the clients repaint themselves on their own timers:
// the manager's timer is never started and the layer is never shown.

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
};
