// The engine's notifications in the editor: the queue, the texts the updates write, the tempo
// limits and the recordings list.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "plug-in/editor/recordings_list.h"
#include "plug-in/editor/tempo_limits.h"
#include "plug-in/media/record_files.h"
#include "tests/log_capture.h"
#include "tests/plug-in/editor/editor_test_env.h"

namespace {

using editor_test::instance_t;
using editor_test::pump;

// Pumps several rounds, not one, so that a batch posted just before has run by the time the checks
// look at its effects.
void drain() {
  for (int i = 0; i < 5; ++i) pump(20);
}

TEST(queue, a_batch_runs_everything_in_arrival_order) {
  instance_t inst;
  drain();
  plugin_editor_t& ed = *inst.editor;
  // Read after the drain, so that batches posted while the editor was being built do not count
  // towards the difference checked at the end.
  const int batches = ed.update_batches();
  std::mutex order_mutex;
  int next = 0;
  std::vector<int> ran;
  std::vector<std::thread> threads;  // as the audio, device and player threads
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int n = 0; n < 10; ++n) {
        // One lock covers both taking the number and posting. If it covered only the number, a
        // thread could take 4, lose the processor, and see 5 queued first, and the order check
        // would fail at random.
        std::lock_guard lock(order_mutex);
        const int seq = next++;
        ed.exec_on_main_thread([&ran, seq] { ran.push_back(seq); });
      }
    });
  }
  for (auto& t : threads) t.join();
  // The main thread has not pumped since the posts, so a function found here would have run on the
  // thread that posted it. That also keeps the vector free of locks: the main thread alone touches
  // it.
  EXPECT_TRUE(ran.empty());
  drain();
  ASSERT_EQ(ran.size(), 30u);
  for (int n = 0; n < 30; ++n) EXPECT_EQ(ran[static_cast<size_t>(n)], n);
  // All 30 functions were waiting when the main thread got its turn, so they make one batch and
  // not 30.
  EXPECT_EQ(ed.update_batches(), batches + 1);
}

TEST(queue, a_throwing_function_ends_its_batch_only) {
  instance_t inst;
  drain();
  plugin_editor_t& ed = *inst.editor;
  log_capture_t log;
  std::vector<int> ran;
  ed.exec_on_main_thread([&] { ran.push_back(1); });
  // The exception sits between two good functions: 1 has already run, and 3 is dropped with the
  // rest of its batch.
  ed.exec_on_main_thread([] { throw std::runtime_error("no such device"); });
  ed.exec_on_main_thread([&] { ran.push_back(3); });
  drain();
  EXPECT_EQ(ran, std::vector<int>{1});
  EXPECT_NE(log.text().find("plugin_editor_t::handleAsyncUpdate - Exception of type"), std::string::npos);
  EXPECT_NE(log.text().find("says no such device"), std::string::npos);
  // The queue takes work again after the failure, and 3 does not come back with the next batch.
  ed.exec_on_main_thread([&] { ran.push_back(4); });
  drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 4}));
}

TEST(queue, a_batch_pending_at_destruction_is_dropped) {
  // Held by a shared pointer and captured by value, so the flag outlives the editor and can be
  // read whatever became of the posted function.
  auto ran = std::make_shared<bool>(false);
  {
    instance_t inst;
    inst.editor->exec_on_main_thread([ran] { *ran = true; });
  }
  drain();
  EXPECT_FALSE(*ran);
}

TEST(texts, formats) {
  // The singular goes with a last digit of 1, as in 21 and 101. The number 11 is an exception but
  // 111 is not, and -1 takes the plural.
  const std::pair<int, const char*> counts[] = {{1, "1 smpl"},    {21, "21 smpl"}, {101, "101 smpl"}, {111, "111 smpl"},
                                                {11, "11 smpls"}, {0, "0 smpls"},  {-1, "-1 smpls"},  {256, "256 smpls"}};
  for (auto [n, text] : counts) EXPECT_EQ(int_to_samples_string(n), text) << n;

  instance_t inst;
  drain();
  // Nothing measured yet: the hint, whatever the devices.
  EXPECT_EQ(inst.editor->components.measured_ping_label.getText(), "Assign input and output to measure roundtrip latency");
  const std::pair<int, const char*> measured[] = {{1, "Ping result\n1 smpl"},
                                                  {0, "Assign input and output to measure roundtrip latency"},
                                                  {-3, "Error. Don't send a signal to an external input"}};
  for (auto [v, text] : measured) {
    inst.editor->update_measurement_latency(v);
    drain();
    EXPECT_EQ(inst.editor->components.measured_ping_label.getText(), text);
  }
  // Only a zero result brings the hint back: a device refresh leaves a result in place.
  inst.editor->update_measurement_latency(7);
  // Posted after the result and drained together with it, so the refresh runs second and would
  // overwrite the label if it touched it.
  inst.editor->update_device_gui();
  drain();
  EXPECT_EQ(inst.editor->components.measured_ping_label.getText(), "Ping result\n7 smpl");
#if TARNEL_MIDI_VARIANT
  EXPECT_EQ(inst.editor->components.midi_clock.getText(), "120.0");
#endif
}

