// The element tree and the window's layout, once per variant: names, the absolute bounds of the
// groups and loose elements, the positions inside every group and pop-up, the meters' effect on
// their groups, the number fields' input rules.
#include "tests/plug-in/editor/editor_test_env.h"

namespace {

using editor_test::bounds_in;
using editor_test::instance_t;
using R = juce::Rectangle<int>;

constexpr bool midi = TARNEL_MIDI_VARIANT != 0;
// How far the rows below the MIDI group move up in the plain variant.
constexpr int up = midi ? 0 : 85;

class tree : public ::testing::Test {
 protected:
  instance_t inst;
  plugin_editor_t& ed = *inst.editor;
  components_t& c = ed.components;

  R abs(const juce::Component& x) const { return bounds_in(ed, x); }
  static R rel(const juce::Component& x) { return x.getBounds(); }
  // The child of `parent` named `name`, at any depth.
  static juce::Component* find(juce::Component& parent, const juce::String& name) {
    for (auto* child : parent.getChildren()) {
      if (child->getName() == name) return child;
      if (auto* deeper = find(*child, name)) return deeper;
    }
    return nullptr;
  }
};

TEST_F(tree, names) {
  const std::pair<const juce::Component*, const char*> names[] = {
      {&c.veltrona_logo, "veltrona_logo"}, {&c.plugin_version, "plugin version"}, {&c.disabled_message, "disabled_message"},
      {&c.plugin_input_meter, ""}, {&c.plugin_input_group, ""}, {&c.latency_group, ""}, {&c.user_latency, ""},
      {&c.output_delay, ""}, {&c.input_delay, "input_delay"}, {&c.ext_in_window, "ext_in_parameters"},
      {&c.ext_out_window, "ext_out_parameters"}, {&c.ext_in_device, "input_files"}, {&c.ext_out_device, "output_files"},
      {&c.recorded_files, "recorded_files"}, {&c.thru_on_play_on, "thru_on_play_on"}, {&c.path_thru, "path_thru"},
      {&c.ext_in_channels_mask, "ext_in_channels_mask"}, {&c.delete_icon, "delete_icon"}, {&c.rec, "rec"}};
  for (auto [comp, name] : names) EXPECT_EQ(comp->getName(), name);
  EXPECT_EQ(c.plugin_version.getText(), "ver: 1.96.20250610");
  EXPECT_EQ(c.disabled_message.getChildComponent(0)->getName(), "");
  EXPECT_EQ(c.plugin_version.getChildComponent(0)->getName(), "output_device_v_line");
  EXPECT_NE(find(c.ext_out_device, "output_device_v_line"), nullptr);
  int v_lines = 0;
  for (auto* top : {static_cast<juce::Component*>(&ed), static_cast<juce::Component*>(&c.ext_out_window)}) {
    std::function<void(juce::Component&)> count = [&](juce::Component& p) {
      for (auto* ch : p.getChildren()) {
        if (ch->getName() == "output_device_v_line") ++v_lines;
        count(*ch);
      }
    };
    count(*top);
  }
  EXPECT_EQ(v_lines, 2);
  for (auto* hidden : {&c.ext_in_latency, &c.ext_in_resampler, &c.ext_out_latency, &c.ext_out_resampler})
    EXPECT_EQ(hidden->getParentComponent(), nullptr) << hidden->getName();
  EXPECT_EQ(c.user_latency_switch.image_width, 37);
  EXPECT_EQ(c.user_latency_switch.image_height, 21);
#if TARNEL_MIDI_VARIANT
  EXPECT_EQ(c.midi_sync_to_host.image_width, 37);
  EXPECT_EQ(c.midi_sync_to_host.image_height, 21);
  EXPECT_EQ(c.midi_out_device.getNumItems(), 1);
#endif
}

TEST_F(tree, window_bounds) {
  EXPECT_EQ(ed.getWidth(), 600);
  EXPECT_EQ(ed.getHeight(), midi ? 850 : 765);
  EXPECT_FALSE(ed.isResizable());
  for (auto* child : ed.getChildren()) EXPECT_EQ(dynamic_cast<juce::ResizableCornerComponent*>(child), nullptr);
  const std::pair<const juce::Component*, R> rows[] = {
      {&c.veltrona_logo, {11, 18, 40, 40}},
      {&c.plugin_version, {56, 18, 130, 40}},
      {&c.path_thru, {251, 23, 120, 30}},
      {&c.latency_group, {11, 65, 578, 63}},
      {&c.plugin_input_group, {11, 221 - up, 250, 66}},
      {&c.ext_out_group, {341, 221 - up, 250, 90}},
      {&c.ext_in_group, {11, 440 - up, 250, 90}},
      {&c.plugin_output_group, {341, 440 - up, 250, 66}},
      {&c.thru_off_play_on, {266, 223 - up, 70, 440}},
      {&c.thru_on_play_off, {266, 223 - up, 70, 440}},
      {&c.thru_off_play_off, {266, 223 - up, 70, 440}},
      {&c.thru_on_play_on, {266, 223 - up, 70, 440}},
      {c.recorded_files.getParentComponent()->getParentComponent(), {11, 658 - up, 578, 180}},
      {&c.recorded_files, {22, 663 - up, 480, 24}},
      {&c.delete_icon, {513, 663 - up, 24, 24}},
      {&c.open_folder_icon, {548, 663 - up, 24, 24}},
      {&c.play, {31, 737 - up, 60, 28}},
      {&c.rec, {31, 765 - up, 60, 28}},
      {&c.wave_form, {103, 708 - up, 465, 115}},
      {&c.disabled_message, {11, midi ? 350 : 307, 578, 50}},
  };
  for (auto [comp, r] : rows) EXPECT_EQ(abs(*comp), r) << comp->getName();
  auto* mark = find(ed, "recorder_mark");
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(abs(*mark), R(322, 700 - up, 26, 12));
  EXPECT_EQ(c.recorded_files.getParentComponent()->getParentComponent()->getName(), "recorder_panel");
#if TARNEL_MIDI_VARIANT
  EXPECT_EQ(abs(c.midi_clock_group), R(11, 142, 578, 66));
#endif
}

TEST_F(tree, group_positions) {
  const std::pair<const juce::Component*, R> rows[] = {
      // overlay
      {c.disabled_message.getChildComponent(0), {5, 5, 165, 40}},
      {c.disabled_message.getChildComponent(0)->getChildComponent(0), {30, 13, 14, 14}},
      {c.disabled_message.getChildComponent(1), {165, 5, 413, 40}},
      {c.plugin_version.getChildComponent(0), {0, 0, 130, 26}},
      // latency row
      {c.measure_latency_button.getParentComponent(), {0, 10, 578, 43}},
      {c.measure_latency_button.getParentComponent()->getChildComponent(0), {0, 2, 68, 38}},
      {&c.measure_latency_button, {68, 10, 68, 23}},
      {&c.measured_ping_label, {136, 4, 140, 35}},
      {&c.ping_set_button, {276, 10, 39, 23}},
      {&c.user_latency, {325, 6, 136, 31}},
      {&c.user_latency_switch, {466, 3, 105, 37}},
      // plug-in groups
      {&c.plugin_input_label, {10, 7, 230, 30}},
      {c.plugin_input_label.getChildComponent(0), {0, 7, 16, 16}},
      {&c.input_mute, {157, 0, 73, 30}},
      {&c.plugin_input_meter, {10, 59, 230, 0}},
      {&c.plugin_output_label, {10, 7, 230, 30}},
      {&c.plugin_output_meter, {10, 59, 230, 0}},
      // external groups
      {&c.ext_in_label, {10, 10, 230, 33}},
      {c.ext_in_label.getChildComponent(0), {0, 8, 16, 16}},
      {c.input_delay.getParentComponent(), {145, 0, 85, 33}},
      {&c.input_delay, {5, 0, 75, 33}},
      {&c.output_delay, {5, 0, 75, 33}},
      {c.ext_in_parameters.getParentComponent(), {10, 48, 230, 28}},
      {&c.ext_in_parameters, {0, 0, 36, 28}},
      {c.ext_in_parameters.getChildComponent(0), {10, 6, 16, 16}},
      {&c.ext_in_dev_name, {31, 2, 129, 14}},
      {&c.ext_in_ch_name, {31, 16, 129, 14}},
      {&c.ext_in_mute, {155, -1, 75, 30}},
      {&c.ext_in_meter, {10, 84, 230, 0}},
      {&c.ext_out_label, {10, 10, 230, 33}},
      {&c.ext_out_dev_name, {31, 2, 129, 14}},
      {&c.ext_out_mute, {155, -1, 75, 30}},
      {&c.ext_out_meter, {10, 84, 230, 0}},
      {c.ext_out_label.getChildComponent(0), {0, 8, 19, 16}},
  };
  for (auto [comp, r] : rows) EXPECT_EQ(rel(*comp), r) << comp->getName();
  auto* delay_caption = find(c.input_delay, "input delay label");
  ASSERT_NE(delay_caption, nullptr);
  EXPECT_EQ(rel(*delay_caption), R(7, 2, 60, 15));
#if TARNEL_MIDI_VARIANT
  EXPECT_EQ(rel(c.midi_out_device), R(149, 0, 280, 28));
  EXPECT_EQ(rel(*c.midi_clock.getParentComponent()), R(149, 33, 280, 33));
  EXPECT_EQ(rel(*c.midi_clock.getParentComponent()->getChildComponent(0)), R(5, 9, 70, 15));
  EXPECT_EQ(rel(c.midi_clock), R(85, 7, 50, 19));
  EXPECT_EQ(rel(c.midi_sync_to_host), R(145, -2, 125, 37));
#endif
}

TEST_F(tree, popup_positions) {
  for (bool input : {true, false}) {
    child_window_t& w = input ? c.ext_in_window : c.ext_out_window;
    const juce::String side = input ? "in" : "out";
    EXPECT_EQ(w.getWidth(), 300);
    EXPECT_EQ(w.getHeight(), 290);
    EXPECT_TRUE(w.modal);
    const std::pair<juce::String, R> rows[] = {{side + "_settings_label", {30, 16, 240, 18}},
                                               {side + "_dev_label", {30, 43, 240, 18}},
                                               {input ? "input_files" : "output_files", {11, 68, 278, 35}},
                                               {side + "_channel_label", {30, 111, 240, 18}},
                                               {input ? "ext_in_channels" : "ext_out_channels", {11, 136, 278, 35}},
                                               {side + "_buffer_label", {30, 179, 240, 18}},
                                               {input ? "ext_in_buffer" : "ext_out_buffer", {11, 204, 278, 35}}};
    for (const auto& [name, r] : rows) {
      auto* comp = find(w, name);
      ASSERT_NE(comp, nullptr) << name;
      EXPECT_EQ(rel(*comp), r) << name;
    }
    EXPECT_EQ(rel(w.first_button), R(110, 248, 80, 28));
    EXPECT_EQ(w.first_button.getButtonText(), "OK");
    combobox_t& channels = input ? c.ext_in_channels : c.ext_out_channels;
    EXPECT_EQ(rel(*channels.getChildComponent(channels.getNumChildComponents() - 1)), R(2, 1, 241, 33));
    auto* v_line = find(input ? c.ext_in_buffer : c.ext_out_buffer, input ? "input_buffer_v_line" : "output_buffer_v_line");
    ASSERT_NE(v_line, nullptr);
    EXPECT_EQ(rel(*v_line), R(244, 7, 2, 20));
  }
}

TEST_F(tree, meters_and_groups) {
  for (auto* m : {&c.plugin_input_meter, &c.plugin_output_meter, &c.ext_in_meter, &c.ext_out_meter}) {
    EXPECT_EQ(m->getHeight(), 0);
    EXPECT_EQ(m->meter == nullptr, false);
    EXPECT_TRUE(m->isTimerRunning());
  }
  for (auto* p : {&c.thru_off_play_on, &c.thru_on_play_off, &c.thru_off_play_off, &c.thru_on_play_on}) EXPECT_TRUE(p->isVisible());

  plugin_editor_t::set_meter_channels(c.plugin_input_meter, c.plugin_input_group, 2, 66);
  plugin_editor_t::set_meter_channels(c.plugin_output_meter, c.plugin_output_group, 2, 66);
  plugin_editor_t::set_meter_channels(c.ext_in_meter, c.ext_in_group, 2, 95);
  plugin_editor_t::set_meter_channels(c.ext_out_meter, c.ext_out_group, 2, 95);
  EXPECT_EQ(c.plugin_input_group.getHeight(), 79);
  EXPECT_EQ(rel(c.plugin_input_meter), R(10, 58, 230, 13));
  EXPECT_EQ(rel(c.plugin_input_label), R(10, 7, 230, 30));
  EXPECT_EQ(c.ext_in_group.getHeight(), 108);
  EXPECT_EQ(abs(c.ext_in_group).getY(), 432 - up);
  EXPECT_EQ(abs(c.plugin_output_group).getY(), 434 - up);
  EXPECT_EQ(abs(c.plugin_input_group).getY(), 221 - up);

  // Laying out again gives the same positions.
  std::vector<R> before;
  std::vector<juce::Component*> all;
  std::function<void(juce::Component&)> collect = [&](juce::Component& p) {
    for (auto* ch : p.getChildren()) {
      all.push_back(ch);
      before.push_back(ch->getBounds());
      collect(*ch);
    }
  };
  collect(ed);
  for (component_t* g : {&c.plugin_input_group, &c.ext_in_group, &c.ext_out_group, &c.plugin_output_group, &c.latency_group}) {
    g->componentMovedOrResized(*g, false, true);
    g->componentMovedOrResized(*g, false, true);
  }
  for (size_t n = 0; n < all.size(); ++n) EXPECT_EQ(all[n]->getBounds(), before[n]) << all[n]->getName();
}

// Types `text` into `field` key by key, as the keyboard would.
void type(juce::TextEditor& field, const juce::String& text) {
  for (auto ch : text) field.keyPressed(juce::KeyPress(static_cast<int>(ch), 0, ch));
}

TEST_F(tree, number_fields) {
  // Disabled while "Auto Latency" is on, as it starts; enabled it takes digits only, six at most.
  EXPECT_FALSE(c.user_latency.isEnabled());
  c.user_latency.setEnabled(true);
  c.user_latency.setText("", false);
  type(c.user_latency, "12a3b4567");
  EXPECT_EQ(c.user_latency.getText(), "123456");
  c.input_delay.setText("", false);
  type(c.input_delay, "1.5x");
  EXPECT_EQ(c.input_delay.getText(), "15");
#if TARNEL_MIDI_VARIANT
  c.midi_clock.setText("", false);
  type(c.midi_clock, "120.5abc0123456");
  EXPECT_EQ(c.midi_clock.getText(), "120.501234");
#endif
}

// The fields' insets: the block padding and the juce::TextEditor border agree, the three integer
// fields draw a frame around their whole area (not an outline around the text), and Set takes
// Measure's disabled colour along with the rest of its look.
TEST_F(tree, number_field_insets_frames_and_set) {
  struct field_case {
    text_editor_t* field;
    juce::BorderSize<int> border;  // top, left, bottom, right
    bool frame;
  };
  std::vector<field_case> cases = {{&c.user_latency, {1, 2, 1, 2}, true},
                                   {&c.input_delay, {1, 2, 3, 2}, true},
                                   {&c.output_delay, {1, 2, 3, 2}, true}};
#if TARNEL_MIDI_VARIANT
  cases.push_back({&c.midi_clock, {1, 2, 1, 2}, false});
#endif
  for (const auto& f : cases) {
    SCOPED_TRACE(f.field->getBounds().toString());
    EXPECT_EQ(f.field->getBorder(), f.border);
    EXPECT_EQ(f.field->padding().left, f.border.getLeft());
    EXPECT_EQ(f.field->padding().right, f.border.getRight());
    EXPECT_EQ(f.field->padding().top, f.border.getTop());
    EXPECT_EQ(f.field->padding().bottom, f.border.getBottom());
    EXPECT_EQ(f.field->frame_outline, f.frame);
    EXPECT_FALSE(f.field->text_outline);
    if (f.frame) {
      EXPECT_EQ(f.field->frame_radius, 5.0f);
      EXPECT_EQ(f.field->frame_thickness, 1.0f);
    }
  }
  EXPECT_EQ(c.input_delay.findColour(juce::TextEditor::outlineColourId), juce::Colour(0xff999999));
  EXPECT_TRUE(c.input_delay.isEnabled());
  EXPECT_FALSE(c.input_delay.isReadOnly());
  bool self = false, children = false;
  c.input_delay.getInterceptsMouseClicks(self, children);
  EXPECT_TRUE(self);
  EXPECT_EQ(c.ping_set_button.disabled_colours[0].text, juce::Colour(0xff545151));
}

}  // namespace

