// The engine's notifications on the message thread: the queue and the updates of the recordings
// list, the wave form, the recorder and player switches with the path pictures, the measured
// latency and, in the MIDI variant, the MIDI output menu and the clock field.
#include "plug-in/editor/plugin_editor.h"

#include <typeinfo>

#include "plug-in/editor/recordings_list.h"
#include "plug-in/engine/plugin_processor.h"
#include "plug-in/media/record_files.h"
#include "shared/lgr.h"

// The lock covers only the push, so a calling thread waits at most for another push or for the
// swap in handleAsyncUpdate.
void plugin_editor_t::exec_on_main_thread(const std::function<void()>& work) {
  {
    std::lock_guard lock(m_update_mutex);
    m_update_queue.push_back(work);
  }
  // Comes after the push, so that the update it causes finds the work. Several calls before that
  // update share it, and it takes everything queued so far.
  triggerAsyncUpdate();
}

void plugin_editor_t::handleAsyncUpdate() {
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(m_update_mutex);
    // Taking the whole queue lets the functions run without the mutex. One of them may therefore
    // queue more work, which would deadlock under a held std::mutex; that work goes into the next
    // batch.
    batch.swap(m_update_queue);
  }
  ++m_batches;
  try {
    for (auto& f : batch) {
      // Counted before the call, so a function that throws counts as handled, while those dropped
      // after it do not.
      ++m_handled;
      f();
    }
  } catch (const std::exception& e) {
    lgr_err(lgr_area_ui, "plugin_editor_t::handleAsyncUpdate - Exception of type %s says %s", typeid(e).name(), e.what());
  } catch (...) {
    lgr_err(lgr_area_ui, "plugin_editor_t::handleAsyncUpdate - Exception of type %s says %s", "unknown", "");
  }
}

void plugin_editor_t::poll_engine() {
  int frames = 0;
  if (m_processor.take_measurement_result(frames)) show_measured_latency(frames);
#if TARNEL_MIDI_VARIANT
  if (m_processor.take_tempo_changed()) {
    components.midi_clock.setText(juce::String(m_processor.midi().clock(), 1), false);
    update_midi_controls();
  }
#endif
}

void plugin_editor_t::update_records(juce::String const& name, bool now) {
  if (now) {
    refresh_records(name);
  } else {
    // The name is captured by value, because the caller's string may be gone when the queue runs.
    exec_on_main_thread([this, name] { refresh_records(name); });
  }
}

// Rebuilds the list and picks the selection. An empty name matches each entry, so the last one
// wins: with three recordings id 3, the newest. A name that is not in the list leaves nothing
// selected.
void plugin_editor_t::refresh_records(const juce::String& file) {
  auto& box = components.recorded_files;
  // Cleared silently, so that comboBoxChanged does not run on the half-built list.
  box.clear(juce::dontSendNotification);
  juce::String being_written;
  if (auto& rec = m_processor.m_recorder; rec != nullptr) being_written = rec->file_being_written();
  const auto entries = list_recordings(record_files_folder(), being_written);
  int select = 0;
  for (size_t n = 0; n < entries.size(); ++n) {
    // Ids start at 1 because JUCE reserves 0 for no selection.
    const int id = static_cast<int>(n) + 1;
    box.addItem(entries[n].name, id);
    if (file.isEmpty() || entries[n].name == file) select = id;
  }
  // The notification reaches comboBoxChanged after this function has returned, and that is what
  // loads the selected file into the player.
  if (select != 0) box.setSelectedId(select, juce::sendNotificationAsync);
}

void plugin_editor_t::draw_wave_form(thumbnail_buffer_t window) {
  exec_on_main_thread([this, window] {
    auto& view = components.wave_form;
    view.thumbnail = window.points;
    view.play_index = window.play_index;
    // A view in optimized drawing is not repainted from here; apply_recorder_player_state starts
    // its 40 ms timer whenever it turns that mode on.
    if (!view.optimized) view.repaint();
  });
}

void plugin_editor_t::recorder_player_state_changed(bool now) {
  if (now) {
    apply_recorder_player_state();
  } else {
    exec_on_main_thread([this] { apply_recorder_player_state(); });
  }
}

