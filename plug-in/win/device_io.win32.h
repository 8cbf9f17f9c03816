#pragma once
// device_io_it: how the Tarnel IO client reaches the kernel driver: the first present interface of
// a device interface class, opened for reading and writing, and synchronous device I/O control
// requests on it (no OVERLAPPED: each request returns when the driver has completed it). The
// driver's events are the client's own; their handle values travel in requests.
//
// Threads: `open` on the constructing thread, before any request; requests from the client's two
// transfer threads at the same time. The object closes the device when it is destroyed.
#include <cstdint>
#include <memory>

struct _GUID;  // the system's GUID; this header leaves <windows.h> to its includers

class device_io_it {
 public:
  virtual ~device_io_it() = default;
  // Opens the first present interface of `interface_class`; false when there is none or it does
  // not open. Called at most once.
  virtual bool open(const _GUID& interface_class) = 0;
  // One request on the opened device: true when the driver completed it. `in` / `out` may be null
  // with a size of 0. [transfer thread] allocates nothing; waits only for the driver.
  virtual bool ioctl(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size) = 0;
};

// The production form: SetupDi for the interface path, CreateFileW, DeviceIoControl.
std::unique_ptr<device_io_it> device_io_create();
