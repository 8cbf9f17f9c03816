/*
 * Gives the editor's elements their look and joins them into block trees, once, while components_t
 * is constructed. One layout_t supplies the sizes (l.i), colours (l.c) and fonts (l.f). Elements
 * that look alike are styled once and passed on with copy_parameters, followed by the lines that
 * differ, so a source must be finished before it is copied; this fixes part of the order of the
 * build_ calls and of the lines inside them. Members enter the trees by address, other blocks as
 * shared pointers.
 */
#include "plug-in/editor/components.h"

#include <BinaryData.h>

namespace {

// Placement values for a block's type and for label_justification. They equal the
// juce::Justification flags left, right, top and topLeft, which combine as bits: 9 is 8 + 1.
constexpr int j_left = 1, j_right = 2, j_top = 8, j_top_left = 9;

// Where a block also gets copy_parameters, row or column is called after it, so that flow and gap
// hold whatever the copy brought along.
void row(block_t& b, int gap) {
  b.flow = 0;
  b.gap = gap;
}
void column(block_t& b, int gap) {
  b.flow = 1;
  b.gap = gap;
}
// Writes all four sides, in the order left, right, top, bottom, so a call with zeros also clears
// margins that came from a copy.
void margins(block_t& b, int l, int r, int t, int bottom) {
  b.margin().left = l;
  b.margin().right = r;
  b.margin().top = t;
  b.margin().bottom = bottom;
}

void style_label(label_t& l, const juce::Font& font, juce::Colour text, juce::Justification just) {
  l.setFont(font);
  l.setColour(juce::Label::textColourId, text);
  l.setJustificationType(just);
}

// The caller has to hand the picture to a parent block before its own pointer ends, or the picture
// is destroyed with it. Type and margins are left to the caller.
std::shared_ptr<image_t> icon(const juce::String& name, const char* resource, int w, int h) {
  auto img = std::make_shared<image_t>(name);
  img->add_image(resource);
  img->setSize(w, h);
  return img;
}

std::shared_ptr<label_t> caption(const juce::String& name, const juce::String& text, int w, int h, const juce::Font& font,
                                 juce::Colour colour, juce::Justification just) {
  auto l = std::make_shared<label_t>(name, text);
  l->setSize(w, h);
  style_label(*l, font, colour, just);
  return l;
}

void panel(component_t& p, const layout_t& l, int w, int h) {
  p.setSize(w, h);
  p.background = l.c(22);
  p.set_rounded(static_cast<float>(l.i(30)), 0xf);
  // A click on an empty part of the panel then takes the keyboard focus, so a text field that was
  // being edited loses it.
  p.setWantsKeyboardFocus(true);
}

void style_sync_switch(switch_button_t& s, const layout_t& l, int w, int h, const juce::String& text, juce::Colour colour) {
  s.add_state_image(switch_button_t::state_on, "sync_on_svg");
  s.add_state_image(switch_button_t::state_off, "sync_off_svg");
  s.image_width = 37;
  s.image_height = 21;
  s.label_justification = j_left;
  s.setSize(w, h);
  s.add_label(text, colour, l.f(3), juce::Justification::left);
}

// Limits characters and length, not the value: six digits reach up to 999999, but an empty text
// passes too, and so does "1.2.3" where the point is allowed.
void style_number_field(text_editor_t& e, const juce::String& chars, int max_len) {
  e.setInputRestrictions(max_len, chars);
  e.setSelectAllWhenFocused(true);
}

// The block padding and the juce::TextEditor border always change together: the text sits inside
// the same inset that the block layout and the decorations measure from.
void field_padding(text_editor_t& e, int l, int r, int t, int b) {
  // juce::BorderSize takes top, left, bottom, right, unlike set_padding: an inset of (2, 2, 1, 3)
  // becomes BorderSize(1, 2, 3, 2).
  e.setBorder(juce::BorderSize<int>(t, l, b, r));
  e.set_padding(l, r, t, b);
}

void field_frame(text_editor_t& e, juce::Colour outline) {
  e.setColour(juce::TextEditor::outlineColourId, outline);
  e.frame_outline = true;
  e.frame_radius = 5.0f;
  e.frame_thickness = 1.0f;
}

}  // namespace

