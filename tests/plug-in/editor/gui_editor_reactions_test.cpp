// What the controls do, in process against the stand-in feeder: device menus and recordings,
// rec and play preconditions, deleting a recording through the desktop seam, the thru switch, a
// recording made and played.
#include <fstream>
#include <nlohmann/json.hpp>

#include "plug-in/feeder_client/adc.subprocess.h"
#include "plug-in/gui_components/message.h"
#include "plug-in/media/record_files.h"
#include "tests/plug-in/editor/editor_test_env.h"

namespace {

using editor_test::instance_t;
using editor_test::pump;

void write_devices() {
  const auto folder = std::filesystem::path(std::getenv("HOME")) / ".config" / "com.veltrona.tarnel";
  std::filesystem::create_directories(folder);
  nlohmann::json loop = {{"name", "Loopback 2x2"}, {"inputs", 2}, {"outputs", 2}, {"sample_rate", 48000.0}, {"buffer_size", 256}};
  std::ofstream(folder / "feeder_devices.json") << nlohmann::json{{"devices", {loop}}}.dump();
}

bool message_shown(const juce::String& text) {
  for (auto* m : message_t::live())
    if (m->text == text) return true;
  return false;
}

class reactions : public ::testing::Test {
 protected:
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
    settle();
  }
  void settle() {
    for (int i = 0; i < 6; ++i) pump(20);
  }
  void both_on_loopback() {
    p.set_ext_device(source_ext_input, {"Loopback 2x2", "Stereo", "Input 1-2"});
    p.set_ext_device(source_ext_output, {"Loopback 2x2", "Stereo", "Output 1-2"});
    ed.update_device_gui();
    settle();
  }
  static void mark(mtr::meter_info_t& m) {
    mtr::set_num_channels(m, 2);
    std::lock_guard lock(m.mutex);
    m.channels[0].level_db = -6.0f;
  }
  static float level(mtr::meter_info_t& m) {
    std::lock_guard lock(m.mutex);
    return m.channels.empty() ? mtr::floor_db : m.channels[0].level_db;
  }
};

TEST_F(reactions, device_menus) {
  both_on_loopback();
  mark(*p.m_meter_ext_in);
  mark(*p.m_meter_ext_out);
  ed.comboBoxChanged(&c.ext_in_device);  // the current input device again: nothing
  EXPECT_EQ(level(*p.m_meter_ext_in), -6.0f);
  ed.comboBoxChanged(&c.ext_out_device);  // the output is applied again and its meter reset
  EXPECT_EQ(level(*p.m_meter_ext_out), mtr::floor_db);

  // Input changes end a recording; output changes and "NA" do not.
  p.m_recorder->record_requested = true;
  ed.comboBoxChanged(&c.ext_out_channels);
  ed.comboBoxChanged(&c.ext_out_buffer);
  EXPECT_TRUE(p.m_recorder->record_requested.load());
  ed.comboBoxChanged(&c.ext_in_buffer);
  EXPECT_FALSE(p.m_recorder->record_requested.load());
  p.m_recorder->record_requested = true;
  c.ext_in_channels.setSelectedId(2, juce::dontSendNotification);  // Mono: Input 2
  ed.comboBoxChanged(&c.ext_in_channels);
  EXPECT_FALSE(p.m_recorder->record_requested.load());
  EXPECT_EQ(p.get_ext_device_name(source_ext_input, false), (std::vector<std::string>{"Loopback 2x2", "Mono", "Input 2"}));
  EXPECT_EQ(c.ext_in_channels_mask.getText(), "Mono/Input 2");

  // A cleared box is no choice.
  c.ext_out_device.clear(juce::dontSendNotification);
  ed.comboBoxChanged(&c.ext_out_device);
  EXPECT_EQ(p.get_ext_device_name(source_ext_output, false)[0], "Loopback 2x2");
}

TEST_F(reactions, rec_and_play_preconditions) {
  ed.buttonClicked(&c.rec);
  EXPECT_TRUE(message_shown("please select external input"));
  EXPECT_FALSE(p.m_recorder->record_requested.load());
  ed.buttonClicked(&c.play);
  EXPECT_TRUE(message_shown("please select external output"));
  both_on_loopback();
  c.recorded_files.clear(juce::dontSendNotification);
  ed.buttonClicked(&c.play);
  EXPECT_TRUE(message_shown("select file to play"));
  ed.buttonClicked(&c.rec);
  EXPECT_TRUE(p.m_recorder->record_requested.load());
  EXPECT_TRUE(c.rec.getToggleState());
  EXPECT_FALSE(c.play.isEnabled());
  ed.buttonClicked(&c.rec);
  EXPECT_FALSE(p.m_recorder->record_requested.load());
  EXPECT_TRUE(c.play.isEnabled());
}

// The player's refusal is told where the file was picked.
TEST_F(reactions, a_file_the_player_refuses_is_told_under_the_recordings) {
  const juce::File folder = record_files_folder();
  folder.deleteRecursively();
  folder.createDirectory();
  folder.getChildFile("words.wav").replaceWithText("no audio in here");
  ed.update_records("words.wav", true);
  ASSERT_EQ(c.recorded_files.getText(), "words.wav");
  ed.comboBoxChanged(&c.recorded_files);
  EXPECT_TRUE(message_shown("cannot play words.wav: not an audio file that the player reads"));
  EXPECT_EQ(p.m_player->loaded_file_channels(), 0);
}

