// The devices file: what it accepts, what it refuses, and where it is looked for.
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "shared/ipc/ch_flags.h"
#include "stand-in/standin_device_desc.h"
#include "stand-in/standin_settings.h"

namespace {

TEST(standin_desc, full_entry_and_defaults) {
  std::vector<standin_device_desc_t> out;
  // The rates are given unsorted and with 96000 twice, and the buffer sizes in descending order,
  // to show that the parser puts both lists in order.
  ASSERT_TRUE(standin_devices_parse(R"({"devices":[
    {"name":"Box","inputs":4,"outputs":6,"sample_rate":96000,"sample_rates":[96000,44100,96000],
     "buffer_size":128,"buffer_sizes":[512,128],"input_latency":10,"output_latency":20,
     "mode":"pattern","delay":300},
    {"name":"Plain"}]})",
                                    out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "Box");
  EXPECT_EQ(out[0].inputs, 4);
  EXPECT_EQ(out[0].outputs, 6);
  EXPECT_EQ(out[0].sample_rate, 96000.0);
  EXPECT_EQ(out[0].sample_rates, (std::vector<double>{44100.0, 96000.0}));  // sorted, no repeats
  EXPECT_EQ(out[0].buffer_sizes, (std::vector<int>{128, 512}));
  EXPECT_EQ(out[0].input_latency, 10);
  EXPECT_EQ(out[0].output_latency, 20);
  EXPECT_EQ(out[0].mode, standin_mode_e::pattern);
  EXPECT_EQ(out[0].delay, 300);
  // Everything but the name has a default.
  EXPECT_EQ(out[1].inputs, 2);
  EXPECT_EQ(out[1].sample_rate, 48000.0);
  // A missing list becomes the current value alone. This keeps the rule that the current rate and
  // buffer size are members of their lists.
  EXPECT_EQ(out[1].sample_rates, (std::vector<double>{48000.0}));
  EXPECT_EQ(out[1].buffer_size, 256);
  EXPECT_EQ(out[1].buffer_sizes, (std::vector<int>{256}));
  EXPECT_EQ(out[1].mode, standin_mode_e::loopback);
  EXPECT_EQ(out[1].delay, 256);
}

TEST(standin_desc, bad_entries_are_skipped_one_by_one) {
  // The rows cover missing or empty names, wrong types, values out of range, and a current value
  // absent from its list, such as 48000 with [44100] or 256 with [128]. One wrong element, the
  // string "512", costs the whole entry and not just that element.
  const char* bad[] = {
      R"({})",
      R"({"name":""})",
      R"({"name":5})",
      R"({"name":"x","inputs":65})",
      R"({"name":"x","outputs":-1})",
      R"({"name":"x","inputs":2.5})",
      R"({"name":"x","sample_rate":"48000"})",
      R"({"name":"x","sample_rate":1e12})",
      R"({"name":"x","sample_rate":48000,"sample_rates":[44100]})",
      R"({"name":"x","sample_rates":[]})",
      R"({"name":"x","buffer_size":8})",
      R"({"name":"x","buffer_size":256,"buffer_sizes":[128]})",
      R"({"name":"x","buffer_sizes":[256,"512"]})",
      R"({"name":"x","mode":"echo"})",
      R"({"name":"x","delay":-5})",
      R"({"name":"x","delay":262145})",
      R"({"name":"x","input_latency":2000000})",
      R"("x")",
  };
  for (const char* entry : bad) {
    std::vector<standin_device_desc_t> out;
    // The bad entry follows a good one in the same array. The parse must still succeed and keep
    // exactly the good one, so a bad entry neither fails the file nor disturbs its neighbour.
    const std::string text = std::string(R"({"devices":[{"name":"good"},)") + entry + "]}";
    ASSERT_TRUE(standin_devices_parse(text, out)) << entry;
    ASSERT_EQ(out.size(), 1u) << entry;
    EXPECT_EQ(out[0].name, "good");
  }
}

TEST(standin_desc, not_a_devices_object_gives_nothing) {
  for (const char* text : {"", "[]", "{\"devices\":{}}", "{\"devices\":[", "{\"other\":[]}", "null"}) {
    // The list starts with one element, so the check below proves that a refused text clears what
    // the caller passed in.
    std::vector<standin_device_desc_t> out{standin_device_desc_t{}};
    EXPECT_FALSE(standin_devices_parse(text, out)) << text;
    EXPECT_TRUE(out.empty());
  }
}

