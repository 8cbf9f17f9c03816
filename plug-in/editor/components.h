#pragma once
// components_t: every element of the editor, built in one pass with its component name, text,
// pictures, font, colours, size and own placement, and the inner block trees of the groups and of
// the two device pop-ups. It places nothing in the editor itself: plugin_editor_t arranges the
// groups and the loose elements. Elements that exist only inside a block tree (icons, captions,
// anonymous rows) are owned by their parent block's child list.
//
// A build with TARNEL_EDITOR_BROKEN_IMAGE asks for a picture that does not exist, so that tests
// see how a kit error during construction ends. [message thread] everything.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "plug-in/editor/disabled_message.h"
#include "plug-in/editor/layout.h"
#include "plug-in/gui_components/child_window.h"
#include "plug-in/gui_components/combobox.h"
#include "plug-in/gui_components/component.h"
#include "plug-in/gui_components/drawable_button.h"
#include "plug-in/gui_components/image.h"
#include "plug-in/gui_components/label.h"
#include "plug-in/gui_components/meter_gui.h"
#include "plug-in/gui_components/switch_button.h"
#include "plug-in/gui_components/text_button.h"
#include "plug-in/gui_components/text_editor.h"
#include "plug-in/gui_components/wave_form.h"

#ifndef TARNEL_MIDI_VARIANT
#define TARNEL_MIDI_VARIANT 0
#endif

class components_t {
 public:
  components_t();
  components_t(const components_t&) = delete;
  components_t& operator=(const components_t&) = delete;

  // Heights of a meter for n channels, and of the groups that hold one.
  static int meter_height(int channels) { return channels > 0 ? 7 * channels - 1 : 0; }

  image_t veltrona_logo{"veltrona_logo"};
  label_t plugin_version{"plugin version", ""};
  disabled_message_t disabled_message;
#if TARNEL_MIDI_VARIANT
  combobox_t midi_out_device{"midi_out_device"};
  component_t midi_clock_group{"midi_clock_group"};
  text_editor_t midi_clock{"midi_clock", 0};
  switch_button_t midi_sync_to_host{"midi_sync_to_host"};
#endif
  switch_button_t input_mute{"input_mute"};
  label_t plugin_input_label{"plugin_input_label", ""};
  meter_gui_t plugin_input_meter{""};
  component_t plugin_input_group{""};
  component_t latency_group{""};
  text_button_t measure_latency_button{"measure_latency_button", ""};
  label_t measured_ping_label{"measured_ping_label", ""};
  text_button_t ping_set_button{"ping_set_button", ""};
  text_editor_t user_latency{"", 0};
  switch_button_t user_latency_switch{"user_latency_switch"};
  text_editor_t input_delay{"input_delay", 0};
  text_editor_t output_delay{"", 0};
  component_t ext_in_group{""};
  label_t ext_in_label{"ext_in_label", ""};
  switch_button_t ext_in_mute{"ext_in_mute"};
  text_button_t ext_in_parameters{"ext_in_parameters", ""};
  child_window_t ext_in_window{"ext_in_parameters"};
  combobox_t ext_in_device{"ext_in_device"};
  combobox_t ext_in_channels{"ext_in_channels"};
  label_t ext_in_channels_mask{"ext_in_channels_mask", ""};
  combobox_t ext_in_buffer{"ext_in_buffer"};
  label_t ext_in_dev_name{"ext_in_dev_name", ""};
  label_t ext_in_ch_name{"ext_in_ch_name", ""};
  label_t ext_in_latency{"ext_in_latency", ""};
  label_t ext_in_resampler{"ext_in_resampler", ""};
  meter_gui_t ext_in_meter{""};
  image_t thru_off_play_on{"thru_off_play_on"};
  image_t thru_on_play_off{"thru_on_play_off"};
  image_t thru_off_play_off{"thru_off_play_off"};
  image_t thru_on_play_on{"thru_on_play_on"};
  switch_button_t path_thru{"path_thru"};
  component_t ext_out_group{""};
  label_t ext_out_label{"ext_out_label", ""};
  switch_button_t ext_out_mute{"ext_out_mute"};
  text_button_t ext_out_parameters{"ext_out_parameters", ""};
  child_window_t ext_out_window{"ext_out_parameters"};
  combobox_t ext_out_device{"ext_out_device"};
  combobox_t ext_out_channels{"ext_out_channels"};
  label_t ext_out_channels_mask{"ext_out_channels_mask", ""};
  combobox_t ext_out_buffer{"ext_out_buffer"};
  label_t ext_out_dev_name{"ext_out_dev_name", ""};
  label_t ext_out_ch_name{"ext_out_ch_name", ""};
  label_t ext_out_latency{"ext_out_latency", ""};
  label_t ext_out_resampler{"ext_out_resampler", ""};
  meter_gui_t ext_out_meter{""};
  label_t plugin_output_label{"plugin_output_label", ""};
  meter_gui_t plugin_output_meter{""};
  component_t plugin_output_group{""};
  switch_button_t rec{"rec"};
  switch_button_t play{"play"};
  wave_form_t wave_form;
  image_t file_list_ico{"file_list_ico"};
  combobox_t recorded_files{"recorded_files "};
  drawable_button_t delete_icon{"delete_icon"};
  drawable_button_t open_folder_icon{"open_folder_icon"};

 private:
  void build_top(const layout_t& l);
  void build_overlay(const layout_t& l);
  void build_latency(const layout_t& l);
#if TARNEL_MIDI_VARIANT
  void build_midi(const layout_t& l);
#endif
  void build_plugin_groups(const layout_t& l);
  void build_ext_group(const layout_t& l, bool input);
  void build_popup(const layout_t& l, bool input);
  void build_paths(const layout_t& l);
  void build_recorder(const layout_t& l);
};
