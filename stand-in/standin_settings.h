#pragma once
// Where the stand-in device layer finds its devices file: the settings folder that the plug-in
// uses (JUCE's user application-data folder on Linux plus "com.veltrona.tarnel"), so that the
// feeder and the plug-in agree without sharing code.
//
// JUCE resolves that folder as "$HOME/.config" (the password database when HOME is unset),
// replaced by an XDG_CONFIG_HOME line of "$HOME/.config/user-dirs.dirs" that names an existing
// folder; the environment variable XDG_CONFIG_HOME itself is not consulted. The same rule here.

#include <string>

std::string standin_settings_folder();                    // no trailing slash
std::string standin_devices_file_path();                  // folder + "/feeder_devices.json"
inline constexpr const char* standin_devices_file_name = "feeder_devices.json";
