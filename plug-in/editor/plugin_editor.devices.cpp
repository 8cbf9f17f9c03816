// The device pop-ups and the device block refresh: both directions' menus and labels from the
// engine, the meters and their groups, the latency fields, the switches.
//
// A refresh never changes the engine's choice by itself: it selects the items that equal the
// engine's current choice without notification, and only its fallbacks (a device no longer listed
// to "None", a channel choice the menu no longer holds to its first item) notify, so that
// comboBoxChanged applies them. Every clear and refill is silent.
#include "plug-in/editor/plugin_editor.h"

#include "plug-in/engine/device_parameters.h"
#include "plug-in/engine/plugin_processor.h"

namespace {

struct channel_type_t {
  const char* name;
  int channels;
};
// "Mono" must stay first: set_device_gui() counts the entries of the first submenu to learn how
// many channels the menu was built for.
constexpr channel_type_t k_channel_types[] = {{"Mono", 1}, {"Stereo", 2}, {"5.1", 6}, {"7.1", 8}, {"7.1.4", 12}, {"16", 16}};

bool is_virtual(const std::string& name) { return name == virtual_input_device || name == virtual_output_device; }

// The texts of a combo box's top-level items.
std::vector<std::string> item_texts(juce::ComboBox& box) {
  std::vector<std::string> out;
  for (int i = 0; i < box.getNumItems(); ++i) out.push_back(box.getItemText(i).toStdString());
  return out;
}

}  // namespace

// The unit follows the last digit, with 11 as the exception: 1 and 21 take "smpl", 0, 11 and 48
// take "smpls".
std::string int_to_samples_string(int count) {
  const bool one = count % 10 == 1 && count != 11;
  return std::to_string(count) + (one ? " smpl" : " smpls");
}

std::vector<std::string> items_to_names(const std::vector<juce::PopupMenu::Item*>& items) {
  std::vector<std::string> out;
  // A null item becomes an empty name, so positions in the result still match those in `items`.
  for (const auto* item : items) out.push_back(item != nullptr ? item->text.toStdString() : std::string());
  return out;
}

// Rebuilds the menu with one submenu for each channel type that fits. IDs run on across the
// submenus, so each entry has its own: with 2 channels, "Mono" holds IDs 1 and 2 and "Stereo"
// holds ID 3. With 0 channels the menu stays empty.
void plugin_editor_t::fill_channels(combobox_t& box, int channels, bool input) {
  box.clear(juce::dontSendNotification);
  const juce::String prefix = input ? "Input " : "Output ";
  int id = 1;
  for (const auto& type : k_channel_types) {
    if (type.channels > channels) continue;
    juce::PopupMenu sub;
    // Slides a window of adjacent channels by one: stereo on 4 channels gives 1-2, 2-3 and 3-4.
    for (int first = 1; first + type.channels - 1 <= channels; ++first) {
      const juce::String text = type.channels == 1 ? prefix + juce::String(first)
                                                   : prefix + juce::String(first) + "-" + juce::String(first + type.channels - 1);
      sub.addItem(id++, text);
    }
    box.getRootMenu()->addSubMenu(type.name, sub, true);
  }
}

