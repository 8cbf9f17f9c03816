// The device pop-ups and the device block refresh against the real stand-in feeder: channel menus
// per device, buffer sizes, the virtual device, a saved device that is absent, a renamed device,
// meter heights.
#include <fstream>
#include <nlohmann/json.hpp>

#include "plug-in/feeder_client/adc.subprocess.h"
#include "tests/plug-in/editor/editor_test_env.h"

namespace {

using editor_test::instance_t;
using editor_test::pump;
using nlohmann::json;

// Overwrites the whole device list with four loopbacks of 2, 8, 3 and 16 channels. Only the
// 8-channel entry takes the given name, so a second call with another name makes the old one
// vanish, as a rename would. HOME has to be set before the call.
void write_devices(const std::string& eight = "Loopback 8x8") {
  const auto folder = std::filesystem::path(std::getenv("HOME")) / ".config" / "com.veltrona.tarnel";
  std::filesystem::create_directories(folder);
  auto loop = [](const std::string& name, int ch) {
    return json{{"name", name}, {"inputs", ch}, {"outputs", ch}, {"sample_rate", 48000.0}, {"buffer_size", 256},
                {"buffer_sizes", {64, 128, 256, 512, 1024}}};
  };
  // The stream is a temporary, so the file is flushed and closed when this statement ends, before
  // the caller goes on.
  std::ofstream(folder / "feeder_devices.json")
      << json{{"devices", {loop("Loopback 2x2", 2), loop(eight, 8), loop("Loopback 3x3", 3), loop("Loopback 16x16", 16)}}}.dump();
}

// The limit counts only the 20 ms pumps made here, not the time spent inside the predicate: 5000
// ms means 250 rounds, and a predicate that calls refresh() adds its own six pumps to each.
template <typename F>
bool pump_until(F&& done, int ms = 5000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (done()) return true;
    pump(20);
  }
  // One last look, since the final pump may have been the one that brought the condition about.
  return done();
}

// Each test gets its own processor and editor. The references bind into inst, which therefore has
// to stay declared before them.
class popups : public ::testing::Test {
 protected:
  // Runs before the first fixture object exists, so the device list and the feeder path are in
  // place when the first processor is made.
  static void SetUpTestSuite() {
    write_devices();
    adm_subprocess_set_feeder_path_for_tests(TARNEL_FEEDER_PATH);
  }
  instance_t inst;
  plugin_processor_t& p = *inst.processor;
  plugin_editor_t& ed = *inst.editor;
  components_t& c = ed.components;

  void SetUp() override {
    p.prepareToPlay(48000.0, 256);
    refresh();
  }
  void refresh() {
    ed.update_device_gui();
    for (int i = 0; i < 6; ++i) pump(20);
  }
  void choose_input(const std::vector<std::string>& d) {
    p.set_ext_device(source_ext_input, d);
    refresh();
  }
  // {type, item count} of each sub-menu of the input channel menu.
  std::vector<std::pair<std::string, int>> channel_menu() {
    std::vector<std::pair<std::string, int>> out;
    juce::PopupMenu::MenuItemIterator it(*c.ext_in_channels.getRootMenu());
    while (it.next()) {
      // Stays 0 for an item without a sub-menu. The inner iterator does not descend further, so
      // only direct entries are counted.
      int n = 0;
      if (auto* sub = it.getItem().subMenu.get()) {
        juce::PopupMenu::MenuItemIterator s(*sub);
        while (s.next()) ++n;
      }
      out.emplace_back(it.getItem().text.toStdString(), n);
    }
    return out;
  }
};

