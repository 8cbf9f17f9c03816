#include "plug-in/engine/startup_services.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "plug-in/engine/log_files.h"
#include "shared/lgr.h"

juce::File settings_folder() {
  return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("com.veltrona.tarnel");
}

juce::File log_folder() { return settings_folder().getChildFile("Logs"); }

config_t::reporter_t default_config_reporter() {
  // config_t::read_from_file has already written the refusal to standard error: the box is all
  // that is left to show.
  return [](std::string const& title, std::string const& message) {
    // A host must never die of a configuration file: no modal loop inside the constructor, and no
    // window where none can be shown. The box is shown later, on the message thread, without
    // waiting, and only when JUCE has a display there: a DISPLAY that names no X server (as
    // tarnel-host's own "headless") leaves JUCE without one, and its message box then crashes.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr) return;
    juce::MessageManager::callAsync([title, message] {
      if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr) return;
      juce::NativeMessageBox::showMessageBoxAsync(juce::MessageBoxIconType::NoIcon, title, message);
    });
  };
}

config_t::reporter_t& config_reporter() {
  static config_t::reporter_t reporter = default_config_reporter();
  return reporter;
}

std::mutex& startup_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string run_startup_services(uint32_t instance) {
  // A folder that cannot be created is not reported: reading and logging then fail quietly.
  settings_folder().createDirectory();
  log_folder().createDirectory();
  g_config = config_t::read_from_file(settings_folder().getChildFile("config.json").getFullPathName().toStdString(),
                                      log_folder().getFullPathName().toStdString(), config_reporter());
  std::string target = log_target(g_config, instance);
  clean_old_log_files(g_config);
  return target;
}

void init_logger(std::string const& target) {
  lgr_init_t init;
  init.out1 = target;
  init.lod = g_config.lgr_lod;
  init.area = g_config.lgr_area;
  init.announce = true;
  lgr_init(init);
}