// Brings one direction's buffer, device and channel menus and their labels in line with the
// processor. The first entry of `description` is the device name, and the rest is the path to the
// channel choice. A list is refilled only when its contents differ from what is wanted; the
// selection is then set separately.
void plugin_editor_t::set_device_gui(source_e source) {
  const bool input = source == source_ext_input;
  auto& c = components;
  combobox_t& device_box = input ? c.ext_in_device : c.ext_out_device;
  combobox_t& channels_box = input ? c.ext_in_channels : c.ext_out_channels;
  label_t& mask = input ? c.ext_in_channels_mask : c.ext_out_channels_mask;
  combobox_t& buffer_box = input ? c.ext_in_buffer : c.ext_out_buffer;
  label_t& dev_name = input ? c.ext_in_dev_name : c.ext_out_dev_name;
  label_t& ch_name = input ? c.ext_in_ch_name : c.ext_out_ch_name;
  const std::string virtual_entry = input ? virtual_input_device : virtual_output_device;

  std::vector<std::string> description = m_processor.get_ext_device_name(source, true);
  std::vector<std::string> names = m_processor.get_audio_device_names(input);
  std::string running = m_processor.get_cur_audio_device_name(input);
  // A device without channels counts as not running.
  if (running.empty() || m_processor.get_cur_audio_device_num_channels(input) == 0) running = none_device;

  // The engine runs a device that its choice does not name: take it as the choice.
  if ((description[0] == none_device || description[0] == virtual_entry) && running != none_device) {
    description[0] = running;
    m_processor.set_ext_device(source, description);
    // Ends this pass before any menu or label has been touched.
    return;
  }

  // Buffer sizes.
  const std::string plain = m_processor.get_ext_device_name(source, false)[0];
  // A virtual device offers no buffer sizes, so the box holds the single entry "NA". It is left
  // alone when that entry is already there.
  if (is_virtual(plain)) {
    if (buffer_box.getNumItems() == 0 || buffer_box.getItemText(0) != "NA") {
      buffer_box.clear(juce::dontSendNotification);
      buffer_box.addItem("NA", 1);
      buffer_box.setSelectedId(1, juce::dontSendNotification);
      buffer_box.make_current_submenu_sequence_ticked();
    }
  } else {
    const std::vector<int> sizes = m_processor.get_ext_device_buffer_sizes(source);
    std::vector<std::string> wanted;
    for (int s : sizes) wanted.push_back(std::to_string(s));
    if (item_texts(buffer_box) != wanted) {
      buffer_box.clear(juce::dontSendNotification);
      for (size_t n = 0; n < wanted.size(); ++n) buffer_box.addItem(wanted[n], static_cast<int>(n) + 1);
    }
    const int current = m_processor.get_ext_device_buffer_size(source);
    // The selection is matched by text, so it does not depend on the position of the size in the
    // list.
    buffer_box.set_selected_item_by_name(std::to_string(current), juce::dontSendNotification);
  }

  // Devices: rebuilt whenever a name or the count differs.
  for (auto it = names.begin(); it != names.end(); ++it) {
    if (it->find("Tarnel IO") != std::string::npos) {
      names.erase(it);
      // erase() invalidates the iterator, so the loop must end here; at most one name is removed.
      break;
    }
  }
  // The final order is "None" with ID 1, the virtual device with ID 2, and the real devices from
  // ID 3. The fallback below relies on ID 1 being "None".
  names.insert(names.begin(), virtual_entry);
  std::vector<std::string> wanted_devices{none_device};
  wanted_devices.insert(wanted_devices.end(), names.begin(), names.end());
  if (item_texts(device_box) != wanted_devices) {
    device_box.clear(juce::dontSendNotification);
    for (size_t n = 0; n < wanted_devices.size(); ++n) device_box.addItem(wanted_devices[n], static_cast<int>(n) + 1);
  }
  if (!device_box.set_selected_item_by_name(description[0], juce::dontSendNotification)) {
    select_notifying(device_box, 1);
    device_box.make_current_submenu_sequence_ticked();
  }
  // Read back from the box, so after a fallback the label already shows the replacement.
  dev_name.setText(device_box.getText(), juce::dontSendNotification);

  // Channels.
  const int channels = m_processor.get_ext_device_channels_num(source, true);
  // Works out the channel count of the present menu: its first submenu, "Mono", has one entry per
  // channel. An empty menu gives 0.
  int listed = 0;
  if (auto* root = channels_box.getRootMenu(); root != nullptr) {
    juce::PopupMenu::MenuItemIterator it(*root);
    if (it.next() && it.getItem().subMenu != nullptr) {
      juce::PopupMenu::MenuItemIterator sub(*it.getItem().subMenu);
      while (sub.next())
        if (!sub.getItem().isSeparator) ++listed;
    }
  }
  // Must come before the selection below, since refilling clears the box.
  if (listed != channels) fill_channels(channels_box, channels, input);
  if (description[0] == none_device) {
    mask.setText("None", juce::dontSendNotification);
  } else {
    // The path is matched level by level, for example "Stereo" and then "Input 1-2", because a
    // submenu name alone does not identify an entry.
    const std::vector<std::string> sequence(description.begin() + 1, description.end());
    if (!channels_box.set_selected_item_by_sequence(sequence, juce::dontSendNotification)) {
      select_notifying(channels_box, 1);
      channels_box.make_current_submenu_sequence_ticked();
    }
    // setSelectedId() changes the selection at once and defers only the notification, so this
    // already sees the fallback. With no channels there is no item to select, and the label reads
    // "None".
    mask.setText(channels_box.getSelectedId() > 0 ? channel_label_text(channels_box) : juce::String("None"), juce::dontSendNotification);
  }
  ch_name.setText(channels_box.getText().isNotEmpty() ? channels_box.getText() : juce::String("None"), juce::dontSendNotification);
}

// Selects an item and makes sure comboBoxChanged() runs for it, in both cases later on the message
// thread and not inside the refresh that asked for it.
void plugin_editor_t::select_notifying(combobox_t& box, int id) {
  if (box.getSelectedId() != id) {
    box.setSelectedId(id, juce::sendNotificationAsync);
    return;
  }
  // Already selected: JUCE would send nothing, but the fallback must still reach the engine.
  juce::Component::SafePointer<combobox_t> safe(&box);
  // The call may run after the editor has closed. The weak pointer guards `this` and the
  // SafePointer guards the box; both are checked before either is used.
  juce::MessageManager::callAsync([this, safe, alive = std::weak_ptr<bool>(m_alive)] {
    if (!alive.expired() && safe != nullptr) comboBoxChanged(safe.getComponent());
  });
}

// Joins the submenu and the entry, as in "Stereo/Input 1-2". An item that is not inside a submenu
// has a path shorter than two, and its plain text is used.
juce::String plugin_editor_t::channel_label_text(combobox_t& box) {
  std::vector<juce::PopupMenu::Item*> path;
  if (!box.get_items_sequence(box.getSelectedId(), path) || path.size() < 2) return box.getText();
  const auto names = items_to_names(path);
  return juce::String(names[0]) + "/" + juce::String(names[1]);
}

