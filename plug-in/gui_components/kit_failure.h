#pragma once
// The widget kit's error routine. [message thread]

#include <string>

namespace helper {

// Writes "helper::inspector - message: <message>" at debug level in the ui area, then throws
// std::runtime_error carrying `message`.
[[noreturn]] void inspector(const std::string& message);

}  // namespace helper
