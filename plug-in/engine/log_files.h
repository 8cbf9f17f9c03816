#pragma once
// Log files of the plug-in: the name of an instance's dated log file, the choice of the log target
// and the removal of stale log files. Runs on the constructing thread; nothing here logs through
// lgr (the logger is set up after these steps), failures go to standard error.

#include <cstdint>
#include <string>

#include "plug-in/engine/config.h"

// `folder` + "tarnel.-" + year, month and day as unpadded decimals + ("-" + instance when it is
// not 0) + ".txt": tarnel.-2025610.txt, tarnel.-2025121-1.txt. `folder` is used as given.
std::string log_file_name(std::string const& folder, int year, int month, int day, uint32_t instance);

// The names log_file_name writes, and nothing else: the folder of the logs may be one of the
// user's, where a looser match would delete the user's files.
inline constexpr const char* log_file_pattern = R"(tarnel\.-[0-9]{6,8}(-[0-9]+)?\.txt)";

// The log target of an instance: the configured lgr_file, else the dated name in lgr_file_folder
// for today's local date.
std::string log_target(config_t const& config, uint32_t instance);

// Deletes the regular files of `folder` (never a symbolic link, nor what it names) whose whole name matches `pattern` (ECMAScript, ignoring
// case) and whose modification time is more than `age_seconds` in the past. The path of an entry is
// `folder` followed directly by its name. Errors go to standard error; nothing is thrown.
void clean_files_older_than(std::string const& folder, std::string const& pattern, int64_t age_seconds);

// The dated logs (log_file_pattern, older than 7 hours) are cleaned only by instances that write
// them: no lgr_file, a folder given.
void clean_old_log_files(config_t const& config);