#include "tests/plug-in/editor/editor_shot_state.h"

namespace {

// The README's state rendered once for the picture tests: the committed picture, and the looks
// read back from the pixels.
class tree_picture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    editor_shot::write_devices();
    processor = std::make_unique<plugin_processor_t>();
    editor_shot::open_devices(*processor, TARNEL_FEEDER_PATH);
    editor.reset(dynamic_cast<plugin_editor_t*>(processor->createEditor()));
    if (editor == nullptr) return;
    editor_shot::show_state(*editor, *processor);
    picture = editor_shot::render(*editor);
  }
  static void TearDownTestSuite() {
    picture = {};
    editor.reset();
    processor.reset();
  }
  void SetUp() override { ASSERT_NE(editor, nullptr); }

  static R abs(const juce::Component& x) { return bounds_in(*editor, x); }
  static juce::uint32 at(int x, int y) { return picture.getPixelAt(x, y).getARGB(); }
  // The darkest red value inside `r`.
  static int darkest_red(R r) {
    int darkest = 255;
    for (int y = r.getY(); y < r.getBottom(); ++y)
      for (int x = r.getX(); x < r.getRight(); ++x) darkest = std::min(darkest, static_cast<int>(picture.getPixelAt(x, y).getRed()));
    return darkest;
  }

  static inline std::unique_ptr<plugin_processor_t> processor;
  static inline std::unique_ptr<plugin_editor_t> editor;
  static inline juce::Image picture;
};

