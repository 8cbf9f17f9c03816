// A widget-kit error while the element tree is built (this program's tree asks for a picture that
// does not exist) ends in "no editor": createEditor returns null, the kit's line is in the log and
// the processor goes on running blocks.
#include "tests/log_capture.h"
#include "tests/plug-in/editor/editor_test_env.h"

namespace {

TEST(kit_error, no_editor_and_the_processor_runs_on) {
  plugin_processor_t p;
  log_capture_t log;
  p.prepareToPlay(48000.0, 64);
  EXPECT_EQ(p.createEditor(), nullptr);
  EXPECT_NE(log.text().find("helper::inspector - message: image_t::add_image - file_name:logo_svg_broken is wrong."), std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("plugin_processor_t::createEditor exception"), std::string::npos);
  EXPECT_EQ(g_layout_num, 0);
  juce::AudioBuffer<float> buffer(2, 64);
  juce::MidiBuffer midi;
  for (int n = 0; n < 10; ++n) {
    buffer.clear();
    buffer.setSample(0, 0, 0.5f);
    p.processBlock(buffer, midi);
  }
  EXPECT_GT(p.last_block_ms(), 0.0);
}

}  // namespace