// Brings the controls in line with the recorder and the player, whichever of them changed.
// Recording and playing exclude each other through the buttons: each one disables the other's
// button while it runs.
void plugin_editor_t::apply_recorder_player_state() {
  auto& c = components;
  const bool recording = m_processor.m_recorder != nullptr && m_processor.m_recorder->record_requested.load();
  const bool playing = m_processor.m_player != nullptr && m_processor.m_player->is_playing();
  c.rec.setEnabled(!playing);
  c.rec.setToggleState(recording, juce::dontSendNotification);
  c.play.setEnabled(!recording);
  c.play.setToggleState(playing, juce::dontSendNotification);
  c.user_latency_switch.setEnabled(!recording);
  auto& view = c.wave_form;
  // When neither runs, the view keeps the meter it had last.
  if (recording) {
    view.meter = m_processor.m_meter_ext_in.get();
  } else if (playing) {
    view.meter = m_processor.m_meter_ext_out.get();
  }
  view.recording = recording;
  view.live = recording;
  view.playing = playing;
  view.enable_optimized_drawing(recording || playing);
  if (recording || playing) {
    view.startTimer(40);
  } else {
    view.stopTimer();
  }
  view.repaint();
  const bool thru = m_processor.local_path_thru.load();
  const bool now_playing = m_processor.m_player != nullptr && m_processor.m_player->is_playing();
  c.thru_on_play_on.setVisible(thru && now_playing);
  c.thru_on_play_off.setVisible(thru && !now_playing);
  c.thru_off_play_on.setVisible(!thru && now_playing);
  c.thru_off_play_off.setVisible(!thru && !now_playing);
  // A recorder that disarmed itself says why, once, where the user switched it on.
  if (m_processor.m_recorder != nullptr) {
    if (const juce::String failure = m_processor.m_recorder->take_failure(); failure.isNotEmpty())
      tell(failure, c.rec, {140, -32});
  }
}

void plugin_editor_t::update_measurement_latency(int frames) {
  exec_on_main_thread([this, frames] { show_measured_latency(frames); });
}

// The sign of the value selects the text: 256 is shown as a result of "256 smpl", 0 asks for an
// input and output to be assigned, and a negative value reports an error.
void plugin_editor_t::show_measured_latency(int v) {
  auto& c = components;
  juce::String text;
  if (v > 0) {
    text = "Ping result\n" + juce::String(v) + " smpl";
  } else if (v == 0) {
    text = "Assign input and output to measure roundtrip latency";
  } else {
    text = "Error. Don't send a signal to an external input";
  }
  c.measured_ping_label.setText(text, juce::dontSendNotification);
  // "Set" is offered only for a real result, and only while the user latency switch is off.
  c.ping_set_button.setEnabled(v > 0 && !c.user_latency_switch.getToggleState());
}

#if TARNEL_MIDI_VARIANT
void plugin_editor_t::update_midi_dev_list() { exec_on_main_thread([this] { refresh_midi_devices(); }); }

// "None" has id 1 and the ports follow from 2 in the processor's order. A port still present is
// selected silently, since the engine already uses it. If it is gone, "None" is selected with a
// notification, so that comboBoxChanged passes the change on to the processor.
void plugin_editor_t::refresh_midi_devices() {
  auto& box = components.midi_out_device;
  box.clear(juce::dontSendNotification);
  box.addItem("None", 1);
  int id = 2;
  for (const auto& port : m_processor.midi_outputs()) box.addItem(port.name, id++);
  if (!box.set_selected_item_by_name(m_processor.midi().output_device(), juce::dontSendNotification)) {
    box.setSelectedId(1, juce::sendNotificationAsync);
  }
}

void plugin_editor_t::update_midi_clock() {
  exec_on_main_thread([this] {
    // The text is written before the controls are updated, because update_midi_controls gives the
    // focus away and a field that loses it has its text applied.
    components.midi_clock.setText(juce::String(m_processor.midi().clock(), 1), false);
    update_midi_controls();
  });
}

// The tempo can be typed only while the clock does not follow the host; otherwise the field is
// disabled, ignores clicks and turns grey.
void plugin_editor_t::update_midi_controls() {
  auto& f = components.midi_clock;
  const bool enabled = !m_processor.midi().sync_to_host();
  f.setEnabled(enabled);
  f.moveCaretToStartOfLine(false);
  f.giveAwayKeyboardFocus();
  f.setInterceptsMouseClicks(enabled, true);
  f.setColour(juce::TextEditor::backgroundColourId, enabled ? m_layout->c(3) : juce::Colour(0xff545151));
}
#else
// The class declares these three in both variants, so the plain one still needs definitions.
void plugin_editor_t::update_midi_dev_list() {}
void plugin_editor_t::update_midi_clock() {}
void plugin_editor_t::update_midi_controls() {}
#endif

void plugin_editor_t::update_device_gui() { exec_on_main_thread([this] { refresh_device_block(); }); }