// The README's picture of this variant is what the editor draws now, to the pixel (the render is
// deterministic: the same fonts, the same state, no clock in it).
TEST_F(tree_picture, matches_the_committed_file) {
  const juce::File file(juce::String(TARNEL_DOCS_DIR) + (midi ? "/editor-midi.png" : "/editor-plain.png"));
  ASSERT_TRUE(file.existsAsFile()) << file.getFullPathName();
  const juce::Image committed = juce::ImageFileFormat::loadFrom(file);
  ASSERT_TRUE(committed.isValid());
  EXPECT_EQ(committed.getWidth(), 600);
  EXPECT_EQ(committed.getHeight(), midi ? 850 : 765);
  const editor_shot::difference_t d = editor_shot::differences(picture, committed);
  EXPECT_EQ(d.pixels, 0) << "within " << d.area.toString() << ": run scripts/shot and commit docs/";
}

// Every meter: two 4 px stripes with a 1 px border above and below each, and the 0 dB mark
// crossing both stripes and their borders.
TEST_F(tree_picture, meters_have_stripes_and_the_zero_mark) {
  constexpr juce::uint32 back = 0xff1b1a1a, unlit = 0xff303030;
  const juce::uint32 column[13] = {back, unlit, unlit, unlit, unlit, back, back, back, unlit, unlit, unlit, unlit, back};
  components_t& c = editor->components;
  for (meter_gui_t* m : {&c.plugin_input_meter, &c.plugin_output_meter, &c.ext_in_meter, &c.ext_out_meter}) {
    const R r = abs(*m);
    ASSERT_EQ(r.getHeight(), 13);
    // Beyond the lit -12 dB and the -6 dB hold line, before the peak box.
    for (int y = 0; y < 13; ++y) EXPECT_EQ(at(r.getX() + 205, r.getY() + y), column[y]) << r.toString() << " row " << y;
    // The mark lies at 72/84 of the 222 px bars (190.3): most of its pixel is the mark's colour.
    const int mark_x = r.getX() + 190;
    for (int y : {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12}) {
      const juce::Colour p = picture.getPixelAt(mark_x, r.getY() + y);
      EXPECT_GE(p.getRed() - p.getGreen(), 0x50) << r.toString() << " row " << y << " " << p.toDisplayString(false);
    }
  }
}

