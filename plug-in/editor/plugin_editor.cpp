/*
 * Builds and tears down the plug-in's window: it nests the controls in rows and columns, wires
 * them to the processor and runs two timers, one noticing window moves and one polling the engine.
 * The constructor registers with the shared layout record, then build() places the controls,
 * attaches listeners and meters, and ends with a first device refresh. The destructor leaves the
 * offsets of visible child windows in the processor, and the next editor's first paint brings
 * those windows back through restore_windows(). release_shared() serves both the destructor and a
 * failed construction.
 */
#include "plug-in/editor/plugin_editor.h"

#include "plug-in/engine/plugin_processor.h"
#include "plug-in/gui_components/message.h"
#include "shared/lgr.h"

namespace {

// Flow and gap are set before the child is added, so add_child_block() already finds them.
void place(block_t& parent, block_t& child, int flow, int gap) {
  child.flow = flow;
  child.gap = gap;
  parent.add_child_block(&child);
}

// The top-level component that holds `c`'s window: the host's wrapper when there is one.
const juce::Component* top_of(const juce::Component& c) { return c.getTopLevelComponent(); }

}  // namespace

plugin_editor_t::plugin_editor_t(plugin_processor_t& owner)
    : juce::AudioProcessorEditor(owner), block_t(this), m_processor(owner) {
  m_redraw_manager.interval = 40;
  m_redraw_manager.layer = std::make_shared<component_t>("transparent_layer");

  // Counted before build() can throw, so that the decrement in release_shared() has its matching
  // increment on both paths.
  ++g_layout_num;
  m_layout = get_layout();
  try {
    build();
  } catch (...) {
    // No destructor runs for an editor that was not built: undo what it would undo, then let
    // createEditor report "no editor".
    release_shared();
    setLookAndFeel(nullptr);
    throw;
  }
}

// Closes the bubbles and child windows under this editor's top-level component, then gives up its
// place in the editor count. With two editors open the count goes from 2 to 1 and g_layout stays;
// the next call reaches 0 and drops it. m_layout still holds the record for this editor after
// that.
void plugin_editor_t::release_shared() {
  const juce::Component* top = top_of(*this);
  message_t::close_all(top);
  child_window_t::deinit(top);
  if (--g_layout_num <= 0) {
    g_layout_num = 0;
    g_layout.reset();
  }
}

// Sizes and places the controls first, then wires them, and fills in the engine's values last,
// when every control they go to is ready.
void plugin_editor_t::build() {
  const layout_t& l = *m_layout;

  setSize(l.i(1), l.i(2));
  setResizable(false, false);
  setLookAndFeel(&m_look_and_feel);
  layout_window();
  setWantsKeyboardFocus(true);

  auto& c = components;
  c.wave_form.file_name_provider = [this] { return get_current_sound_name(); };
  c.wave_form.meter = m_processor.m_meter_ext_out.get();
  c.wave_form.font = l.f(6);
  c.wave_form.setOpaque(true);
  c.wave_form.clear_gui();
  // The player gets the waveform's column count as its number of window points; a processor
  // without a player skips this.
  if (m_processor.m_player) m_processor.m_player->window_points = c.wave_form.columns;

  for (juce::ComboBox* box : {&c.ext_in_device, &c.ext_in_channels, &c.ext_in_buffer, &c.ext_out_device, &c.ext_out_channels,
                              &c.ext_out_buffer})
    box->addListener(this);
  for (redraw_client_t* client : std::initializer_list<redraw_client_t*>{&c.ext_out_meter, &c.plugin_input_meter, &c.ext_in_meter,
                                                                         &c.plugin_output_meter, &c.wave_form})
    m_redraw_manager.add(client);
  c.recorded_files.addListener(this);
  for (juce::Button* b : std::initializer_list<juce::Button*>{&c.ext_in_parameters, &c.ext_out_parameters, &c.rec, &c.play, &c.path_thru,
                                                              &c.input_mute, &c.ext_in_mute, &c.ext_out_mute})
    b->addListener(this);
  // Pairs each view with the processor's meter it draws. The views get plain pointers, so the
  // processor's meters must outlive them.
  const std::pair<meter_gui_t*, mtr::meter_info_t*> meters[] = {{&c.plugin_input_meter, m_processor.m_meter_plugin_in.get()},
                                                                {&c.ext_out_meter, m_processor.m_meter_ext_out.get()},
                                                                {&c.ext_in_meter, m_processor.m_meter_ext_in.get()},
                                                                {&c.plugin_output_meter, m_processor.m_meter_plugin_out.get()}};
  for (auto [view, meter] : meters) {
    view->meter = meter;
    view->live = true;
    view->enable_optimized_drawing(true);
    if (!view->isTimerRunning()) view->startTimer(40);
  }
  c.delete_icon.addListener(this);
  c.open_folder_icon.addListener(this);

  c.ext_in_window.init(this);
  c.disabled_message.processor = &m_processor;
  c.disabled_message.setVisible(false);
  c.ext_out_window.init(this);

  c.user_latency.addListener(this);
  for (juce::Button* b : std::initializer_list<juce::Button*>{&c.user_latency_switch, &c.measure_latency_button, &c.ping_set_button})
    b->addListener(this);
  c.input_delay.addListener(this);
  c.output_delay.addListener(this);
  // On focus the field changes from the display form, such as "48 smpls", to the bare number 48
  // for editing. The text is set without notification, so this does not count as an edit. The two
  // delay fields below work the same way.
  c.user_latency.on_focus_gained = [this](juce::Component::FocusChangeType) {
    components.user_latency.setText(juce::String(m_processor.user_latency.load()), false);
  };
  c.input_delay.on_focus_gained = [this](juce::Component::FocusChangeType) {
    components.input_delay.setText(juce::String(m_processor.input_delay.load()), false);
  };
  c.output_delay.on_focus_gained = [this](juce::Component::FocusChangeType) {
    components.output_delay.setText(juce::String(m_processor.output_delay.load()), false);
  };

  m_look_and_feel.setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xfffee618));
  m_look_and_feel.setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xff000000));

