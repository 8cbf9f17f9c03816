/*
 * Checks how log names are built, how the log target is chosen and which old logs the clean-up
 * deletes. The name tests compare strings only. The clean-up tests use real files in a "Logs"
 * folder under a temporary home; the fixture's make() backdates them, so age is tested without
 * waiting, and each test then looks at what is left on disk.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "plug-in/engine/log_files.h"
#include "tests/temp_home.h"

namespace fs = std::filesystem;

namespace {

TEST(log_files, dated_names) {
  // Month and day are not zero-padded, and instance 0 gets no suffix: 2025, 12, 1 with instance 1
  // gives "2025121-1".
  struct row {
    int y, m, d;
    uint32_t instance;
    char const* name;
  };
  const row rows[] = {
      {2025, 6, 10, 0, "/l/tarnel.-2025610.txt"},
      {2025, 12, 1, 1, "/l/tarnel.-2025121-1.txt"},
      {2026, 1, 1, 2, "/l/tarnel.-202611-2.txt"},
      {2025, 10, 31, 17, "/l/tarnel.-20251031-17.txt"},
  };
  for (row const& r : rows) EXPECT_EQ(log_file_name("/l/", r.y, r.m, r.d, r.instance), r.name);
  EXPECT_EQ(log_file_name("/var/logs", 2025, 6, 10, 0), "/var/logstarnel.-2025610.txt");  // used as given
}

TEST(log_files, target_is_the_configured_file_or_todays_name) {
  config_t c;
  c.lgr_file_folder = "/l/";
  c.lgr_file = "stderr";
  EXPECT_EQ(log_target(c, 3), "stderr");
  c.lgr_file.clear();
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  // std::tm counts years from 1900 and months from 0, hence the two offsets.
  const std::string today = log_file_name("/l/", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, 3);
  const std::string got = log_target(c, 3);
  if (got != today) {  // the date turned over between the two readings
    EXPECT_EQ(got, log_target(c, 3));
  } else {
    EXPECT_EQ(got, today);
  }
}

struct clean_fixture : ::testing::Test {
  temp_home_t home;
  // Members initialise in declaration order, so home must stay above dir, and dir above folder.
  fs::path dir = home.root / "Logs";
  std::string folder = dir.string() + "/";

  void SetUp() override { fs::create_directory(dir); }
  // Creates a file or directory and sets its access and modification times age_seconds into the
  // past. The times go on last, since writing the content would refresh them.
  fs::path make(std::string const& name, int64_t age_seconds, bool directory = false) {
    const fs::path p = dir / name;
    if (directory) {
      fs::create_directory(p);
    } else {
      std::ofstream(p) << "x";
    }
    const timespec when{static_cast<time_t>(std::time(nullptr) - age_seconds), 0};
    const timespec times[2] = {when, when};
    EXPECT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    return p;
  }
};

TEST_F(clean_fixture, removes_only_old_regular_files_named_like_logs) {
  // The limit passed below is 25200 s, which is 7 h, so these ages fall one hour on either side of
  // it.
  const int64_t hours8 = 8 * 3600, hours6 = 6 * 3600;
  // Upper case on disk against a lower-case pattern: matching ignores case.
  const fs::path old_upper = make("TARNEL.-2025609.txt", hours8);
  const fs::path old_lower = make("tarnel.-2025608-1.txt", hours8);
  const fs::path young = make("tarnel.-2025610.txt", hours6);
  const fs::path folder_like_log = make("tarnel.old", hours8, true);
  const fs::path other = make("other.txt", hours8);
  const fs::path partial = make("my-tarnel.txt", hours8);  // the whole name must match
  // The link's name matches and it points to an old regular file, yet it must stay.
  const fs::path link = dir / "tarnel.link";
  fs::create_symlink(old_lower, link);

  clean_files_older_than(folder, "tarnel.*", 25200);

  EXPECT_FALSE(fs::exists(old_upper));
  EXPECT_FALSE(fs::exists(old_lower));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::is_directory(folder_like_log));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(partial));
  // is_symlink looks at the link itself; exists would follow it to the deleted target and return
  // false.
  EXPECT_TRUE(fs::is_symlink(link));
}

// The folder may be one of the user's: only names of the logger's own form go, never a link's target.
TEST_F(clean_fixture, the_clean_up_deletes_only_names_the_logger_writes) {
  const int64_t old = 8 * 3600;
  const fs::path elsewhere = home.root / "kept";
  fs::create_directory(elsewhere);
  const fs::path target = elsewhere / "tarnel.-2025609.txt";
  std::ofstream(target) << "x";
  const timespec when{static_cast<time_t>(std::time(nullptr) - old), 0};
  const timespec times[2] = {when, when};
  ASSERT_EQ(utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
  // The link carries a name of the logger's form, so its name alone does not spare it.
  const fs::path link = dir / "tarnel.-2025607.txt";
  fs::create_symlink(target, link);
  // Every row is made 8 h old, so the name alone decides. "tarnel.-2025610-.txt" stays because no
  // instance number follows its second dash.
  struct row_t {
    const char* name;
    bool deleted;
  } rows[] = {{"tarnel.-2025610.txt", true},   {"tarnel.-2025610-3.txt", true}, {"TARNEL.-20251031-17.txt", true},
              {"Tarnel Notes.txt", false},     {"tarnel-feeder", false},        {"tarnelfoo.txt", false},
              {"tarnel.-2025610.txt.bak", false}, {"tarnel.-x.txt", false},     {"tarnel.-2025610-.txt", false}};
  for (const auto& r : rows) make(r.name, old);
  config_t c;
  c.lgr_file_folder = folder;
  clean_old_log_files(c);
  for (const auto& r : rows) EXPECT_EQ(fs::exists(dir / r.name), !r.deleted) << r.name;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(target));
}

TEST_F(clean_fixture, only_instances_that_write_dated_logs_clean) {
  const fs::path old = make("tarnel.-2025609.txt", 8 * 3600);
  config_t c;
  c.lgr_file_folder = folder;
  // With a configured log file no dated logs are written, and the clean-up leaves the folder
  // alone.
  c.lgr_file = "stderr";
  clean_old_log_files(c);
  EXPECT_TRUE(fs::exists(old));

  // A folder without its final "/" lists the folder but tests paths that do not exist.
  c.lgr_file.clear();
  c.lgr_file_folder = dir.string();
  ::testing::internal::CaptureStderr();
  clean_old_log_files(c);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::exists(old));

  // The same file goes once the folder ends in "/", which shows that neither its age nor its name
  // kept it above.
  c.lgr_file_folder = folder;
  clean_old_log_files(c);
  EXPECT_FALSE(fs::exists(old));
}

TEST_F(clean_fixture, a_missing_folder_is_reported_on_standard_error) {
  const std::string missing = (home.root / "nowhere").string() + "/";
  ::testing::internal::CaptureStderr();
  clean_files_older_than(missing, "tarnel.*", 25200);
  // errno 2 is ENOENT. The whole output is compared, so any further message would fail too.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error: in: clean_files_older_than cannot open dir: " + missing + " errno: 2\n");
}

}  // namespace
