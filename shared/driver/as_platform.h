#pragma once
// The platform interface of the driver framework: the audio-server plug-in API, CoreFoundation,
// task queues, the host clock and the vector routines. The build chooses the directory that
// provides them.

#include "as_api/as_types.h"
#include "as_api/accelerate.h"
#include "as_api/cf.h"
#include "as_api/dispatch.h"
#include "as_api/mach_time.h"