// build_ext_group copies from user_latency, plugin_input_label, input_mute and plugin_input_meter,
// so build_latency and build_plugin_groups have to run before it. The external input and output
// sides do not copy from one another.
components_t::components_t() {
  const layout_t& l = *get_layout();
  build_top(l);
  build_overlay(l);
  build_latency(l);
#if TARNEL_MIDI_VARIANT
  build_midi(l);
#endif
  build_plugin_groups(l);
  build_ext_group(l, true);
  build_popup(l, true);
  build_paths(l);
  build_ext_group(l, false);
  build_popup(l, false);
  build_recorder(l);
}

void components_t::build_top(const layout_t& l) {
#ifdef TARNEL_EDITOR_BROKEN_IMAGE
  veltrona_logo.add_image("logo_svg_broken");
#else
  veltrona_logo.add_image("logo_svg");
#endif
  veltrona_logo.setSize(l.i(7), l.i(8));
  veltrona_logo.type = j_left;
  veltrona_logo.margin().left = l.i(3);

  plugin_version.setSize(130, l.i(8));
  plugin_version.setText("ver: " TARNEL_PROJECT_VERSION, juce::dontSendNotification);
  style_label(plugin_version, l.f(5), l.c(9), juce::Justification::bottomLeft);
  // The product name is a child of the version label and shares its area: the version text is
  // drawn at the bottom left, the name takes the upper 65 %. With l.i(8) = 50 the cast cuts 32.5
  // to 32.
  auto product = caption("output_device_v_line", "TARNEL", 130, static_cast<int>(l.i(8) * 0.65), l.f(1), l.c(3),
                         juce::Justification::left);
  product->type = j_top_left;
  plugin_version.add_child_block(product);

  path_thru.add_state_image(switch_button_t::state_on, "local_thru_on_svg");
  path_thru.add_state_image(switch_button_t::state_off, "local_thru_off_svg");
  path_thru.setSize(120, l.i(17));
}

void components_t::build_overlay(const layout_t& l) {
  auto& o = disabled_message;
  // The latency group uses the same width expression, so the two blocks are equally wide; change
  // them together.
  o.setSize(l.i(1) - 2 * l.i(13), 50);
  o.background = l.c(3);
  o.set_rounded(10.0f, 0xf);
  o.margin().bottom = 100;

  auto title = caption("", "Plugin Disabled", 165, 40, l.f(6), l.c(4), juce::Justification::centred);
  title->setColour(juce::Label::backgroundColourId, juce::Colour(0xfffee618));
  title->set_rounded(5.0f, 0xf);
  // Title, warning picture and text let clicks through, so a click on them reaches the message
  // block behind them.
  title->setInterceptsMouseClicks(false, false);
  title->set_padding(25, 0, 2, 0);
  title->type = j_left;
  title->margin().left = 5;
  auto warning = icon("title_warning_img", "warning_svg", 14, 14);
  warning->margin().right = 90;
  warning->setInterceptsMouseClicks(false, false);
  title->add_child_block(warning);

  auto text = caption("title_lbl", "Plugin will become active when audio is present on channel input.\nRefer to FAQ to learn more.",
                      l.i(1) - 2 * l.i(13) - 165, 40, l.f(6).withPointHeight(12.0f), l.c(7), juce::Justification::centred);
  text->setInterceptsMouseClicks(false, false);
  text->type = j_right;
  o.add_child_block(title);
  o.add_child_block(text);
}

