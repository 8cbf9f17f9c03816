#pragma once
// Task queues of our own behind the dispatch names: a serial queue is one named thread; a global
// queue is a pool of two threads per quality-of-service class. Tasks are std::function (no
// blocks). dispatch_release runs what was submitted, cancels what is delayed and ends the threads.

#include <cstdint>
#include <functional>

using dispatch_queue_t = struct dispatch_queue_s*;
using dispatch_queue_attr_t = const struct dispatch_queue_attr_s*;
using dispatch_time_t = uint64_t;
using dispatch_block_t = std::function<void()>;
using qos_class_t = unsigned int;

enum : qos_class_t { QOS_CLASS_USER_INTERACTIVE = 0x21, QOS_CLASS_DEFAULT = 0x15 };
constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~0ull;
#define DISPATCH_QUEUE_SERIAL nullptr

dispatch_queue_attr_t dispatch_queue_attr_make_with_qos_class(dispatch_queue_attr_t attr, qos_class_t qos,
                                                              int relative_priority);
dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr);
// Not to be released.
dispatch_queue_t dispatch_get_global_queue(long identifier, unsigned long flags);
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block);
// `when` (DISPATCH_TIME_NOW: the host clock now) plus delta nanoseconds.
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);
void dispatch_release(dispatch_queue_t queue);
