// What the editor's controls do: the combo boxes, the buttons and switches, the number fields.
#include <typeinfo>

#include "plug-in/editor/editor_desktop.h"
#include "plug-in/editor/plugin_editor.h"
#include "plug-in/editor/tempo_limits.h"
#include "plug-in/engine/device_parameters.h"
#include "plug-in/engine/plugin_processor.h"
#include "plug-in/gui_components/message.h"
#include "plug-in/media/record_files.h"

namespace {

// Reads the number at the start of the text and ignores what follows, so a field that shows its
// unit can be parsed again: "21 smpl" gives 21, and a text without a leading number gives 0.
int leading_int(const juce::String& text) { return text.trimStart().getIntValue(); }

// A meter that does not exist is skipped, so callers pass the processor's pointers unchecked.
void reset_meter(const std::shared_ptr<mtr::meter_info_t>& m) {
  if (m != nullptr) mtr::reset_meters(*m);
}

}  // namespace

void plugin_editor_t::tell(const juce::String& text, const juce::Component& anchor, juce::Point<int> offset) {
  message_t::launch(text, &anchor, false, offset, juce::Colour(0xff00adff));
}

// Does nothing unless a recording is requested, so the input's reactions call it unconditionally
// before they change the device, channels or buffer.
void plugin_editor_t::stop_recording() {
  auto& rec = m_processor.m_recorder;
  if (rec != nullptr && rec->record_requested.load()) rec->stop_recording();
}

// The two flags are each read once, so exactly one of the four pictures is visible: with the thru
// path on and the player idle it is thru_on_play_off. apply_recorder_player_state follows the same
// rule when playback changes.
void plugin_editor_t::show_routing() {
  auto& c = components;
  const bool thru = m_processor.local_path_thru.load();
  const bool playing = m_processor.m_player != nullptr && m_processor.m_player->is_playing();
  c.thru_on_play_on.setVisible(thru && playing);
  c.thru_on_play_off.setVisible(thru && !playing);
  c.thru_off_play_on.setVisible(!thru && playing);
  c.thru_off_play_off.setVisible(!thru && !playing);
}

// Tells the boxes apart by address. For the external devices the order is fixed: a running
// recording is stopped before the input changes, then the engine gets the new setting, and where a
// device or channel choice changed, that direction's meter is reset last.
void plugin_editor_t::comboBoxChanged(juce::ComboBox* box) {
  // A cleared box has nothing selected: its text is no choice.
  if (box == nullptr || box->getSelectedId() == 0) return;
  auto& c = components;
  const std::string text = box->getText().toStdString();
  if (box == &c.ext_in_device) {
    // Choosing the input that is already in use ends here; going on would stop a running recording
    // for no change.
    if (text == m_processor.get_ext_device_name(source_ext_input, false)[0]) return;
    stop_recording();
    c.ext_in_dev_name.setText(text, juce::dontSendNotification);
    m_processor.set_ext_device(source_ext_input, {text});
    reset_meter(m_processor.m_meter_ext_in);
  } else if (box == &c.ext_out_device) {
    c.ext_out_dev_name.setText(text, juce::dontSendNotification);
    m_processor.set_ext_device(source_ext_output, {text});
    reset_meter(m_processor.m_meter_ext_out);
  } else if (box == &c.ext_in_channels || box == &c.ext_out_channels) {
    const bool input = box == &c.ext_in_channels;
    const source_e source = input ? source_ext_input : source_ext_output;
    auto& channels = input ? c.ext_in_channels : c.ext_out_channels;
    // The path holds the menu items that lead to the selected one. Their texts follow the device
    // name in the choice: item "B" in submenu "A" gives {device, "A", "B"}, the name label "B" and
    // the mask label "A/B". An item outside a submenu has a path of one, and its mask label reads
    // "None".
    std::vector<juce::PopupMenu::Item*> path;
    channels.get_items_sequence(channels.getSelectedId(), path);
    std::vector<std::string> choice{(input ? c.ext_in_device : c.ext_out_device).getText().toStdString()};
    for (const auto& n : items_to_names(path)) choice.push_back(n);
    if (input) {
      // Compares the whole choice, device and channel path, so that picking the same channels
      // again leaves a running recording alone.
      if (choice == m_processor.get_ext_device_name(source, false)) return;
      stop_recording();
    }
    m_processor.set_ext_device(source, choice);
    reset_meter(input ? m_processor.m_meter_ext_in : m_processor.m_meter_ext_out);
    (input ? c.ext_in_ch_name : c.ext_out_ch_name)
        .setText(path.empty() ? juce::String("None") : path.back()->text, juce::dontSendNotification);
    (input ? c.ext_in_channels_mask : c.ext_out_channels_mask)
        .setText(path.size() < 2 ? juce::String("None") : path[0]->text + "/" + path.back()->text, juce::dontSendNotification);
  } else if (box == &c.ext_in_buffer || box == &c.ext_out_buffer) {
    const bool input = box == &c.ext_in_buffer;
    if (input) stop_recording();
    // std::stoi throws on a text that does not start with a number, so the "NA" entry and an empty
    // text must be kept from it.
    if (text != "NA" && !text.empty()) m_processor.set_ext_device_buffer_size(input ? source_ext_input : source_ext_output, std::stoi(text));
#if TARNEL_MIDI_VARIANT
  } else if (box == &c.midi_out_device) {
    m_processor.set_midi_output_device(text);
#endif
  } else if (box == &c.recorded_files) {
    const juce::File file = record_files_folder().getChildFile(box->getText());
    if (box->getText().isEmpty() || !file.existsAsFile()) {
      tell("The file doesn't exist. Updating the file list.", c.recorded_files, {0, 0});
      // The rebuild is queued, not run here, so the box keeps its entries until this handler has
      // returned.
      update_records({}, false);
      // The list's ids run from 1 without gaps, so the item count is also the id of the last
      // entry; with an empty list it is 0, which selects nothing.
      box->setSelectedId(box->getNumItems(), juce::sendNotificationAsync);
      c.wave_form.repaint();
      return;
    }
    if (m_processor.m_player != nullptr) {
      // A file that is already loaded is not loaded again and its playback is not touched; only
      // its thumbnail is drawn anew. After a load, refused or not, the player is set to stopped.
      if (box->getText() != m_processor.m_player->loaded_file_name()) {
        const juce::String refusal = m_processor.m_player->load_file(box->getText());
        if (refusal.isNotEmpty()) tell(refusal, c.recorded_files, {0, 0});
        m_processor.m_player->set_play_state(false);
      }
      m_processor.m_player->draw_thumbnail();
    }
  }
}