TEST(texts, tempo_limits) {
  struct row_t {
    double typed;
    double host0, logic, pro_tools, live;
  };
  // The second argument of limit_tempo picks the range. A typed 0 rises to 5, or to 20 for hosts 1
  // to 7; a typed 1200 falls to 999, 990 or 500. The 10 shows the lower bounds apart: it passes
  // unchanged except where the minimum is 20.
  const row_t rows[] = {{0, 5.0, 5.0, 5.0, 20.0}, {10, 10.0, 10.0, 10.0, 20.0}, {1200, 999.0, 990.0, 500.0, 999.0}};
  for (const auto& r : rows) {
    EXPECT_EQ(limit_tempo(r.typed, 0), r.host0);
    EXPECT_EQ(limit_tempo(r.typed, 12), r.logic);
    EXPECT_EQ(limit_tempo(r.typed, 17), r.pro_tools);
    for (int live = 1; live <= 7; ++live) EXPECT_EQ(limit_tempo(r.typed, live), r.live) << live;
  }
}

// The stream is a temporary, so the file is written and closed when the statement ends.
void touch(const juce::File& f) { std::ofstream(f.getFullPathName().toStdString()) << "x"; }

TEST(records, listed_by_birth_and_never_dropped) {
  const juce::File folder = record_files_folder();
  // Cleared before the editor exists, so that its first listing finds nothing left by an earlier
  // run.
  folder.deleteRecursively();
  instance_t inst;
  drain();
  auto& box = inst.editor->components.recorded_files;
  EXPECT_EQ(box.getNumItems(), 0);
  EXPECT_EQ(box.getTextWhenNoChoicesAvailable(), "no recorded files");

  folder.createDirectory();
  touch(folder.getChildFile("c.wav"));
  // File times come from the kernel's coarse clock, which moves once per tick (up to 10 ms).
  std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // Two names of one file share its birth time to the nanosecond: the equal-time case, made
  // without racing the clock. Both are listed, by name.
  touch(folder.getChildFile("b.wav"));
  std::filesystem::create_hard_link(folder.getChildFile("b.wav").getFullPathName().toStdString(),
                                    folder.getChildFile("a.wav").getFullPathName().toStdString());
  touch(folder.getChildFile("notes.txt"));
  // These two check the set-up: without an equal pair and a strictly older file, the order below
  // would prove nothing.
  ASSERT_EQ(file_birth_ms(folder.getChildFile("a.wav").getFullPathName()), file_birth_ms(folder.getChildFile("b.wav").getFullPathName()));
  ASSERT_LT(file_birth_ms(folder.getChildFile("c.wav").getFullPathName()), file_birth_ms(folder.getChildFile("b.wav").getFullPathName()));
  const auto entries = list_recordings(folder, "");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "c.wav");
  EXPECT_EQ(entries[1].name, "a.wav");
  EXPECT_EQ(entries[2].name, "b.wav");
  // The second argument leaves the file of that name out, here one of three.
  EXPECT_EQ(list_recordings(folder, "b.wav").size(), 2u);

  // An empty name selects the newest recording, a known name selects that file, and an unknown one
  // selects nothing, which the combo box shows as id 0.
  inst.editor->update_records("", true);
  ASSERT_EQ(box.getNumItems(), 3);
  EXPECT_EQ(box.getItemText(0), "c.wav");
  EXPECT_EQ(box.getItemText(1), "a.wav");
  EXPECT_EQ(box.getText(), "b.wav");  // the newest, last of the equal pair
  inst.editor->update_records("a.wav", true);
  EXPECT_EQ(box.getText(), "a.wav");
  inst.editor->update_records("gone.wav", true);
  EXPECT_EQ(box.getSelectedId(), 0);
  folder.deleteRecursively();
}

}  // namespace