// Two elements styled here are also sources: the Measure button for the Set button below, and the
// latency field for both delay fields in build_ext_group. A change here can show there too.
void components_t::build_latency(const layout_t& l) {
  panel(latency_group, l, l.i(1) - 2 * l.i(13), l.i(9));

  auto measure_label = caption("measure_latency_label", "Measure Latency", 68, 38, l.f(3), l.c(9), juce::Justification::left);
  column(*measure_label, 0);

  auto& m = measure_latency_button;
  m.setButtonText("Measure");
  m.setSize(68, 23);
  m.font = l.f(3);
  m.setColour(juce::TextButton::textColourOffId, l.c(15));
  m.setColour(juce::TextButton::textColourOnId, l.c(15));
  m.setColour(juce::TextButton::buttonColourId, l.c(3));
  m.disabled_colours[0].text = l.c(11);
  m.set_rounded(5.0f, 0xf);
  column(m, 0);

  measured_ping_label.setSize(140, 35);
  measured_ping_label.setText("Assign input and output to measure roundtrip latency", juce::dontSendNotification);
  style_label(measured_ping_label, l.f(4), l.c(9), juce::Justification::centred);
  column(measured_ping_label, 0);

  ping_set_button.copy_parameters(&m);
  ping_set_button.disabled_colours[0] = m.disabled_colours[0];  // copy_parameters leaves them out
  ping_set_button.setButtonText("Set");
  ping_set_button.setSize(39, 23);
  column(ping_set_button, 0);

  auto& u = user_latency;
  u.setSize(136, 31);
  u.setText("0", false);
  u.setFont(l.f(3));
  // setFont acts on text added later, so the "0" already in the field needs this call. The text
  // colour works the same way, hence applyColourToAllText below.
  u.applyFontToAllText(l.f(3));
  u.setColour(juce::TextEditor::textColourId, l.c(3));
  u.setColour(juce::TextEditor::backgroundColourId, l.c(22));
  field_frame(u, juce::Colour(0xffd9d9d9));
  u.set_rounded(5.0f, 0xf);
  u.justification = juce::Justification::centred;
  u.setJustification(juce::Justification::centred);
  field_padding(u, 2, 2, 1, 1);
  style_number_field(u, "0123456789", 6);
  u.applyColourToAllText(l.c(3));
  // The field starts locked: it is disabled, and clicks on it pass to what lies behind, though
  // child blocks could still take them. The delay fields, which copy it, turn clicks on again.
  u.setEnabled(false);
  u.setInterceptsMouseClicks(false, true);
  column(u, 10);

  style_sync_switch(user_latency_switch, l, 105, 37, "Auto Latency", l.c(9));
  column(user_latency_switch, 5);

  // The six children are 68, 68, 140, 39, 136 and 105 wide, 556 together before gaps; the group's
  // width has to hold that.
  auto latency_row = latency_group.add_row(43, 10);
  latency_row->add_child_block(measure_label);
  latency_row->add_child_block(&m);
  latency_row->add_child_block(&measured_ping_label);
  latency_row->add_child_block(&ping_set_button);
  latency_row->add_child_block(&u);
  latency_row->add_child_block(&user_latency_switch);
}