void plugin_editor_t::buttonClicked(juce::Button* button) {
  auto& c = components;
  // Changes the switch without a notification and returns the new state, so that one expression
  // updates both the control and the processor's flag.
  auto flip = [](juce::Button& b) {
    b.setToggleState(!b.getToggleState(), juce::dontSendNotification);
    return b.getToggleState();
  };
  if (button == &c.ext_in_parameters) {
    c.ext_in_window.show();
  } else if (button == &c.ext_out_parameters) {
    c.ext_out_window.show();
  } else if (button == &c.rec) {
    const auto description = m_processor.get_ext_device_name(source_ext_input, false);
    // The toggle state shows whether a recording is running, as apply_recorder_player_state last
    // set it, so a click on a lit button means stop.
    if (c.rec.getToggleState()) {
      stop_recording();
    } else if (description[0] == none_device) {
      tell("please select external input", c.rec, {140, -32});
      return;
    } else if (m_processor.m_recorder != nullptr) {
      // The format of the road's next blocks, so that the file is open before the first of them.
      m_processor.m_recorder->start_recording(m_processor.getSampleRate(),
                                              m_processor.get_ext_device_channels_num(source_ext_input, false));
    }
    // Takes the button's state from the recorder itself at once, so a start that did not take
    // effect does not leave the button lit.
    recorder_player_state_changed(true);
  } else if (button == &c.play) {
    const auto description = m_processor.get_ext_device_name(source_ext_output, false);
    // Only a start needs an output device; a click while playing passes this test even when the
    // device is "none".
    if (!c.play.getToggleState() && description[0] == none_device) {
      tell("please select external output", c.play, {140, -32});
    } else if (c.recorded_files.getSelectedId() <= 0) {
      tell("select file to play", c.play, {0, 0});
    } else if (m_processor.m_player != nullptr) {
      c.wave_form.clear_gui();
      // The button's own toggle is not changed here; apply_recorder_player_state sets it from the
      // player.
      m_processor.m_player->set_play_state(!c.play.getToggleState());
    }
  } else if (button == &c.input_mute) {
    m_processor.daw_input_mute = flip(c.input_mute);
  } else if (button == &c.ext_in_mute) {
    m_processor.external_input_mute = flip(c.ext_in_mute);
  } else if (button == &c.ext_out_mute) {
    m_processor.external_output_mute = flip(c.ext_out_mute);
  } else if (button == &c.path_thru) {
    m_processor.local_path_thru = flip(c.path_thru);
    // Must follow the store above, because the pictures are chosen from the processor's flag and
    // not from the switch.
    show_routing();
  } else if (button == &c.delete_icon) {
    const juce::String name = get_current_sound_name();
    if (name.isEmpty()) {
      tell("no file to delete", c.recorded_files, {0, 0});
      return;
    }
    // The answer can come after the editor is gone. The box holds only a weak reference, so the
    // callback finds it expired and returns before it touches any member.
    std::weak_ptr<bool> alive = m_alive;
    editor_desktop::seam().yes_no_box("Delete file ?", "Delete \"" + name + "\"?", this, [this, alive, name](bool yes) {
      if (alive.expired() || !yes) return;
      // Exactly the confirmed name, and only a regular file directly in the recordings folder.
      const juce::File folder = record_files_folder();
      const juce::File file = folder.getChildFile(name);
      if (file.getParentDirectory() == folder && file.existsAsFile() && !file.isSymbolicLink()) file.deleteFile();
      // The empty name selects the last entry of the rebuilt list, which is the newest recording
      // left.
      update_records({}, true);
      components.wave_form.clear_gui();
    });
  } else if (button == &c.open_folder_icon) {
    editor_desktop::seam().open_folder(record_files_folder());
  } else if (button == &c.user_latency_switch) {
    flip(c.user_latency_switch);
    update_user_latency_used_control();
  } else if (button == &c.measure_latency_button) {
    // This only arms the measurement; poll_engine picks up the result later and
    // shows_measured_latency displays it.
    m_processor.arm_measurement();
  } else if (button == &c.ping_set_button) {
    // 0 means there is no latency to take over, so the field and the engine keep their values.
    const int v = m_processor.measurement_result();
    if (v == 0) return;
    // The false suppresses the change message; with it, textEditorTextChanged would cut "21 smpl"
    // back to "21".
    c.user_latency.setText(int_to_samples_string(v), false);
    m_processor.set_user_latency(v);
#if TARNEL_MIDI_VARIANT
  } else if (button == &c.midi_sync_to_host) {
    m_processor.set_midi_sync(flip(c.midi_sync_to_host));
    update_midi_controls();
#endif
  }
}