TEST_F(popups, channel_items_per_device) {
  choose_input({"Loopback 3x3", "Stereo", "Input 2-3"});
  // One entry per run of adjacent channels: a layout of k channels fits n - k + 1 times, so stereo
  // on three inputs gives 1-2 and 2-3. Eight inputs give 7 stereo, 3 5.1 and 1 7.1 entries below.
  EXPECT_EQ(channel_menu(), (std::vector<std::pair<std::string, int>>{{"Mono", 3}, {"Stereo", 2}}));
  EXPECT_EQ(c.ext_in_channels_mask.getText(), "Stereo/Input 2-3");
  choose_input({"Loopback 8x8", "Stereo", "Input 1-2"});
  EXPECT_EQ(channel_menu(), (std::vector<std::pair<std::string, int>>{{"Mono", 8}, {"Stereo", 7}, {"5.1", 3}, {"7.1", 1}}));
  choose_input({"Loopback 16x16", "16", "Input 1-16"});
  const auto menu = channel_menu();
  // Has to hold before back() is used, which needs a menu that is not empty.
  ASSERT_EQ(menu.size(), 6u);
  EXPECT_EQ(menu.back(), (std::pair<std::string, int>{"16", 1}));
  EXPECT_EQ(c.ext_in_ch_name.getText(), "Input 1-16");
}

TEST_F(popups, buffer_menu_and_device_menu) {
  choose_input({"Loopback 2x2", "Stereo", "Input 1-2"});
  std::vector<std::string> items;
  for (int i = 0; i < c.ext_in_buffer.getNumItems(); ++i) items.push_back(c.ext_in_buffer.getItemText(i).toStdString());
  EXPECT_EQ(items, (std::vector<std::string>{"64", "128", "256", "512", "1024"}));
  EXPECT_EQ(c.ext_in_buffer.getText(), "256");
  EXPECT_EQ(c.ext_in_device.getText(), "Loopback 2x2");
  EXPECT_EQ(c.ext_in_device.getItemText(0), "None");
  EXPECT_EQ(c.ext_in_device.getItemText(1), "Tarnel IO driver out");
  EXPECT_EQ(c.ext_out_device.getItemText(1), "Tarnel IO driver in");
  EXPECT_EQ(c.ext_in_dev_name.getText(), "Loopback 2x2");
  EXPECT_EQ(c.ext_in_channels_mask.getText(), "Stereo/Input 1-2");
  // The refresh applied nothing by itself.
  EXPECT_EQ(p.get_ext_device_name(source_ext_input, false), (std::vector<std::string>{"Loopback 2x2", "Stereo", "Input 1-2"}));
}

TEST_F(popups, meter_heights) {
  choose_input({"Loopback 2x2", "Stereo", "Input 1-2"});
  // The predicate refreshes in every round, because the height is set by the editor's update and
  // may need several before it settles.
  ASSERT_TRUE(pump_until([&] {
    refresh();
    return c.ext_in_meter.getHeight() == 13;
  }));
  EXPECT_EQ(c.ext_in_group.getHeight(), 108);
  EXPECT_TRUE(c.ext_in_meter.isVisible());
  choose_input({"None"});
  ASSERT_TRUE(pump_until([&] {
    refresh();
    return c.ext_in_meter.getHeight() == 0;
  }));
  EXPECT_FALSE(c.ext_in_meter.isVisible());
  // 18 less than with a device: the 13 of the meter and 5 more.
  EXPECT_EQ(c.ext_in_group.getHeight(), 90);
}

TEST_F(popups, an_absent_saved_device_falls_back_to_none) {
  // This name is not in the list that write_devices() wrote.
  choose_input({"Loopback 5x5", "Stereo", "Input 1-2"});
  EXPECT_TRUE(pump_until([&] { return p.get_ext_device_name(source_ext_input, false)[0] == "None"; }));
  EXPECT_EQ(c.ext_in_device.getText(), "None");
}

TEST_F(popups, a_renamed_device_appears) {
  // The list changes while the processor is already running, so the new name has to arrive through
  // later refreshes.
  write_devices("Loopback 8x8 B");
  EXPECT_TRUE(pump_until([&] {
    refresh();
    for (int i = 0; i < c.ext_in_device.getNumItems(); ++i)
      if (c.ext_in_device.getItemText(i) == "Loopback 8x8 B") return true;
    return false;
  }, 8000));
  // The old name must be gone as well, otherwise the device was added and not renamed.
  for (int i = 0; i < c.ext_in_device.getNumItems(); ++i) EXPECT_NE(c.ext_in_device.getItemText(i), "Loopback 8x8");
  // Puts the default name back for later tests, as the suite writes the list only once.
  write_devices();
}

}  // namespace
