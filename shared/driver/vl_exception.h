#pragma once
// The framework's exception: a runtime error carrying the OSStatus that an entry point answers,
// and the handler that turns any exception into that answer plus one system-log line.

#include <stdexcept>
#include <string>

#include "shared/driver/as_platform.h"

class vl_exception : public virtual std::runtime_error {
 public:
  vl_exception(OSStatus code, const std::string& text) : std::runtime_error(text), m_code(code) {}
  OSStatus code() const noexcept { return m_code; }

  static constexpr const char* prefix = "vl_tarnel_io";

  // Logs "<prefix> <origin> - <text>" at notice level; returns the code of a vl_exception and
  // kAudioHardwareIllegalOperationError for any other exception. Never throws.
  static OSStatus handle_exception(const std::exception& e, const char* origin) noexcept;
  // The same for a thrown object that is not a std::exception.
  static OSStatus handle_unknown(const char* origin) noexcept;

 private:
  OSStatus m_code;
};

[[noreturn]] inline void vl_throw(OSStatus code, const std::string& text) { throw vl_exception(code, text); }
