/*
 * Logs a failure before throwing it, because a handler may drop the exception's text.
 */
#include "plug-in/gui_components/kit_failure.h"

#include <stdexcept>

#include "shared/lgr.h"

namespace helper {

void inspector(const std::string& message) {
  lgr_dbg(lgr_area_ui, "helper::inspector - message: %s\n", message.c_str());
  throw std::runtime_error(message);
}

}  // namespace helper