#if TARNEL_MIDI_VARIANT
void components_t::build_midi(const layout_t& l) {
  midi_clock_group.setSize(l.i(1) - 2 * l.i(13), 66);

  auto& d = midi_out_device;
  d.setSize(280, l.i(27));
  // juce::ComboBox reserves id 0 for "nothing selected", so the ids start at 1. Adding the item
  // does not select it: the box shows its prompt until a choice is made.
  d.addItem("None", 1);
  d.setTextWhenNothingSelected("select midi output device");
  d.setTextWhenNoChoicesAvailable("no devices");
  d.set_font(l.f(3));
  d.setColour(juce::ComboBox::backgroundColourId, l.c(22));
  d.setColour(juce::ComboBox::textColourId, l.c(3));
  d.padding().left = 5;
  d.add_arrow("arrow_svg", 8, 5, 14);
  row(d, 0);

  auto clock_row = std::make_shared<component_t>("");
  clock_row->setSize(280, 33);
  clock_row->background = l.c(22);
  row(*clock_row, 5);

  auto title = caption("midi_clock_title", "Midi Clock", 70, 15, l.f(3), l.c(9), juce::Justification::left);
  column(*title, 5);

  auto& c = midi_clock;
  c.setSize(50, 19);
  c.setFont(l.f(3));
  c.setColour(juce::TextEditor::textColourId, l.c(4));
  c.setColour(juce::TextEditor::backgroundColourId, l.c(3));
  c.setText("120.0", false);
  c.applyFontToAllText(l.f(3));
  c.applyColourToAllText(l.c(4));
  c.set_rounded(5.0f, 0xf);
  c.justification = juce::Justification::centred;
  c.setJustification(juce::Justification::centred);
  field_padding(c, 2, 2, 1, 1);
  style_number_field(c, "0123456789.", 10);
  column(c, 10);

  style_sync_switch(midi_sync_to_host, l, 125, 37, "Sync to Host", l.c(3));
  column(midi_sync_to_host, 10);

  clock_row->add_child_block(title);
  clock_row->add_child_block(&c);
  clock_row->add_child_block(&midi_sync_to_host);
  midi_clock_group.add_child_block(&d);
  midi_clock_group.add_child_block(clock_row);
}
#endif

void components_t::build_plugin_groups(const layout_t& l) {
  panel(plugin_input_group, l, l.i(10), l.i(23));
  plugin_input_group.type = j_top;
  plugin_input_group.margin().top = 3;

  auto& lab = plugin_input_label;
  lab.setSize(l.i(16), l.i(17));
  lab.setText("Plugin Input", juce::dontSendNotification);
  style_label(lab, l.f(3), l.c(3), juce::Justification::left);
  lab.setColour(juce::Label::backgroundColourId, l.c(1));
  // The picture at the left edge is 16 wide, so the text starts 8 pixels after it.
  lab.set_padding(label_t::side_e::left, 24);
  row(lab, 7);
  auto img = icon("plugin_input_lbl_img", "plug_ico_svg", 16, 16);
  img->type = j_left;

  input_mute.add_state_image(switch_button_t::state_on, "mute_in_on_svg");
  input_mute.add_state_image(switch_button_t::state_off, "mute_in_off_svg");
  input_mute.setSize(l.i(19), l.i(17));
  input_mute.type = j_right;

  auto& m = plugin_input_meter;
  // The height depends on the number of channels, which is not known here. meter_height gives 7 *
  // channels - 1: 13 for two channels, 0 for none.
  m.setSize(l.i(16), 0);
  m.background_colour = l.c(22);
  m.low_colour = m.mid_colour = m.high_colour = l.c(6);
  m.unlit_colour = l.c(15);
  m.hold_colour = l.c(10);
  m.peak_box_size = 6;
  m.peak_box_gap = 2;
  m.peak_clip_colour = l.c(20);
  m.peak_low_colour = l.c(15);
  m.peak_mid_colour = l.c(19);
  m.peak_clip_text_colour = m.peak_low_text_colour = m.peak_mid_text_colour = l.c(1);
  meter_gui_t::mark_t mark;
  mark.db = 0.0f;
  mark.colour = l.c(7);
  mark.full_line = true;
  m.marks = {mark};
  m.mark_length = l.i(21);
  m.channel_gap = l.i(22);
  row(m, 22);

  lab.add_child_block(img);
  lab.add_child_block(&input_mute);
  plugin_input_group.add_child_block(&lab);
  plugin_input_group.add_child_block(&m);

  panel(plugin_output_group, l, l.i(10), l.i(23));
  plugin_output_group.margin().top = 70;
  plugin_output_label.copy_parameters(&lab);
  plugin_output_label.setText("Plugin Output", juce::dontSendNotification);
  row(plugin_output_label, 7);
  // A juce::Component has one parent at a time, so the output label needs a picture of its own
  // instead of sharing img.
  auto out_img = icon("plugin_output_lbl_img", "plug_ico_svg", 16, 16);
  out_img->type = j_left;
  plugin_output_meter.copy_parameters(m);
  row(plugin_output_meter, 22);
  plugin_output_label.add_child_block(out_img);
  plugin_output_group.add_child_block(&plugin_output_label);
  plugin_output_group.add_child_block(&plugin_output_meter);
}

