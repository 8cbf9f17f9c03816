/*
 * Calls CoUninitialize only if CoInitialize succeeded; S_FALSE counts too and needs its own
 * matching call.
 */
#include "shared/co_initialize_guard.win32.h"

#include <objbase.h>

namespace shared {
co_initialize_guard_t::co_initialize_guard_t() : m_initialized(::CoInitialize(nullptr) >= 0) {}
co_initialize_guard_t::~co_initialize_guard_t() {
  if (m_initialized) ::CoUninitialize();
}
}  // namespace shared
