#pragma once
// The namespace of the feeder client. The POSIX plug-in calls the client directly: its names are
// the global device access API. On Windows the client is the ASIO back-end under the composite
// device manager, which owns the global names: the client, and its twin of the API's types and
// functions, live in the namespace asio. The client's files open and close their namespace with
// ADC_NAMESPACE_BEGIN / ADC_NAMESPACE_END after their includes.

#include "plug-in/devices/audio_devices.h"

#if defined(_WIN32)
#define ADC_NAMESPACE_BEGIN namespace asio {
#define ADC_NAMESPACE_END }
namespace asio {
#include "plug-in/devices/audio_devices.api.h"
}  // namespace asio
#else
#define ADC_NAMESPACE_BEGIN
#define ADC_NAMESPACE_END
#endif