// Builds either side: the references pick the members, then input decides texts, pictures and
// placement. The group holds the label, the input row and the meter. The label carries the picture
// and the delay field with its caption; the input row carries the parameters button, both names
// and the mute button.
void components_t::build_ext_group(const layout_t& l, bool input) {
  component_t& group = input ? ext_in_group : ext_out_group;
  label_t& lab = input ? ext_in_label : ext_out_label;
  text_editor_t& delay = input ? input_delay : output_delay;
  text_button_t& params = input ? ext_in_parameters : ext_out_parameters;
  label_t& dev_name = input ? ext_in_dev_name : ext_out_dev_name;
  label_t& ch_name = input ? ext_in_ch_name : ext_out_ch_name;
  switch_button_t& mute = input ? ext_in_mute : ext_out_mute;
  meter_gui_t& meter = input ? ext_in_meter : ext_out_meter;

  panel(group, l, l.i(10), l.i(24));
  // The external output group is placed at the top with a margin of 3, like the plug-in input
  // group. The external input group gets a larger margin and no type, like the plug-in output
  // group.
  if (input) {
    group.margin().top = 95;
  } else {
    group.margin().top = 3;
    group.type = j_top;
  }

  lab.copy_parameters(&plugin_input_label);
  lab.setSize(l.i(16), 33);
  lab.setText(input ? "External Input" : "External Output", juce::dontSendNotification);
  lab.setColour(juce::Label::backgroundColourId, l.c(1));
  // Has to follow the copy, because it keeps the label's present top padding. The text starts at
  // 22: 6 pixels after the 16 wide input picture, 3 after the 19 wide output picture.
  lab.set_padding(22, 2, lab.padding().top, 0);
  row(lab, 10);
  auto img = input ? icon("external_input_lbl_img", "ext_in_ico_svg", 16, 16) : icon("external_output_lbl_img", "ext_out_ico_svg", 19, 16);
  img->type = j_left;

  auto delay_box = std::make_shared<component_t>("");
  delay_box->setSize(85, 33);
  delay_box->type = j_right;

  delay.copy_parameters(&user_latency);
  margins(delay, 0, 0, 0, 0);  // the latency field's margins place it in its row: not part of its look
  delay.setSize(75, 33);
  delay.setText("0", false);
  delay.setFont(l.f(5));
  delay.applyFontToAllText(l.f(5));
  delay.setColour(juce::TextEditor::backgroundColourId, l.c(22));
  field_frame(delay, l.c(9));
  // The text goes to the bottom because the caption covers the top: it starts at 2 and is 15 high,
  // so it reaches down to 17 of 33.
  delay.justification = juce::Justification::centredBottom;
  delay.setJustification(juce::Justification::centredBottom);
  // Changes the bottom inset alone; the other sides are written back as read, since field_padding
  // sets all four.
  field_padding(delay, delay.padding().left, delay.padding().right, delay.padding().top, 3);
  style_number_field(delay, "0123456789", 6);
  delay.applyColourToAllText(l.c(3));
  delay.setReadOnly(false);
  delay.setInterceptsMouseClicks(true, true);

  auto delay_caption = caption(input ? "input delay label" : "output delay label", "add delay", 60, 15, l.f(4), l.c(9),
                               juce::Justification::left);
  delay_caption->setColour(juce::Label::backgroundColourId, l.c(1));
  delay_caption->type = j_top;
  delay_caption->margin().top = 2;
  // A click on the caption reaches the field under it, so the covered strip can be clicked too.
  delay_caption->setInterceptsMouseClicks(false, false);

  auto input_row = std::make_shared<component_t>("");
  input_row->setSize(l.i(16), l.i(27));
  row(*input_row, 5);

  params.setButtonText("");
  // The gear stands in for a text: its margin of 10 and width of 16 leave 10 on the right, which
  // centres it.
  params.setSize(36, l.i(27));
  params.font = l.f(3);
  params.setColour(juce::TextButton::textColourOffId, l.c(3));
  params.setColour(juce::TextButton::buttonColourId, l.c(2));
  params.set_rounded(14.0f, 0xf);
  params.padding().left = 24;
  params.type = j_left;
  auto gear = icon(input ? "input_device_set_btn_img" : "output_device_set_btn_img", "settings_adjust_svg", 16, 16);
  gear->setInterceptsMouseClicks(false, false);
  gear->type = j_left;
  gear->margin().left = 10;

  mute.copy_parameters(input_mute);
  // Has to follow the copy, whose source carries the input pictures; the output side sets its own
  // for both states.
  if (!input) {
    mute.add_state_image(switch_button_t::state_on, "mute_out_on_svg");
    mute.add_state_image(switch_button_t::state_off, "mute_out_off_svg");
  }
  mute.setSize(75, 30);

  dev_name.copy_parameters(&lab);
  // Reads the width of mute, so mute must be sized first: with its 75 the result is l.i(16) - 101.
  // Half the row's height leaves room for the second name; an odd height of 35 gives 17.
  dev_name.setSize(l.i(16) - mute.getWidth() - 26, l.i(27) / 2);
  dev_name.setText("Device name", juce::dontSendNotification);
  dev_name.setFont(l.f(4));
  dev_name.setColour(juce::Label::textColourId, l.c(9));
  dev_name.set_padding(label_t::side_e::left, 8);
  dev_name.type = j_top_left;
  dev_name.margin().left = 31;
  row(dev_name, 2);
  ch_name.copy_parameters(&dev_name);
  ch_name.setText("", juce::dontSendNotification);
  ch_name.margin().left = 31;
  row(ch_name, 0);

  meter.copy_parameters(plugin_input_meter);
  row(meter, 8);

  // These two get a text and nothing else here: no size or font is set, and they join no block of
  // this group.
  label_t& latency = input ? ext_in_latency : ext_out_latency;
  label_t& resampler = input ? ext_in_resampler : ext_out_resampler;
  latency.setText(input ? "Input Latency" : "Output Latency", juce::dontSendNotification);
  resampler.setText("Resampler: Inactive", juce::dontSendNotification);

  delay.add_child_block(delay_caption);
  delay_box->add_child_block(&delay);
  lab.add_child_block(img);
  lab.add_child_block(delay_box);
  params.add_child_block(gear);
  input_row->add_child_block(&params);
  input_row->add_child_block(&dev_name);
  input_row->add_child_block(&ch_name);
  input_row->add_child_block(&mute);
  group.add_child_block(&lab);
  group.add_child_block(input_row);
  group.add_child_block(&meter);
}