TEST(standin_desc, deep_nesting_and_a_nul_byte_give_nothing) {
  // A parser that recursed once per bracket without a limit could run out of stack on 100000
  // levels. The text has to be refused by its depth.
  const std::string deep = "{\"devices\":[" + std::string(100000, '[') + std::string(100000, ']') + "]}";
  // The explicit length keeps what follows the NUL: 26 bytes of valid JSON, the NUL, and two
  // braces make 29. Without it the string would end at the NUL and be an acceptable text.
  const std::string nul = std::string("{\"devices\":[{\"name\":\"a\"}]}\0{{", 29);
  // The outer object, the devices array and the entry are three levels, and the 61 brackets bring
  // it to 64. The unknown key "x" does not spoil the entry.
  const std::string fine = "{\"devices\":[{\"name\":\"a\",\"x\":" + std::string(61, '[') + std::string(61, ']') + "}]}";
  std::vector<standin_device_desc_t> out;
  EXPECT_FALSE(standin_devices_parse(deep, out));
  EXPECT_FALSE(standin_devices_parse(nul, out));
  ASSERT_TRUE(standin_devices_parse(fine, out));  // 64 levels: read
  EXPECT_EQ(out.size(), 1u);
}

TEST(standin_desc, a_repeated_name_keeps_the_first) {
  std::vector<standin_device_desc_t> out;
  // The repeat is dropped without failing the parse, and nothing of it is merged: `inputs` stays
  // 1, not 3.
  ASSERT_TRUE(standin_devices_parse(R"({"devices":[{"name":"a","inputs":1},{"name":"a","inputs":3}]})", out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].inputs, 1);
}

// Only a regular file within the size bound is read; a FIFO or a link to an endless device is
// refused without blocking, and a missing file is told apart.
TEST(standin_desc, only_a_small_regular_file_is_loaded) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  const std::string dir = ::testing::TempDir() + "standin_load_" + std::to_string(::getpid());
  ::mkdir(dir.c_str(), 0700);
  const std::string path = dir + "/devices.json";
  std::vector<standin_device_desc_t> out;
  EXPECT_EQ(standin_devices_load(path, out), standin_load_e::missing);
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the load below reads it.
  std::ofstream(path) << R"({"devices":[{"name":"A"}]})";
  EXPECT_EQ(standin_devices_load(path, out), standin_load_e::ok);
  EXPECT_EQ(out.size(), 1u);
  std::ofstream(path) << std::string(standin_file_size_max + 1, ' ');
  EXPECT_EQ(standin_devices_load(path, out), standin_load_e::invalid);
  // The name must be free first, since mkfifo and symlink fail on an existing path.
  std::remove(path.c_str());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(standin_devices_load(path, out), standin_load_e::invalid);
  std::remove(path.c_str());
  // A character device reports a size of 0, so a size bound checked by stat alone would let it
  // through, and reading it would never end.
  ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
  EXPECT_EQ(standin_devices_load(path, out), standin_load_e::invalid);
  // The successful load above left one entry here, so the refused loads must have emptied the
  // list.
  EXPECT_TRUE(out.empty());
  std::remove(path.c_str());
  ::rmdir(dir.c_str());
}

TEST(standin_desc, defaults_are_the_two_loopbacks) {
  // The change mask test starts from the first of these devices. Its edits to 96000 and 512 count
  // as changes only because the defaults here are 48000 and 256.
  auto d = standin_devices_default();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].name, "Loopback 2x2");
  EXPECT_EQ(d[0].sample_rate, 48000.0);
  EXPECT_EQ(d[0].buffer_size, 256);
  EXPECT_EQ(d[1].name, "Loopback 8x8");
  EXPECT_EQ(d[1].inputs, 8);
  EXPECT_EQ(d[1].sample_rate, 44100.0);
}

