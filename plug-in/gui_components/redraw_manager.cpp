/*
 * Registers clients under a mutex and repaints one shared layer on every timer tick.
 */
#include "plug-in/gui_components/redraw_manager.h"

#include <algorithm>

redraw_manager_t::redraw_manager_t() : layer(std::make_shared<component_t>("transparent_layer")) {}

redraw_manager_t::~redraw_manager_t() {
  // Stopped first, so that no tick can reach the layer while it is being torn down.
  stopTimer();
  if (layer != nullptr) layer->removeFromDesktop();
  layer.reset();
}

void redraw_manager_t::add(redraw_client_t* client) {
  if (client == nullptr) return;
  std::lock_guard guard(lock);
  if (std::find(clients.begin(), clients.end(), client) != clients.end()) return;
  clients.push_back(client);
  client->enable_optimized_drawing(true);
}

void redraw_manager_t::timerCallback() {
  if (layer != nullptr) layer->repaint(layer->getLocalBounds());
}
