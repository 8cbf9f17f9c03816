/*
 * Builds the dated log name of a plug-in instance, chooses between it and a configured file, and
 * starts the removal of old dated logs.
 */
#include "plug-in/engine/log_files.h"

#include <ctime>

#include "shared/local_time.h"

std::string log_file_name(std::string const& folder, int year, int month, int day, uint32_t instance) {
  std::string name = folder + "tarnel.-" + std::to_string(year) + std::to_string(month) + std::to_string(day);
  if (instance != 0) name += "-" + std::to_string(instance);
  return name + ".txt";
}

std::string log_target(config_t const& config, uint32_t instance) {
  if (!config.lgr_file.empty()) return config.lgr_file;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  shared::local_time(now, &local);
  // std::tm counts years from 1900 and months from 0: 125, 5 and 10 become 2025, 6 and 10.
  return log_file_name(config.lgr_file_folder, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, instance);
}

void clean_old_log_files(config_t const& config) {
  if (config.lgr_file.empty() && !config.lgr_file_folder.empty()) {
    clean_files_older_than(config.lgr_file_folder, log_file_pattern, 25200);
  }
}