TEST(standin_desc, change_mask_names_what_changed) {
  // The unedited side of every comparison. Its rate and size lists must not be empty, because two
  // of the edits call pop_back on them.
  standin_device_desc_t a = standin_devices_default()[0];
  struct case_t {
    // The edits capture nothing, so the lambdas convert to plain function pointers. The rows also
    // show that the bits are independent: a new rate without a new rate list sets only the rate's
    // bit, two edits give both bits, and delay, latency and mode set none.
    void (*edit)(standin_device_desc_t&);
    uint32_t mask;
  } cases[] = {
      {[](standin_device_desc_t&) {}, 0},
      {[](standin_device_desc_t& d) { d.sample_rate = 96000; }, ch_sample_rate},
      {[](standin_device_desc_t& d) { d.sample_rates.pop_back(); }, ch_sample_rates},
      {[](standin_device_desc_t& d) { d.buffer_size = 512; }, ch_buffer_size},
      {[](standin_device_desc_t& d) { d.buffer_sizes.pop_back(); }, ch_buffer_sizes},
      {[](standin_device_desc_t& d) { d.inputs = 1; }, ch_num_input_channels},
      {[](standin_device_desc_t& d) { d.outputs = 4; }, ch_num_output_channels},
      {[](standin_device_desc_t& d) { d.sample_rate = 44100; d.outputs = 1; }, ch_sample_rate | ch_num_output_channels},
      {[](standin_device_desc_t& d) { d.delay = 999; d.input_latency = 3; d.mode = standin_mode_e::silence; }, 0},
  };
  for (const auto& c : cases) {
    // A new copy for each row keeps the edits from adding up.
    standin_device_desc_t b = a;
    c.edit(b);
    EXPECT_EQ(standin_desc_change_mask(a, b), c.mask);
  }
}

// HOME and the user-dirs file decide the folder, as they do for the plug-in's JUCE folder.
TEST(standin_settings, folder_follows_home_and_user_dirs) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/standin_settings_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string home = tmpl;
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", "/nonexistent/elsewhere", 1);
  // XDG_CONFIG_HOME in the environment points elsewhere, yet the result lies below HOME, so the
  // variable is not followed. The folder need not exist either: nothing has been created under
  // `home` so far.
  EXPECT_EQ(standin_settings_folder(), home + "/.config/com.veltrona.tarnel");
  EXPECT_EQ(standin_devices_file_path(), home + "/.config/com.veltrona.tarnel/feeder_devices.json");

  ::mkdir((home + "/.config").c_str(), 0700);
  ::mkdir((home + "/conf").c_str(), 0700);
  // The target folder is made before this line names it. The comment line has to be skipped, the
  // quotes removed and $HOME replaced to arrive at `home`/conf.
  std::ofstream(home + "/.config/user-dirs.dirs") << "# comment\nXDG_CONFIG_HOME=\"$HOME/conf\"\n";
  EXPECT_EQ(standin_settings_folder(), home + "/conf/com.veltrona.tarnel");
  // A line naming a folder that does not exist is not used.
  std::ofstream(home + "/.config/user-dirs.dirs") << "XDG_CONFIG_HOME=\"$HOME/missing\"\n";
  // The file changed between two calls in one process and the answer changed with it, so the
  // result is not kept from an earlier call.
  EXPECT_EQ(standin_settings_folder(), home + "/.config/com.veltrona.tarnel");
  std::system(("rm -rf " + home).c_str());
}

// A HOME whose own text holds "$HOME" expands once per occurrence in the line, and at once.
TEST(standin_settings, home_holding_dollar_home_expands_once) {
  char tmpl[] = "/tmp/standin_settings_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string base = tmpl;
  struct row_t {
    const char* home_tail;  // below `base`
    const char* line;
    const char* folder;     // the folder the line names, below HOME; created
  } rows[] = {
      {"/a$HOME", "XDG_CONFIG_HOME=\"$HOME/cfg\"\n", "/cfg"},
      {"/b$HOME$HOME", "XDG_CONFIG_HOME=\"$HOME/x$HOME\"\n", "/x"},
  };
  // With the second row HOME is `base`/b$HOME$HOME and the line's value is $HOME/x$HOME, so the
  // folder is HOME, then /x, then HOME again. Text that was put in must not be searched again: it
  // holds $HOME itself, and replacing there would never finish.
  for (const auto& r : rows) {
    const std::string home = base + r.home_tail;
    std::string folder = home + r.folder;
    // The second $HOME in the line appends the full path of HOME after x. That path starts with a
    // slash, so it becomes a chain of folders below x.
    if (std::string(r.line).find("x$HOME") != std::string::npos) folder += home;
    // The single quotes stop the shell from expanding the literal $HOME in these names. The named
    // folder has to exist, or the line would not be used.
    std::system(("mkdir -p '" + home + "/.config' '" + folder + "'").c_str());
    std::ofstream(home + "/.config/user-dirs.dirs") << r.line;
    ::setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(standin_settings_folder(), folder + "/com.veltrona.tarnel") << r.home_tail;
  }
  // Removing `base` takes both rows' homes with it.
  std::system(("rm -rf '" + base + "'").c_str());
}

}  // namespace
