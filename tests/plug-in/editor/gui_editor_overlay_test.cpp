// The "Plugin Disabled" overlay: its tick against the processor's block time, with the tick and the
// block time injected, and its labels and tooltip.
#include "tests/plug-in/editor/editor_test_env.h"

namespace {

using editor_test::instance_t;

// The delay a juce::TooltipWindow waits for is private and has no getter: an explicit
// instantiation may name a private member, so this reads the value the window itself uses.
int juce::TooltipWindow::*tooltip_delay_member();
template <int juce::TooltipWindow::*member>
struct tooltip_delay_reader {
  friend int juce::TooltipWindow::*tooltip_delay_member() { return member; }
};
template struct tooltip_delay_reader<&juce::TooltipWindow::millisecondsBeforeTipAppears>;

struct step_t {
  const char* what;
  bool block_before_tick;  // a block ran since the previous tick
  bool visible;            // after the tick
};

// Runs `steps` one tick each; a block moves the injected block time on by 100 ms, as a block every
// 100 ms between two 250 ms ticks would.
void run(disabled_message_t& overlay, double& block_ms, const std::vector<step_t>& steps) {
  for (const auto& s : steps) {
    if (s.block_before_tick) block_ms += 100.0;
    overlay.timerCallback();
    EXPECT_EQ(overlay.isVisible(), s.visible) << s.what;
  }
}

TEST(overlay, follows_the_block_time) {
  instance_t inst;
  auto& overlay = inst.editor->components.disabled_message;
  EXPECT_FALSE(overlay.isVisible());
  EXPECT_EQ(overlay.processor, inst.processor.get());
  EXPECT_EQ(overlay.getTimerInterval(), 250);
  double block_ms = 1000.25;
  overlay.block_time = [&] { return block_ms; };
  run(overlay, block_ms,
      {{"first tick", true, false},
       {"blocks arrive", true, false},
       {"blocks arrive", true, false},
       {"blocks stop", false, true},
       {"still stopped", false, true},
       {"blocks resume", true, false},
       {"blocks go on", true, false}});
}

TEST(overlay, editor_opened_after_blocks_stopped) {
  instance_t inst;
  auto& overlay = inst.editor->components.disabled_message;
  // The real source: a processor that has never run a block reads 0.
  ASSERT_EQ(inst.processor->last_block_ms(), 0.0);
  overlay.timerCallback();
  EXPECT_FALSE(overlay.isVisible());
  EXPECT_EQ(overlay.last_seen_time, 0);
  overlay.timerCallback();
  EXPECT_TRUE(overlay.isVisible());
  // A block: hidden at the next tick.
  inst.processor->prepareToPlay(48000.0, 64);
  juce::AudioBuffer<float> buffer(2, 64);
  juce::MidiBuffer midi;
  inst.processor->processBlock(buffer, midi);
  overlay.timerCallback();
  EXPECT_FALSE(overlay.isVisible());
}

TEST(overlay, labels_pass_clicks_and_the_tooltip_waits_half_a_second) {
  instance_t inst;
  auto& overlay = inst.editor->components.disabled_message;
  ASSERT_EQ(overlay.getNumChildComponents(), 2);
  for (auto* child : overlay.getChildren()) {
    bool self = true, children = true;
    child->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_FALSE(children);
  }
  EXPECT_EQ(overlay.getChildComponent(0)->getName(), "");
  EXPECT_EQ(overlay.getChildComponent(1)->getName(), "title_lbl");
  EXPECT_TRUE(overlay.getTooltip().startsWith("DAWs use dynamic plugin processing"));
  EXPECT_TRUE(overlay.getTooltip().contains(juce::CharPointer_UTF8("channel\xe2\x80\x99s input")));
  EXPECT_EQ(overlay.tooltip_window.*tooltip_delay_member(), 500);
  EXPECT_TRUE(overlay.isAlwaysOnTop());
}

}  // namespace