// Set is disabled (nothing measured): its caption is drawn in the disabled colour, as Measure's
// would be; the enabled Measure keeps its dark caption.
TEST_F(tree_picture, set_looks_disabled) {
  components_t& c = editor->components;
  ASSERT_FALSE(c.ping_set_button.isEnabled());
  ASSERT_TRUE(c.measure_latency_button.isEnabled());
  // Inside the rounded corners, where only the white face and the caption are. The three small
  // glyphs of Set cover no pixel fully: the darkest is a little lighter than their colour, and far
  // lighter than the enabled caption (0x30) would give.
  const int set_darkest = darkest_red(abs(c.ping_set_button).reduced(5, 3));
  EXPECT_GE(set_darkest, 0x54);
  EXPECT_LE(set_darkest, 0x54 + 0x08);
  EXPECT_EQ(darkest_red(abs(c.measure_latency_button).reduced(5, 3)), 0x30);
}

// The number fields show their whole extent with a frame 1 px inside their edges, and their text
// keeps clear of it: the ring just inside the frame is the field's background.
TEST_F(tree_picture, number_fields_are_framed_and_padded) {
  components_t& c = editor->components;
  constexpr juce::uint32 back = 0xff1b1a1a;
  for (text_editor_t* f : {&c.user_latency, &c.input_delay, &c.output_delay}) {
    const R r = abs(*f);
    SCOPED_TRACE(r.toString());
    // The frame: the middle of each side differs from the background.
    for (auto [x, y] : {std::pair{r.getCentreX(), r.getY() + 1}, std::pair{r.getCentreX(), r.getBottom() - 2},
                        std::pair{r.getX() + 1, r.getCentreY()}, std::pair{r.getRight() - 2, r.getCentreY()}})
      EXPECT_NE(at(x, y), back) << x << "," << y;
    // The ring inside it, away from the rounded corners.
    for (int x = r.getX() + 6; x < r.getRight() - 6; ++x) {
      EXPECT_EQ(at(x, r.getY() + 2), back) << x;
      EXPECT_EQ(at(x, r.getBottom() - 3), back) << x;
    }
    for (int y = r.getY() + 6; y < r.getBottom() - 6; ++y) {
      EXPECT_EQ(at(r.getX() + 2, y), back) << y;
      EXPECT_EQ(at(r.getRight() - 3, y), back) << y;
    }
  }
}

}  // namespace