#if TARNEL_MIDI_VARIANT
  c.midi_sync_to_host.addListener(this);
  c.midi_clock.addListener(this);
  c.midi_out_device.addListener(this);
#endif

  // This timer drives timerCallback(), which only watches the window position; the engine is
  // polled by the separate 40 ms timer.
  startTimer(1000);
  m_poll_timer.tick = [this] { poll_engine(); };
  m_poll_timer.startTimer(40);
  update_measurement_latency(m_processor.measurement_result());
  update_device_gui();
}

// Adds the blocks from top to bottom, so the order of the calls is the order on screen. The sizes
// come mostly from the layout record; the recorder panel and its mark carry some of their own.
void plugin_editor_t::layout_window() {
  const layout_t& l = *m_layout;
  auto& c = components;
  add_child_block(&c.disabled_message);

  auto row1 = add_row(l.i(8), l.i(4));
  place(*row1, c.veltrona_logo, 1, l.i(13));
  place(*row1, c.plugin_version, 1, 5);
  place(*row1, c.path_thru, 1, 65);

#if TARNEL_MIDI_VARIANT
  // The MIDI build needs 63 + 85 = 148 here, for the latency row and the MIDI clock row below it.
  auto row2 = add_row(l.i(9) + 85, 7);
#else
  auto row2 = add_row(l.i(9), 7);
#endif
  auto row2a = row2->add_row(l.i(9), 0);
  row2a->add_child_block(&c.latency_group);
#if TARNEL_MIDI_VARIANT
  auto row2b = row2->add_row(85, 5);
  row2b->add_child_block(&c.midi_clock_group);
#endif

  auto row3 = add_row(l.i(11), 5);
  auto col_a = row3->add_column(l.i(10), l.i(13));
  col_a->add_child_block(&c.plugin_input_group);
  col_a->add_child_block(&c.ext_in_group);
  auto col_b = row3->add_column(l.i(18), 5);
  for (image_t* p : {&c.thru_off_play_on, &c.thru_on_play_off, &c.thru_off_play_off, &c.thru_on_play_on}) col_b->add_child_block(p);
  auto col_c = row3->add_column(l.i(10), 5);
  col_c->add_child_block(&c.ext_out_group);
  col_c->add_child_block(&c.plugin_output_group);

  auto panel = std::make_shared<component_t>("recorder_panel");
  // The panel is 600 - 2 * 11 = 578 wide. Its two rows of 24 and 180 - 24 = 156 share the height
  // of 180, so a change of the height has to be made in both places.
  panel->setSize(l.i(1) - 2 * l.i(13), 180);
  panel->background = l.c(22);
  panel->set_rounded(10.0f, 0xf);
  auto p1 = panel->add_row(l.i(25), 5);
  place(*p1, c.recorded_files, 1, l.i(13));
  place(*p1, c.delete_icon, 1, l.i(13));
  place(*p1, c.open_folder_icon, 1, l.i(13));
  p1->add_child_block(&c.file_list_ico);
  auto p2 = panel->add_row(180 - l.i(25), 0);
  p2->add_child_block(&c.play);
  p2->add_child_block(&c.rec);
  p2->add_child_block(&c.wave_form);
  auto mark = std::make_shared<component_t>("recorder_mark");
  mark->setSize(26, 12);
  mark->background = l.c(7);
  mark->type = 8;
  mark->margin().left = 70;
  mark->margin().top = 13;
  p2->add_child_block(mark);
  panel->flow = 0;
  panel->gap = 0;
  add_child_block(panel);
  // toBehind() orders siblings, so it has to come after both components have been added to the
  // row.
  c.file_list_ico.toBehind(&c.recorded_files);
}