// The device box is the model for the other two boxes, and the device caption for their captions,
// so both are finished before they are copied. Each of these captions is added directly before its
// box, the OK button last.
void components_t::build_popup(const layout_t& l, bool input) {
  child_window_t& w = input ? ext_in_window : ext_out_window;
  combobox_t& device = input ? ext_in_device : ext_out_device;
  combobox_t& channels = input ? ext_in_channels : ext_out_channels;
  label_t& mask = input ? ext_in_channels_mask : ext_out_channels_mask;
  combobox_t& buffer = input ? ext_in_buffer : ext_out_buffer;
  const juce::String side = input ? "in" : "out";
  const juce::String put = input ? "input" : "output";

  w.setSize(l.i(14), l.i(15));
  w.background = l.c(22);
  w.set_rounded(static_cast<float>(l.i(30)), 0xf);
  w.modal = true;
  auto& ok = w.first_button;
  ok.setButtonText("OK");
  ok.setSize(80, l.i(27));
  ok.font = l.f(3);
  ok.setColour(juce::TextButton::textColourOffId, l.c(3));
  ok.setColour(juce::TextButton::buttonColourId, l.c(2));
  ok.set_rounded(14.0f, 0xf);
  row(ok, 9);

  const int caption_w = static_cast<int>(l.i(14) * 0.8);
  auto settings = caption(side + "_settings_label", "Settings", caption_w, 18, l.f(6), l.c(9), juce::Justification::centred);
  row(*settings, 16);
  auto dev_label = caption(side + "_dev_label", "Device", caption_w, 18, l.f(3), l.c(9), juce::Justification::centred);
  row(*dev_label, 9);
  auto channel_label = std::make_shared<label_t>(side + "_channel_label", "");
  channel_label->copy_parameters(dev_label.get());
  channel_label->setText("Channel", juce::dontSendNotification);
  row(*channel_label, 8);
  auto buffer_label = std::make_shared<label_t>(side + "_buffer_label", "");
  buffer_label->copy_parameters(dev_label.get());
  buffer_label->setText("Hardware Device Buffer Size", juce::dontSendNotification);
  row(*buffer_label, 8);

  device.setSize(l.i(14) - 2 * l.i(13), 35);
  device.setTextWhenNothingSelected(input ? "select input" : "select output");
  device.setTextWhenNoChoicesAvailable("no devices");
  device.set_font(l.f(3));
  device.setColour(juce::ComboBox::textColourId, l.c(9));
  device.setColour(juce::ComboBox::backgroundColourId, l.c(2));
  device.set_rounded(17.0f, 0xf);
  device.padding().left = 5;
  device.add_arrow("arrow_svg", 8, 5, 14);
  row(device, 7);
  for (combobox_t* box : {&channels, &buffer}) {
    box->copy_parameters(&device);
    box->setTextWhenNothingSelected("None");
    box->setTextWhenNoChoicesAvailable("None");
    row(*box, 7);
  }
  auto v_line = [&](const juce::String& name) {
    auto img = icon(name, "v_line_svg", 2, 20);
    img->type = j_right;
    img->margin().right = 32;
    img->setInterceptsMouseClicks(false, false);
    return img;
  };

  // The mask covers the channel box's own text with the background colour of the box. It starts at
  // 2 and ends at 2 + (width - 37), 35 from the right edge. The vertical line begins 32 + 2 = 34
  // from that edge, so it stays uncovered by one pixel.
  mask.setSize(device.getWidth() - 37, 33);
  mask.setText("", juce::dontSendNotification);
  style_label(mask, l.f(3), l.c(9), juce::Justification::centredLeft);
  mask.setColour(juce::Label::backgroundColourId, l.c(2));
  mask.set_rounded(17.0f, 0xf);
  // Clicks pass through to the channel box; otherwise the list could not be opened by clicking on
  // the covered part.
  mask.setInterceptsMouseClicks(false, false);
  // A juce::ComboBox shows its text in a child label, so the mask has to stay in front of its
  // siblings.
  mask.setAlwaysOnTop(true);
  mask.set_padding(label_t::side_e::left, 8);
  mask.type = j_left;
  mask.margin().left = 2;

  device.add_child_block(v_line(put + "_device_v_line"));
  channels.add_child_block(v_line(put + "_channel_v_line"));
  channels.add_child_block(&mask);
  buffer.add_child_block(v_line(put + "_buffer_v_line"));
  // Replaces the name given in the header: getName() no longer returns "ext_in_device" or
  // "ext_out_device" after this.
  device.setName(input ? "input_files" : "output_files");

  w.add_child_block(settings);
  w.add_child_block(dev_label);
  w.add_child_block(&device);
  w.add_child_block(channel_label);
  w.add_child_block(&channels);
  w.add_child_block(buffer_label);
  w.add_child_block(&buffer);
  w.add_child_block(&ok);
}