// Copies the processor's present state into the controls, without notification for the switches
// and text fields so that their listeners do not take the refresh for user input.
void plugin_editor_t::refresh_device_block() {
  auto& c = components;
  auto channels_of = [](const std::shared_ptr<mtr::meter_info_t>& m) {
    if (m == nullptr) return 0;
    // The channel count is read under the meter's own mutex, and the lock is released before any
    // resizing starts.
    std::lock_guard lock(m->mutex);
    return static_cast<int>(m->num_channels);
  };
  set_meter_channels(c.plugin_input_meter, c.plugin_input_group, channels_of(m_processor.m_meter_plugin_in), m_layout->i(23));
  set_meter_channels(c.plugin_output_meter, c.plugin_output_group, channels_of(m_processor.m_meter_plugin_out), m_layout->i(23));
  const int in_n = channels_of(m_processor.m_meter_ext_in);
  // The group is laid out again only when the meter's height changes. Its extra room is 90, or 90
  // + 5 = 95 when there are channels to show.
  if (components_t::meter_height(in_n) != c.ext_in_meter.getHeight())
    set_meter_channels(c.ext_in_meter, c.ext_in_group, in_n, m_layout->i(24) + (in_n > 0 ? 5 : 0));
  set_device_gui(source_ext_input);
  const int out_n = channels_of(m_processor.m_meter_ext_out);
  if (components_t::meter_height(out_n) != c.ext_out_meter.getHeight())
    set_meter_channels(c.ext_out_meter, c.ext_out_group, out_n, m_layout->i(24) + (out_n > 0 ? 5 : 0));
  // Measuring needs channels on both the external input and the external output.
  c.measure_latency_button.setEnabled(in_n > 0 && out_n > 0);
  c.ping_set_button.setEnabled(m_processor.measurement_result() != 0 && !c.user_latency_switch.getToggleState());
  c.input_delay.setText(int_to_samples_string(m_processor.input_delay.load()), false);
  c.output_delay.setText(int_to_samples_string(m_processor.output_delay.load()), false);
  c.ext_in_latency.setText("Device Latency: " + juce::String(m_processor.input_side_latency()), juce::dontSendNotification);
  c.ext_out_latency.setText("Device Latency: " + juce::String(m_processor.output_side_latency()), juce::dontSendNotification);
  set_device_gui(source_ext_output);
  update_records(m_processor.m_player != nullptr ? m_processor.m_player->loaded_file_name() : juce::String(), true);
  recorder_player_state_changed(true);
  c.input_mute.setToggleState(m_processor.daw_input_mute.load(), juce::dontSendNotification);
  c.ext_in_mute.setToggleState(m_processor.external_input_mute.load(), juce::dontSendNotification);
  c.ext_out_mute.setToggleState(m_processor.external_output_mute.load(), juce::dontSendNotification);
  c.path_thru.setToggleState(m_processor.local_path_thru.load(), juce::dontSendNotification);
  // The switch shows the inverse of user_latency_used. It must be set before the next call, which
  // reads the switch and writes the result back to the processor; in the other order a stale
  // switch would overwrite the processor's value.
  c.user_latency_switch.setToggleState(!m_processor.user_latency_used.load(), juce::dontSendNotification);
  update_user_latency_used_control();
  c.user_latency.setText(int_to_samples_string(m_processor.user_latency.load()), false);
#if TARNEL_MIDI_VARIANT
  update_midi_dev_list();
  c.midi_sync_to_host.setToggleState(m_processor.midi().sync_to_host(), juce::dontSendNotification);
  c.midi_clock.setText(juce::String(m_processor.midi().clock(), 1), false);
  update_midi_controls();
#endif
}

// Applies the switch: off means that the user's latency counts. That choice goes to the processor,
// and the latency field becomes editable and white, or disabled and grey.
void plugin_editor_t::update_user_latency_used_control() {
  auto& c = components;
  const bool user = !c.user_latency_switch.getToggleState();
  m_processor.user_latency_used = user;
  // The value itself stays the same.
  m_processor.set_user_latency(m_processor.user_latency.load());  // reports
  c.user_latency.setEnabled(user);
  c.user_latency.setInterceptsMouseClicks(user, true);
  const juce::Colour colour = user ? m_layout->c(3) : m_layout->c(11);
  c.user_latency.setColour(juce::TextEditor::textColourId, colour);
  c.user_latency.setColour(juce::TextEditor::outlineColourId, colour);
  // In JUCE a new textColourId affects only text added later, so the text already in the field is
  // recoloured separately.
  c.user_latency.applyColourToAllText(colour);
  // During a refresh this runs after refresh_device_block() has set the button and so decides its
  // state: a positive measurement and the user latency in use.
  c.ping_set_button.setEnabled(user && m_processor.measurement_result() > 0);
}
