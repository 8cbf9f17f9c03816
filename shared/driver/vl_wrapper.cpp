/*
 * Connects the audio server's C function table to the C++ driver object. The host loads the module
 * through entry_point, which checks the requested type and hands out the address of a pointer to
 * the table. Calls through the table land in the static functions here, which fetch the driver
 * singleton and pass their arguments on unchanged. Without a singleton they answer with an error
 * status or zero and leave the output parameters unwritten. No state is kept here beyond the table
 * and the pointer to it.
 */
#include "shared/driver/vl_wrapper.h"

#include "shared/driver/vl_driver.h"
#include "shared/driver/vl_exception.h"

namespace {
// Asked anew on each use, so the wrappers hold no driver pointer of their own. Null means there is
// no driver to forward to.
vl_driver_t* drv() { return vl_driver_t::get_instance(); }
// The answer of the functions that return a status. Those that return a count or a yes/no use 0
// instead.
constexpr OSStatus no_driver = kAudioHardwareBadObjectError;
}  // namespace

HRESULT vl_wrapper_t::query_interface(void* d, REFIID u, LPVOID* o) {
  return drv() ? drv()->query_interface(d, u, o) : no_driver;
}
// The return value is a reference count, not a status, so an error code would be read as a large
// count.
ULONG vl_wrapper_t::add_ref(void* d) { return drv() ? drv()->add_ref(d) : 0; }
ULONG vl_wrapper_t::release(void* d) { return drv() ? drv()->release(d) : 0; }
OSStatus vl_wrapper_t::initialize(AudioServerPlugInDriverRef d, AudioServerPlugInHostRef h) {
  return drv() ? drv()->initialize(d, h) : no_driver;
}
OSStatus vl_wrapper_t::create_device(AudioServerPlugInDriverRef d, CFDictionaryRef desc,
                                     const AudioServerPlugInClientInfo* i, AudioObjectID* o) {
  return drv() ? drv()->create_device(d, desc, i, o) : no_driver;
}
OSStatus vl_wrapper_t::destroy_device(AudioServerPlugInDriverRef d, AudioObjectID dev) {
  return drv() ? drv()->destroy_device(d, dev) : no_driver;
}
OSStatus vl_wrapper_t::add_device_client(AudioServerPlugInDriverRef d, AudioObjectID dev,
                                         const AudioServerPlugInClientInfo* i) {
  return drv() ? drv()->add_device_client(d, dev, i) : no_driver;
}
// Needs the same client info as the matching add_device_client, since the driver gets nothing else
// to tell clients apart.
OSStatus vl_wrapper_t::remove_device_client(AudioServerPlugInDriverRef d, AudioObjectID dev,
                                            const AudioServerPlugInClientInfo* i) {
  return drv() ? drv()->remove_device_client(d, dev, i) : no_driver;
}
OSStatus vl_wrapper_t::device_configuration_change(AudioServerPlugInDriverRef d, AudioObjectID dev, UInt64 a,
                                                   void* i) {
  return drv() ? drv()->device_configuration_change(d, dev, a, i) : no_driver;
}
OSStatus vl_wrapper_t::device_configuration_change_abort(AudioServerPlugInDriverRef d, AudioObjectID dev, UInt64 a,
                                                         void* i) {
  return drv() ? drv()->device_configuration_change_abort(d, dev, a, i) : no_driver;
}
// A Boolean cannot carry a status, and a non-zero error code would read as yes. Without a driver
// no property exists.
Boolean vl_wrapper_t::has_property(AudioServerPlugInDriverRef d, AudioObjectID id, pid_t p,
                                   const AudioObjectPropertyAddress* a) {
  return drv() ? drv()->has_property(d, id, p, a) : 0;
}
OSStatus vl_wrapper_t::is_property_settable(AudioServerPlugInDriverRef d, AudioObjectID id, pid_t p,
                                            const AudioObjectPropertyAddress* a, Boolean* o) {
  return drv() ? drv()->is_property_settable(d, id, p, a, o) : no_driver;
}
OSStatus vl_wrapper_t::get_property_data_size(AudioServerPlugInDriverRef d, AudioObjectID id, pid_t p,
                                              const AudioObjectPropertyAddress* a, UInt32 qs, const void* q,
                                              UInt32* o) {
  return drv() ? drv()->get_property_data_size(d, id, p, a, qs, q, o) : no_driver;
}
// `ds` is the capacity of `data` and `os` receives the bytes written. They can differ, as a list
// may be cut to the entries that fit.
OSStatus vl_wrapper_t::get_property_data(AudioServerPlugInDriverRef d, AudioObjectID id, pid_t p,
                                         const AudioObjectPropertyAddress* a, UInt32 qs, const void* q, UInt32 ds,
                                         UInt32* os, void* data) {
  return drv() ? drv()->get_property_data(d, id, p, a, qs, q, ds, os, data) : no_driver;
}
// The host's signature has no room for a list of changed properties, unlike set_property_data of
// the single objects, so that list has to be handled on the driver's side of this call.
OSStatus vl_wrapper_t::set_property_data(AudioServerPlugInDriverRef d, AudioObjectID id, pid_t p,
                                         const AudioObjectPropertyAddress* a, UInt32 qs, const void* q, UInt32 ds,
                                         const void* data) {
  return drv() ? drv()->set_property_data(d, id, p, a, qs, q, ds, data) : no_driver;
}
OSStatus vl_wrapper_t::start_io(AudioServerPlugInDriverRef d, AudioObjectID dev, UInt32 c) {
  return drv() ? drv()->start_io(d, dev, c) : no_driver;
}
OSStatus vl_wrapper_t::stop_io(AudioServerPlugInDriverRef d, AudioObjectID dev, UInt32 c) {
  return drv() ? drv()->stop_io(d, dev, c) : no_driver;
}
// The three outputs belong together: a sample time, the host time at which it occurred, and a seed
// identifying the timeline.
OSStatus vl_wrapper_t::get_zero_time_stamp(AudioServerPlugInDriverRef d, AudioObjectID dev, UInt32 c, Float64* st,
                                           UInt64* ht, UInt64* s) {
  return drv() ? drv()->get_zero_time_stamp(d, dev, c, st, ht, s) : no_driver;
}
OSStatus vl_wrapper_t::will_do_io_operation(AudioServerPlugInDriverRef d, AudioObjectID dev, UInt32 c, UInt32 op,
                                            Boolean* w, Boolean* ip) {
  return drv() ? drv()->will_do_io_operation(d, dev, c, op, w, ip) : no_driver;
}
// The host brackets an operation with begin and end, and do_io_operation comes between them.
OSStatus vl_wrapper_t::begin_io_operation(AudioServerPlugInDriverRef d, AudioObjectID dev, UInt32 c, UInt32 op,
                                          UInt32 n, const AudioServerPlugInIOCycleInfo* i) {
  return drv() ? drv()->begin_io_operation(d, dev, c, op, n, i) : no_driver;
}
// Called on the host's real-time IO thread in each cycle, so nothing that blocks or allocates
// belongs here. `m` is the main buffer and `sec` the secondary one.
OSStatus vl_wrapper_t::do_io_operation(AudioServerPlugInDriverRef d, AudioObjectID dev, AudioObjectID s, UInt32 c,
                                       UInt32 op, UInt32 n, const AudioServerPlugInIOCycleInfo* i, void* m,
                                       void* sec) {
  return drv() ? drv()->do_io_operation(d, dev, s, c, op, n, i, m, sec) : no_driver;
}
OSStatus vl_wrapper_t::end_io_operation(AudioServerPlugInDriverRef d, AudioObjectID dev, UInt32 c, UInt32 op,
                                        UInt32 n, const AudioServerPlugInIOCycleInfo* i) {
  return drv() ? drv()->end_io_operation(d, dev, c, op, n, i) : no_driver;
}

