#pragma once
// plugin_editor_t: the plug-in's editor window, 600 x 850 (600 x 765 in the plain variant). It owns
// the element tree, arranges its groups in the window, binds the meter and wave form views to the
// engine's meters, and remembers which device pop-ups were open when it closed, so that the next
// editor of the same processor opens them again at the same offset.
//
// It implements processor_events_t: each call is queued, under the editor's own mutex, as a
// function that the message thread runs in order after an asynchronous update. The processor
// stores the editor as its listener only after the constructor returned and the destructor clears
// it first, under the mutex every notification holds, so no notification reaches a half-built or
// half-destroyed editor. [message thread] everything else.

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plug-in/editor/components.h"
#include "plug-in/editor/layout.h"
#include "plug-in/engine/processor_events.h"
#include "plug-in/gui_components/block.h"
#include "plug-in/gui_components/lf_tarnel.h"
#include "plug-in/gui_components/redraw_manager.h"

class plugin_processor_t;

// "1 smpl", "21 smpl", "11 smpls", "0 smpls", "-1 smpls": a sample count for display.
std::string int_to_samples_string(int count);
// The texts of menu items, in order.
std::vector<std::string> items_to_names(const std::vector<juce::PopupMenu::Item*>& items);

class plugin_editor_t : public juce::AudioProcessorEditor,
                        public block_t,
                        private juce::AsyncUpdater,
                        public juce::TextEditor::Listener,
                        public juce::ComboBox::Listener,
                        public juce::Button::Listener,
                        public processor_events_t,
                        private juce::Timer {
 public:
  explicit plugin_editor_t(plugin_processor_t& owner);
  ~plugin_editor_t() override;

  // The first call opens the pop-ups that were open when the previous editor closed.
  void paint(juce::Graphics& g) override;

  // [any thread] queue their work; update_records with `now` runs it at once.
  void update_records(juce::String const& name, bool now) override;
  void draw_wave_form(thumbnail_buffer_t window) override;
  void recorder_player_state_changed(bool now) override;
  void update_device_gui() override;
  void update_measurement_latency(int frames) override;
  void update_midi_dev_list() override;
  void update_midi_clock() override;

  void comboBoxChanged(juce::ComboBox* box) override;
  void buttonClicked(juce::Button* button) override;
  void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
  void textEditorFocusLost(juce::TextEditor& editor) override;
  void textEditorTextChanged(juce::TextEditor& editor) override;

  // Gives a meter the height of n channels and its group the meter's height plus `extra`, then
  // lays out the group's column again.
  static void set_meter_channels(meter_gui_t& meter, component_t& group, int channels, int extra);

  // Fills one direction's pop-up and labels from the engine. [message thread]
  void set_device_gui(source_e source);
  // The user latency field and "Set" by the "Auto Latency" switch.
  void update_user_latency_used_control();

  // The MIDI clock field's state from the sync switch (MIDI variant; nothing in the plain one).
  void update_midi_controls();

  // [any thread] appends `work` to the queue under m_update_mutex and posts one update message
  // when none is pending; never blocks beyond that mutex.
  void exec_on_main_thread(const std::function<void()>& work);
  // How many batches the message thread has drained.
  int update_batches() const { return m_batches; }

  // The selected recording's name, empty while none is selected.
  juce::String get_current_sound_name() const;

  components_t components;

  // How many queued notifications the message thread has run, and how many repaints the move
  // timer asked for. [message thread]
  int handled_notifications() const { return m_handled; }
  int move_repaints() const { return m_move_repaints; }
  bool restored_windows() const { return m_restored_windows; }
  // One tick of the 40 ms poll of the audio thread's results.
  void poll_engine();
  // One tick of the 1000 ms move timer.
  void timerCallback() override;

 private:
  // Runs the whole queue in arrival order. A function that throws ends its batch after one log line;
  // the rest of that batch is dropped and nothing leaves the message loop.
  void handleAsyncUpdate() override;
  void refresh_records(const juce::String& file);
  void refresh_device_block();
  // The recorder stopped, when it records; the audio thread is not waited for.
  void stop_recording();
  void show_routing();
  void apply_field(juce::TextEditor& field);
  // A transient bubble under `anchor`.
  void tell(const juce::String& text, const juce::Component& anchor, juce::Point<int> offset);
  static void fill_channels(combobox_t& box, int channels, bool input);
  static juce::String channel_label_text(combobox_t& box);
  // Selects `id` with an asynchronous change notification, also when it is selected already.
  void select_notifying(combobox_t& box, int id);
  void apply_recorder_player_state();
  void show_measured_latency(int frames);
#if TARNEL_MIDI_VARIANT
  void refresh_midi_devices();
#endif
  void build();
  // Closes the bubbles, releases the pop-ups and this editor's use of the shared layout record.
  void release_shared();
  void layout_window();
  void restore_windows();

  plugin_processor_t& m_processor;
  std::shared_ptr<layout_t> m_layout;
  redraw_manager_t m_redraw_manager;
  bool m_restored_windows = false;
  lf_tarnel_t m_look_and_feel;
  std::vector<std::function<void()>> m_update_queue;
  std::mutex m_update_mutex;
  juce::Point<int> m_last_screen_position;
  int m_handled = 0;
  int m_move_repaints = 0;
  int m_batches = 0;
  // Every 40 ms: the measurement result and the host tempo that the audio thread left in atomics.
  struct poll_timer_t : juce::Timer {
    std::function<void()> tick;
    void timerCallback() override { tick(); }
  } m_poll_timer;
  // Lives exactly as long as the editor: asynchronous boxes answer only while it exists.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