void components_t::build_paths(const layout_t& l) {
  for (image_t* p : {&thru_off_play_on, &thru_on_play_off, &thru_off_play_off, &thru_on_play_on}) {
    // The picture is found through the component's name: "thru_off_play_on" asks for
    // "thru_off_play_on_svg", so renaming the member's component changes the picture too. The
    // character pointer belongs to a temporary string and is valid until this statement ends.
    p->add_image((p->getName() + "_svg").toRawUTF8());
    p->setSize(l.i(18), l.i(11));
    // Size and margin are the same for the four pictures, so one can take another's place without
    // moving anything.
    p->margin().top = 10;
    p->setWantsKeyboardFocus(true);
  }
}

void components_t::build_recorder(const layout_t& l) {
  rec.add_state_image(switch_button_t::state_on, "rec_stop_svg");
  rec.add_state_image(switch_button_t::state_off, "rec_start_svg");
  rec.add_state_image(switch_button_t::state_off_disabled, "rec_start_dis_svg");
  rec.setSize(l.i(26), l.i(27));
  rec.type = j_left;
  margins(rec, 20, 0, l.i(27), 0);

  play.add_state_image(switch_button_t::state_on, "play_stop_svg");
  play.add_state_image(switch_button_t::state_off, "play_start_svg");
  play.add_state_image(switch_button_t::state_off_disabled, "play_start_dis_svg");
  play.setSize(l.i(26), l.i(27));
  play.type = j_left;
  // Mirrors rec: the same 20 on the left, but the button height as bottom margin instead of top
  // margin.
  margins(play, 20, 0, 0, l.i(27));

  wave_form.setSize(l.i(29), l.i(28));
  wave_form.type = j_right;
  margins(wave_form, 0, 21, 0, 0);
  wave_form.frame_colour = l.c(1);
  wave_form.background_colour = l.c(22);
  wave_form.recorded_colour = l.c(7);
  wave_form.playing_colour = l.c(8);
  wave_form.idle_colour = l.c(16);
  wave_form.text_colour = l.c(5);
  wave_form.line_colour = l.c(21);

  file_list_ico.add_image("file_list_svg");
  file_list_ico.setSize(20, 20);
  // A click on the icon leaves the keyboard focus where it is, for example in a text field.
  file_list_ico.setMouseClickGrabsKeyboardFocus(false);
  file_list_ico.type = j_left;
  file_list_ico.margin().left = l.i(13);

  auto& r = recorded_files;
  // Computed as a double and then cut: with l.i(1) = 800 and l.i(13) = 15 it is 654.5, so 654.
  r.setSize(static_cast<int>(l.i(1) - 6.5 * l.i(13) - 48), l.i(25));
  r.setTextWhenNothingSelected("select file");
  r.setTextWhenNoChoicesAvailable("no recorded files");
  r.set_font(l.f(3));
  r.setColour(juce::ComboBox::textColourId, l.c(9));
  r.setColour(juce::ComboBox::backgroundColourId, l.c(1));
  r.padding().left = 24;
  r.type = j_right;
  // The header constructs this box with a trailing space in its name; from here on the name has
  // none, so exact comparisons with "recorded_files" match.
  r.setName("recorded_files");

  // Unlike the pictures above, which are named by a string, the two icon buttons get the SVG bytes
  // and their length directly.
  delete_icon.set_parameters(24, 24, BinaryData::delete_svg, static_cast<size_t>(BinaryData::delete_svgSize),
                             juce::DrawableButton::ImageOnButtonBackground);
  open_folder_icon.set_parameters(24, 24, BinaryData::open_storage_svg, static_cast<size_t>(BinaryData::open_storage_svgSize),
                                  juce::DrawableButton::ImageOnButtonBackground);
}