// Filled by position, so the order must follow the SDK's structure: a reserved null, the three COM
// functions, then the driver operations. The compiler would not notice start_io and stop_io being
// swapped, as their signatures are the same.
AudioServerPlugInDriverInterface gAudioServerPlugInDriverInterface = {
    nullptr,
    vl_wrapper_t::query_interface,
    vl_wrapper_t::add_ref,
    vl_wrapper_t::release,
    vl_wrapper_t::initialize,
    vl_wrapper_t::create_device,
    vl_wrapper_t::destroy_device,
    vl_wrapper_t::add_device_client,
    vl_wrapper_t::remove_device_client,
    vl_wrapper_t::device_configuration_change,
    vl_wrapper_t::device_configuration_change_abort,
    vl_wrapper_t::has_property,
    vl_wrapper_t::is_property_settable,
    vl_wrapper_t::get_property_data_size,
    vl_wrapper_t::get_property_data,
    vl_wrapper_t::set_property_data,
    vl_wrapper_t::start_io,
    vl_wrapper_t::stop_io,
    vl_wrapper_t::get_zero_time_stamp,
    vl_wrapper_t::will_do_io_operation,
    vl_wrapper_t::begin_io_operation,
    vl_wrapper_t::do_io_operation,
    vl_wrapper_t::end_io_operation,
};
// A driver reference is a pointer to a pointer to the table, as in COM. This variable supplies the
// middle step and has to live as long as the host uses the driver.
AudioServerPlugInDriverInterface* gAudioServerPlugInDriverInterfacePtr = &gAudioServerPlugInDriverInterface;

// The catch-all keeps exceptions from crossing the C boundary into the host; a failure looks the
// same as an unsupported type.
extern "C" void* entry_point(CFAllocatorRef, CFUUIDRef requested_type) {
  try {
    // The null test comes first because CFEqual must not be given a null reference.
    if (!requested_type || !CFEqual(requested_type, kAudioServerPlugInTypeUUID)) return nullptr;
    auto ref = &gAudioServerPlugInDriverInterfacePtr;
    // Recorded before it is returned, so the driver knows its own reference by the time the host
    // makes its first call.
    vl_driver_t::set_driver_ref(ref);
    return ref;
  } catch (...) {
    return nullptr;
  }
}
