#pragma once
// The start-up services of a plug-in instance: support folders, the configuration, the log file
// with the removal of stale logs, and the process-wide logger. [constructing thread]

#include <juce_core/juce_core.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "plug-in/engine/config.h"

// The settings folder (user application data + "com.veltrona.tarnel") and its "Logs" sub-folder.
juce::File settings_folder();
juce::File log_folder();

// Reports a configuration read failure. The default writes title and message to standard error and,
// where a display exists, shows them in a native message box that opens later on the message
// thread (never a modal loop inside the constructor). Tests install a recorder.
config_t::reporter_t default_config_reporter();
config_t::reporter_t& config_reporter();

// Held for the whole start-up of an instance, so that two instances constructed at once do not
// interleave their writes to g_config and the logger.
std::mutex& startup_mutex();

// Creates the folders, reads "config.json" into g_config, removes stale dated logs and returns the
// instance's log target. Failures are reported where they happen; nothing is thrown.
std::string run_startup_services(uint32_t instance);

// Points the process-wide logger at `target` with g_config's filter; writes "Logger created".
void init_logger(std::string const& target);