TEST_F(reactions, recordings_and_deleting) {
  const juce::File folder = record_files_folder();
  folder.deleteRecursively();
  folder.createDirectory();
  for (auto* name : {"one.wav", "two.wav"}) folder.getChildFile(name).replaceWithText("x");
  ed.update_records("", true);
  ASSERT_EQ(c.recorded_files.getNumItems(), 2);

  // Deleted outside the plug-in.
  c.recorded_files.setSelectedId(1, juce::dontSendNotification);
  folder.getChildFile("one.wav").deleteFile();
  ed.comboBoxChanged(&c.recorded_files);
  EXPECT_TRUE(message_shown("The file doesn't exist. Updating the file list."));
  settle();
  EXPECT_EQ(c.recorded_files.getText(), "two.wav");

  folder.getChildFile("three.wav").replaceWithText("x");
  ed.update_records("two.wav", true);
  std::function<void(bool)> answer;
  juce::String asked;
  auto& seam = editor_desktop::seam();
  auto keep = seam.yes_no_box;
  seam.yes_no_box = [&](const juce::String& title, const juce::String& text, juce::Component*, std::function<void(bool)> a) {
    asked = title + "|" + text;
    answer = std::move(a);
  };
  ed.buttonClicked(&c.delete_icon);
  EXPECT_EQ(asked, "Delete file ?|Delete \"two.wav\"?");
  answer(false);
  EXPECT_TRUE(folder.getChildFile("two.wav").existsAsFile());
  ed.buttonClicked(&c.delete_icon);
  ed.update_records("three.wav", true);  // a refresh selects another file meanwhile
  answer(true);
  EXPECT_FALSE(folder.getChildFile("two.wav").existsAsFile());
  EXPECT_TRUE(folder.getChildFile("three.wav").existsAsFile());
  seam.yes_no_box = keep;
  folder.deleteRecursively();
}

TEST_F(reactions, thru_switch_shows_one_path) {
  for (int round = 0; round < 2; ++round) {
    ed.buttonClicked(&c.path_thru);
    const bool thru = p.local_path_thru.load();
    EXPECT_EQ(thru, round == 0);
    EXPECT_EQ(c.thru_on_play_off.isVisible(), thru);
    EXPECT_EQ(c.thru_off_play_off.isVisible(), !thru);
    EXPECT_FALSE(c.thru_on_play_on.isVisible());
    EXPECT_FALSE(c.thru_off_play_on.isVisible());
  }
}

}  // namespace

namespace {

// A round through the recorder and the player: the file being written stays out of the list until
// its stop; while it plays, each thru state shows its playing picture alone; "play" pressed with
// nothing selected says so and the playback goes on.
TEST_F(reactions, recording_then_playing_it) {
  const juce::File folder = record_files_folder();
  folder.deleteRecursively();
  folder.createDirectory();
  folder.getChildFile("older.wav").replaceWithText("x");
  // As a host's wrapper does: a play head, the rate that the road and the recorder read, then the
  // preparation.
  struct play_head_t : juce::AudioPlayHead {
    juce::Optional<PositionInfo> getPosition() const override { return PositionInfo{}; }
  } head;
  p.setPlayHead(&head);
  p.setPlayConfigDetails(2, 2, 48000.0, 256);
  p.prepareToPlay(48000.0, 256);
  both_on_loopback();
  juce::AudioBuffer<float> buffer(2, 256);
  juce::MidiBuffer midi;
  auto run_blocks = [&](int n) {
    for (int b = 0; b < n; ++b) {
      buffer.clear();
      p.processBlock(buffer, midi);
    }
  };
  auto listed = [&](const juce::String& name) {
    for (int i = 0; i < c.recorded_files.getNumItems(); ++i)
      if (c.recorded_files.getItemText(i) == name) return true;
    return false;
  };

  ed.buttonClicked(&c.rec);
  run_blocks(100);  // 0.53 s: longer than the shortest recording kept
  ASSERT_TRUE(p.m_recorder->is_writing());
  const juce::String written = p.m_recorder->current_file().getFileName();
  ed.update_records({}, true);
  EXPECT_TRUE(listed("older.wav"));
  EXPECT_FALSE(listed(written));
  ed.buttonClicked(&c.rec);  // the stop reports the file
  settle();
  ASSERT_TRUE(listed(written));

  ed.update_records(written, true);
  settle();  // the selection's notification loads the file
  ed.buttonClicked(&c.play);
  run_blocks(2);
  settle();
  ASSERT_TRUE(p.m_player->is_playing());
  EXPECT_TRUE(c.play.getToggleState());
  for (int round = 0; round < 2; ++round) {
    ed.buttonClicked(&c.path_thru);
    const bool thru = p.local_path_thru.load();
    EXPECT_EQ(c.thru_on_play_on.isVisible(), thru);
    EXPECT_EQ(c.thru_off_play_on.isVisible(), !thru);
    EXPECT_FALSE(c.thru_on_play_off.isVisible());
    EXPECT_FALSE(c.thru_off_play_off.isVisible());
  }

  c.recorded_files.setSelectedId(0, juce::dontSendNotification);
  ed.buttonClicked(&c.play);
  EXPECT_TRUE(message_shown("select file to play"));
  run_blocks(2);
  EXPECT_TRUE(p.m_player->is_playing());
  p.m_player->set_play_state(false);
  run_blocks(4);
  settle();
  p.setPlayHead(nullptr);
  folder.deleteRecursively();
}

}  // namespace
