/*
 * Turns a caught exception into one notice-level log line and the OSStatus to answer; logging has
 * its own try block because anything it threw would otherwise end the process at `noexcept`.
 */
#include "shared/driver/vl_exception.h"

#include "shared/syslog_notice.h"

OSStatus vl_exception::handle_exception(const std::exception& e, const char* origin) noexcept {
  try {
    shared::syslog_notice("%s %s - %s", prefix, origin, e.what());
  } catch (...) {
  }
  if (auto* v = dynamic_cast<const vl_exception*>(&e)) return v->code();
  return kAudioHardwareIllegalOperationError;
}

OSStatus vl_exception::handle_unknown(const char* origin) noexcept {
  try {
    shared::syslog_notice("%s %s - %s", prefix, origin, "unknown exception");
  } catch (...) {
  }
  return kAudioHardwareIllegalOperationError;
}
