// The number fields: typing, Return and focus, the delay in the FIFO and the latency report, the
// "Auto Latency" switch, "Set", the tempo field.
#include "tests/plug-in/editor/editor_test_env.h"

namespace {

using editor_test::instance_t;
using editor_test::pump;

void type(juce::TextEditor& field, const juce::String& text) {
  for (auto ch : text) field.keyPressed(juce::KeyPress(static_cast<int>(ch), 0, ch));
}


class fields : public ::testing::Test {
 protected:
  instance_t inst;
  plugin_processor_t& p = *inst.processor;
  plugin_editor_t& ed = *inst.editor;
  components_t& c = ed.components;
  void SetUp() override {
    p.prepareToPlay(48000.0, 256);
    for (int i = 0; i < 5; ++i) pump(20);
  }
};

TEST_F(fields, typing_return_and_focus) {
  c.input_delay.setText("", false);
  type(c.input_delay, "007");
  pump(20);  // JUCE delivers the change on the next turn of the loop
  EXPECT_EQ(c.input_delay.getText(), "7");
  ed.textEditorReturnKeyPressed(c.input_delay);
  ed.textEditorFocusLost(c.input_delay);
  EXPECT_EQ(c.input_delay.getText(), "7 smpls");
  EXPECT_EQ(p.input_delay.load(), 7);
}

TEST_F(fields, the_same_delay_touches_nothing) {
  p.set_path_delay(source_ext_output, 64);
  const int reported = p.getLatencySamples();
  p.setLatencySamples(-12345);  // a marker: any new report overwrites it
  c.output_delay.setText("64", false);
  ed.textEditorReturnKeyPressed(c.output_delay);
  EXPECT_EQ(p.getLatencySamples(), -12345);
  c.output_delay.setText("65", false);
  ed.textEditorReturnKeyPressed(c.output_delay);
  EXPECT_EQ(p.output_delay.load(), 65);
  EXPECT_NE(p.getLatencySamples(), -12345);
  (void)reported;
}

TEST_F(fields, auto_latency_and_negative_user_latency) {
  // Auto Latency on (the start): the field is grey, passes the mouse on, and "Set" is off.
  EXPECT_TRUE(c.user_latency_switch.getToggleState());
  EXPECT_FALSE(c.user_latency.isEnabled());
  EXPECT_EQ(c.user_latency.findColour(juce::TextEditor::textColourId).getARGB(), 0xff545151u);
  bool self = true, children = false;
  c.user_latency.getInterceptsMouseClicks(self, children);
  EXPECT_FALSE(self);
  EXPECT_TRUE(children);
  EXPECT_FALSE(c.ping_set_button.isEnabled());
  // Off: the user's figure is reported, a negative one as 0.
  ed.buttonClicked(&c.user_latency_switch);
  EXPECT_FALSE(c.user_latency_switch.getToggleState());
  EXPECT_TRUE(p.user_latency_used.load());
  EXPECT_TRUE(c.user_latency.isEnabled());
  p.set_user_latency(-5);
  EXPECT_EQ(p.getLatencySamples(), 0);
  c.user_latency.setText("300", false);
  ed.textEditorFocusLost(c.user_latency);
  EXPECT_EQ(p.getLatencySamples(), 300);
  EXPECT_EQ(c.user_latency.getText(), "300 smpls");
}

// A processor whose measurement ends with a round trip of one frame.
struct one_frame_processor_t : plugin_processor_t {
  void measure_one_frame() {
    m_measure.arm();
    float host = 0.0f, returned = 0.0f;
    float* channels[] = {&host};
    double now = 1.0;
    const latency_measure_t::hooks_t hooks{[&] { return now; }, [] {}, [](int) {}};
    m_measure.step({channels, 1, 1, &returned}, hooks);  // starts, then flushes the loop
    now += latency_measure_t::flush_ms + 1.0;
    m_measure.step({channels, 1, 1, &returned}, hooks);  // the first pulse goes out
    returned = 1.0f;
    m_measure.step({channels, 1, 1, &returned}, hooks);  // and is back one frame later
  }
};

TEST(fields_set, set_writes_the_measured_round_trip) {
  auto p = std::make_unique<one_frame_processor_t>();
  std::unique_ptr<plugin_editor_t> ed(dynamic_cast<plugin_editor_t*>(p->createEditor()));
  ASSERT_NE(ed, nullptr);
  p->prepareToPlay(48000.0, 256);
  for (int i = 0; i < 5; ++i) pump(20);
  p->measure_one_frame();
  ASSERT_EQ(p->measurement_result(), 1);
  ASSERT_TRUE(ed->components.user_latency_switch.getToggleState());
  ed->buttonClicked(&ed->components.user_latency_switch);  // "Auto Latency" off
  ed->buttonClicked(&ed->components.ping_set_button);
  EXPECT_EQ(ed->components.user_latency.getText(), "1 smpl");
  EXPECT_EQ(p->getLatencySamples(), 1);
  ed.reset();
}

#if TARNEL_MIDI_VARIANT
TEST_F(fields, tempo_field) {
  c.midi_clock.setText("1200", false);
  ed.textEditorReturnKeyPressed(c.midi_clock);
  EXPECT_EQ(c.midi_clock.getText(), "999.0");
  EXPECT_EQ(p.midi().clock(), 999.0);
  c.midi_clock.setText("0", false);
  ed.textEditorFocusLost(c.midi_clock);
  EXPECT_EQ(c.midi_clock.getText(), "5.0");
}
#endif

}  // namespace