// The order matters: pending updates and timers are stopped before anything they use goes away,
// and the window positions are read before release_shared() takes the windows down.
plugin_editor_t::~plugin_editor_t() {
  m_processor.clear_events(this);
  cancelPendingUpdate();
  stopTimer();
  m_poll_timer.stopTimer();
  const juce::Component* top = top_of(*this);

  std::vector<child_window_pos_t> saved;
  for (child_window_t* w : child_window_t::s_children) {
    // s_children is shared by all editors, so windows under another top-level component are left
    // out. Hidden ones are skipped too, which is why they do not reappear in the next editor.
    if (w->owner == nullptr || top_of(*w->owner) != top || !w->isVisible()) continue;
    // Stored relative to the owner: a window at (700, 300) with its owner at (500, 200) is saved
    // as (200, 100).
    const juce::Point<int> d = w->screen_position() - w->owner_position;
    saved.push_back({w->getName().toStdString(), d.x, d.y});
  }
  m_processor.m_saved_windows = std::move(saved);

  // Bubbles first (inside release_shared): their timers must not outlive the editor they point into.
  release_shared();
  if (auto* modal = juce::ModalComponentManager::getInstanceWithoutCreating()) modal->cancelAllModalComponents();
  setLookAndFeel(nullptr);
  std::lock_guard lock(m_update_mutex);
  m_update_queue.clear();
}

// Shows the windows whose names were saved and moves them to the same offset from this editor's
// top-level component. An offset of (200, 100) with the top at (50, 40) gives (250, 140).
void plugin_editor_t::restore_windows() {
  // Set before the work, so a failure part-way is not retried on every later paint.
  m_restored_windows = true;
  const std::vector<child_window_pos_t> saved = m_processor.m_saved_windows;
  const juce::Component* top = top_of(*this);
  // Loops over a copy, so the iteration does not depend on s_children staying unchanged while
  // windows are shown and moved.
  for (child_window_t* w : std::vector<child_window_t*>(child_window_t::s_children)) {
    if (w->owner == nullptr || top_of(*w->owner) != top) continue;
    for (const auto& entry : saved) {
      if (w->getName().toStdString() != entry.name) continue;
      w->show();
      w->offset = {entry.dx, entry.dy};
      w->move_on_screen(top->getScreenPosition() + w->offset);
    }
  }
}

void plugin_editor_t::paint(juce::Graphics& g) {
  // Done at the first paint and not in the constructor, because the editor joins the host's window
  // only after it has been created, and the offsets are applied from that window's position.
  if (!m_restored_windows) {
    try {
      restore_windows();
    } catch (const std::exception& e) {
      lgr_err(lgr_area_ui, "plugin_editor_t::paint - Exception of type %s says %s", typeid(e).name(), e.what());
    }
  }
  g.fillAll(m_layout->c(2));
}

// Repaints once for each tick that finds the editor at a new screen position; a window that stays
// put costs only the comparison.
void plugin_editor_t::timerCallback() {
  const juce::Point<int> now = getScreenPosition();
  if (now == m_last_screen_position) return;
  m_last_screen_position = now;
  ++m_move_repaints;
  repaint();
}

// Fits a meter and its group to a channel count. `extra` is the height the group needs besides the
// meter: a meter of 40 with an extra of 66 makes a group of 106. A meter height of 0 hides the
// meter but leaves the group at `extra`.
void plugin_editor_t::set_meter_channels(meter_gui_t& meter, component_t& group, int channels, int extra) {
  const int h = components_t::meter_height(channels);
  meter.setSize(meter.getWidth(), h);
  meter.setVisible(h > 0);
  meter.enable_optimized_drawing(meter.optimized);  // renews the drawing bounds
  group.setSize(group.getWidth(), h + extra);
  if (auto* column = dynamic_cast<block_t*>(group.getParentComponent())) {
    // Reports a resize to the column by hand, so that it lays out its groups again with the new
    // height.
    column->componentMovedOrResized(*group.getParentComponent(), false, true);
  }
}

juce::String plugin_editor_t::get_current_sound_name() const {
  // ID 0 means that no listed item is selected.
  return components.recorded_files.getSelectedId() != 0 ? components.recorded_files.getText() : juce::String();
}