// Hands a field's value to the engine. It can run twice for one entry, on return and again when
// the focus leaves, and it accepts the text with or without its unit.
void plugin_editor_t::apply_field(juce::TextEditor& field) {
  auto& c = components;
  if (&field == &c.user_latency) {
    m_processor.set_user_latency(leading_int(field.getText()));
  } else if (&field == &c.input_delay) {
    m_processor.set_path_delay(source_ext_input, leading_int(field.getText()));
  } else if (&field == &c.output_delay) {
    m_processor.set_path_delay(source_ext_output, leading_int(field.getText()));
#if TARNEL_MIDI_VARIANT
  } else if (&field == &c.midi_clock) {
    // The engine is given the number read back from the field, so it runs at exactly the tempo
    // shown: 120.26 becomes "120.3" and then 120.3. A text that is no number reads as 0 and is
    // raised to 5, or to 20 in Ableton Live.
    const double bpm = limit_tempo(field.getText().getDoubleValue(), juce::PluginHostType().type);
    c.midi_clock.setText(juce::String(bpm, 1), false);
    m_processor.midi().set_midi_clock(c.midi_clock.getText().getDoubleValue());
#endif
  }
}

// Keeps the three sample fields to a plain whole number while the user types: "12a" becomes "12"
// and an emptied field "0". The tempo field is left alone, since it needs its decimal point.
void plugin_editor_t::textEditorTextChanged(juce::TextEditor& field) {
  auto& c = components;
  if (&field != &c.user_latency && &field != &c.input_delay && &field != &c.output_delay) return;
  const juce::String plain(leading_int(field.getText()));
  if (field.getText() != plain) field.setText(plain, false);
}

// Giving the focus away leads on to textEditorFocusLost, which puts the unit back behind the
// number.
void plugin_editor_t::textEditorReturnKeyPressed(juce::TextEditor& field) {
  apply_field(field);
  field.giveAwayKeyboardFocus();
}

// Applies the value first and then shows it with its unit, "11" as "11 smpls". Only the sample
// fields get a unit; apply_field has already formatted the tempo.
void plugin_editor_t::textEditorFocusLost(juce::TextEditor& field) {
  auto& c = components;
  apply_field(field);
  if (&field == &c.user_latency || &field == &c.input_delay || &field == &c.output_delay)
    field.setText(int_to_samples_string(leading_int(field.getText())), false);
  field.giveAwayKeyboardFocus();
}
