/*
 * Receives the host's plug-in calls and passes them to the object they name. An entry checks the
 * driver reference first, then the pointers or ids it needs, finds the object or device, and
 * forwards the call; failures are thrown and turned into a status or a zero result at the edge, so
 * no exception reaches the host. Notifications and storage writes go the other way, to the host,
 * through two serial queues. The reference count is guarded by the mutex, and a count of accepted
 * IO starts decides when a device is told to stop everything.
 */
#include "shared/driver/vl_driver.h"

#include <cstring>

#include "shared/driver/vl_audio_object.h"
#include "shared/driver/vl_box.h"
#include "shared/driver/vl_device.h"
#include "shared/driver/vl_exception.h"
#include "shared/driver/vl_plugin.h"

vl_driver_t* vl_driver_t::driver_instance = nullptr;
// The reference that check_driver_ref compares against. While it is null, calls that make this
// check are refused.
AudioServerPlugInDriverRef vl_driver_t::gAudioServerPlugInDriverRef = nullptr;
uint64_t vl_driver_t::tick_frequency = 1000000000ull;
// With the initial 0 a clock period has no length, and the device's counter would advance on each
// clock request, so a real value has to be in place before IO starts.
std::atomic<double> vl_driver_t::vl_device_ticks_per_frame{0.0};

namespace {
// Both queues carry this label, so the name alone does not tell them apart in a debugger.
constexpr const char* queue_label = "com.veltrona.frandle.driver.storage_queue";

// Being noreturn, it lets the checks below stand as plain one-line tests: code after a failed test
// is not reached.
[[noreturn]] void fail(OSStatus code, const char* text) { vl_throw(code, text); }
}  // namespace

// Every entry body runs inside this: a failure becomes one log line and its code.
#define VL_ENTRY(origin, body)                                         \
  try {                                                                \
    body                                                               \
  } catch (const std::exception& e) {                                  \
    return vl_exception::handle_exception(e, "vl_driver_t::" origin); \
  } catch (...) {                                                      \
    return vl_exception::handle_unknown("vl_driver_t::" origin);      \
  }

// Two serial queues keep storage writes in order among themselves and notifications likewise,
// while a slow write does not hold up a notification.
vl_driver_t::vl_driver_t() {
  auto attr = dispatch_queue_attr_make_with_qos_class(DISPATCH_QUEUE_SERIAL, QOS_CLASS_DEFAULT, 0);
  m_storage_queue = dispatch_queue_create(queue_label, attr);
  m_notify_queue = dispatch_queue_create(queue_label, attr);
}

vl_driver_t::~vl_driver_t() {
  // Queued tasks run now, delayed ones are cancelled: nothing runs once the module is gone.
  dispatch_release(m_storage_queue);
  dispatch_release(m_notify_queue);
  m_storage_queue = m_notify_queue = nullptr;
  // Cleared when it names this object, so destroying a different vl_driver_t leaves the registered
  // one reachable.
  if (driver_instance == this) driver_instance = nullptr;
}

// Compares exactly, with no tolerance: if 44100 is listed, 44100.5 still fails. A NaN matches
// nothing.
bool vl_driver_t::is_valid_sample_rate(double rate) {
  for (float r : sample_rate_list)
    if (double(r) == rate) return true;
  return false;
}

// The null test is needed on its own: before the reference is set, a null argument would equal it
// and pass.
void vl_driver_t::check_driver_ref(const void* driver) const {
  if (!driver || driver != gAudioServerPlugInDriverRef) fail(kAudioHardwareBadObjectError, "bad driver reference");
}

static void check_device_id(AudioObjectID device) {
  if (!vl_device_t::is_valid_id(device)) fail(kAudioHardwareBadObjectError, "bad device ID");
}

// Gives null both for an id that is not on the device list and for one whose object is not a
// device. The caller does not own the result.
vl_device_t* vl_driver_t::device_by_id(uint32_t id) const {
  if (!vl_device_t::is_valid_id(id)) return nullptr;
  return dynamic_cast<vl_device_t*>(vl_audio_object_t::find_object(id));
}

// For entries that must have a device: it throws instead of returning null, so they can call
// through the result directly. An id that is not listed gives the bad-object code, a listed id
// without a device object the bad-size code.
static vl_device_t* need_device(const vl_driver_t* d, AudioObjectID device) {
  check_device_id(device);
  vl_device_t* dev = d->device_by_id(device);
  if (!dev) fail(kAudioHardwareBadPropertySizeError, "cannot find device by id");
  return dev;
}

// The const_cast lets a const method lock the mutex, which is still needed to read the count while
// other threads change it.
ULONG vl_driver_t::get_ref_count() const {
  std::lock_guard lock(const_cast<std::mutex&>(m_mutex));
  return m_ref_count;
}

void vl_driver_t::set_ref_count(ULONG n) {
  std::lock_guard lock(m_mutex);
  m_ref_count = n;
}

// Succeeds for the IUnknown and the audio driver interface and returns the same reference for
// both. Success adds a reference that the caller has to give back through release; an unknown
// interface leaves the count and the output pointer as they were. The temporary CFUUID is released
// before that decision, so neither path leaks it.
HRESULT vl_driver_t::query_interface(void* driver, REFIID uuid, LPVOID* out) {
  // A body given to VL_ENTRY must keep its commas inside parentheses. Braces do not shield them
  // from the preprocessor, so a declaration such as int a, b; would be split into an extra macro
  // argument and fail to compile. A return in the body leaves the whole method.
  VL_ENTRY("query_interface", {
    check_driver_ref(driver);
    if (!out) fail(kAudioHardwareIllegalOperationError, "no pointer to return the interface");
    CFUUIDRef requested = CFUUIDCreateFromUUIDBytes(kCFAllocatorDefault, uuid);
    if (!requested) fail(kAudioHardwareIllegalOperationError, "failed to create the CFUUID");
    const bool known = CFEqual(requested, IUnknownUUID) || CFEqual(requested, kAudioServerPlugInDriverInterfaceUUID);
    CFRelease(requested);
    if (!known) return E_NOINTERFACE;
    {
      std::lock_guard lock(m_mutex);
      if (m_ref_count != 0xFFFFFFFFu) ++m_ref_count;
    }
    *out = gAudioServerPlugInDriverRef;
    return 0;
  })
}

ULONG vl_driver_t::add_ref(void* driver) {
  // Written out without VL_ENTRY because the result is a count: the macro would return an error
  // code, which the caller would read as a number of references.
  try {
    check_driver_ref(driver);
    std::lock_guard lock(m_mutex);
    // Stops at the largest 32-bit value, as one more step would wrap the count to 0.
    if (m_ref_count != 0xFFFFFFFFu) ++m_ref_count;
    return m_ref_count;
  } catch (const std::exception& e) {
    vl_exception::handle_exception(e, "vl_driver_t::add_ref");
  } catch (...) {
    vl_exception::handle_unknown("vl_driver_t::add_ref");
  }
  return 0;
}

ULONG vl_driver_t::release(void* driver) {
  try {
    check_driver_ref(driver);
    std::lock_guard lock(m_mutex);
    // Stops at 0, so a surplus release does not wrap round to 4294967295. Reaching 0 destroys
    // nothing here.
    if (m_ref_count != 0) --m_ref_count;
    return m_ref_count;
  } catch (const std::exception& e) {
    vl_exception::handle_exception(e, "vl_driver_t::release");
  } catch (...) {
    vl_exception::handle_unknown("vl_driver_t::release");
  }
  return 0;
}

// Devices cannot be created by the host: a valid reference still gets the unsupported-operation
// code.
OSStatus vl_driver_t::create_device(AudioServerPlugInDriverRef driver, CFDictionaryRef,
                                    const AudioServerPlugInClientInfo*, AudioObjectID*) {
  VL_ENTRY("create_device", {
    check_driver_ref(driver);
    return kAudioHardwareUnsupportedOperationError;
  })
}

OSStatus vl_driver_t::destroy_device(AudioServerPlugInDriverRef driver, AudioObjectID) {
  VL_ENTRY("destroy_device", {
    check_driver_ref(driver);
    return kAudioHardwareUnsupportedOperationError;
  })
}

// Checks the reference and the device id, then accepts; no client record is made here.
OSStatus vl_driver_t::add_device_client(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                        const AudioServerPlugInClientInfo*) {
  VL_ENTRY("add_device_client", {
    check_driver_ref(driver);
    check_device_id(device);
    return 0;
  })
}

// The device makes the decision, and its status goes back to the host unchanged.
OSStatus vl_driver_t::remove_device_client(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                           const AudioServerPlugInClientInfo* info) {
  VL_ENTRY("remove_device_client", {
    check_driver_ref(driver);
    return need_device(this, device)->remove_device_client(driver, device, info);
  })
}

// Nothing needs undoing here: request_rate_change stores no new rate before the host acts on the
// request.
OSStatus vl_driver_t::device_configuration_change_abort(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                                        UInt64, void*) {
  VL_ENTRY("device_configuration_change_abort", {
    check_driver_ref(driver);
    check_device_id(device);
    return 0;
  })
}

// Returns a Boolean, so a bad reference, a missing address and an unknown object are logged and
// answered as 0, meaning the property is absent. The exceptions carry no status because there is
// none to return.
Boolean vl_driver_t::has_property(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                                  const AudioObjectPropertyAddress* address) {
  try {
    check_driver_ref(driver);
    if (!address) throw std::runtime_error("no address");
    vl_audio_object_t* obj = vl_audio_object_t::find_object(id);
    if (!obj) throw std::runtime_error("wrong object");
    return obj->has_property(driver, id, pid, address) ? 1 : 0;
  } catch (const std::exception& e) {
    vl_exception::handle_exception(e, "vl_driver_t::has_property");
  } catch (...) {
    vl_exception::handle_unknown("vl_driver_t::has_property");
  }
  return 0;
}

OSStatus vl_driver_t::is_property_settable(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                                           const AudioObjectPropertyAddress* address, Boolean* out) {
  VL_ENTRY("is_property_settable", {
    check_driver_ref(driver);
    if (!address) fail(kAudioHardwareIllegalOperationError, "no address");
    if (!out) fail(kAudioHardwareIllegalOperationError, "no place for return value");
    vl_audio_object_t* obj = vl_audio_object_t::find_object(id);
    if (!obj) fail(kAudioHardwareIllegalOperationError, "wrong object");
    return obj->is_property_settable(driver, id, pid, address, out);
  })
}

// The host calls this to size its buffer for get_property_data, so the sizes an object registers
// have to agree with what its reads write.
OSStatus vl_driver_t::get_property_data_size(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                                             const AudioObjectPropertyAddress* address, UInt32 qualifier_size,
                                             const void* qualifier, UInt32* out) {
  VL_ENTRY("get_property_data_size", {
    check_driver_ref(driver);
    if (!address) fail(kAudioHardwareIllegalOperationError, "no address");
    if (!out) fail(kAudioHardwareIllegalOperationError, "no place for size return");
    vl_audio_object_t* obj = vl_audio_object_t::find_object(id);
    if (!obj) fail(kAudioHardwareIllegalOperationError, "wrong object");
    return obj->get_property_data_size(driver, id, pid, address, qualifier_size, qualifier, out);
  })
}

// Requires a data pointer even for a property whose value turns out to be an empty list. Methods
// such as vl_device_t::get_property_data rely on these pointer checks and do not repeat them.
OSStatus vl_driver_t::get_property_data(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                                        const AudioObjectPropertyAddress* address, UInt32 qualifier_size,
                                        const void* qualifier, UInt32 data_size, UInt32* out_size, void* data) {
  VL_ENTRY("get_property_data", {
    check_driver_ref(driver);
    if (!address) fail(kAudioHardwareIllegalOperationError, "no address");
    if (!out_size) fail(kAudioHardwareIllegalOperationError, "no place for size return");
    if (!data) fail(kAudioHardwareIllegalOperationError, "no place for data return");
    vl_audio_object_t* obj = vl_audio_object_t::find_object(id);
    if (!obj) fail(kAudioHardwareIllegalOperationError, "wrong object");
    return obj->get_property_data(driver, id, pid, address, qualifier_size, qualifier, data_size, out_size, data);
  })
}

// The object fills in up to two changed addresses and their count, and the host is then notified
// of them. The count is capped at 2, the size of the array. When a sample rate set reports 1, the
// zeroed second address travels along but lies outside the count. The count alone decides on the
// notification, so a method that fails has to leave it at 0.
OSStatus vl_driver_t::set_property_data(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                                        const AudioObjectPropertyAddress* address, UInt32 qualifier_size,
                                        const void* qualifier, UInt32 data_size, const void* data) {
  VL_ENTRY("set_property_data", {
    check_driver_ref(driver);
    if (!address) fail(kAudioHardwareIllegalOperationError, "no address");
    vl_audio_object_t* obj = vl_audio_object_t::find_object(id);
    if (!obj) fail(kAudioHardwareIllegalOperationError, "wrong object");
    UInt32 count = 0;
    AudioObjectPropertyAddress changed[2]{};
    const OSStatus r =
        obj->set_property_data(driver, id, pid, address, qualifier_size, qualifier, data_size, data, &count, changed);
    if (count > 0) properties_changed(id, count > 2 ? 2 : count, changed[0], changed[1]);
    return r;
  })
}

OSStatus vl_driver_t::start_io(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32) {
  VL_ENTRY("start_io", {
    check_driver_ref(driver);
    const OSStatus r = need_device(this, device)->start_io();
    // Only starts the device accepted count: a refused call must not unbalance the count.
    if (r == 0) m_io_start_count.fetch_add(1);
    return r;
  })
}

// fetch_sub gives the value before the subtraction, so 1 means that this stop matched the last
// start. After two accepted starts the first stop sees 2 and does no more, while the second sees 1
// and calls stop_all on the device it was sent to. A stop the device refuses leaves the count
// alone.
OSStatus vl_driver_t::stop_io(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32) {
  VL_ENTRY("stop_io", {
    check_driver_ref(driver);
    vl_device_t* dev = need_device(this, device);
    const OSStatus r = dev->stop_io();
    if (r == 0 && m_io_start_count.fetch_sub(1) == 1) dev->stop_all();
    return r;
  })
}

// Part of the IO path: it adds nothing but the checks and leaves the clock, including null
// outputs, to the device.
OSStatus vl_driver_t::get_zero_time_stamp(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client,
                                          Float64* sample_time, UInt64* host_time, UInt64* seed) {
  VL_ENTRY("get_zero_time_stamp", {
    check_driver_ref(driver);
    return need_device(this, device)->get_zero_time_stamp(driver, device, client, sample_time, host_time, seed);
  })
}

// Tells the host which steps of an IO cycle to send: reading input and writing the mix. Other
// operations get 0, though the device id must still be valid. Either output pointer may be null.
OSStatus vl_driver_t::will_do_io_operation(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32,
                                           UInt32 operation, Boolean* will_do, Boolean* in_place) {
  VL_ENTRY("will_do_io_operation", {
    check_driver_ref(driver);
    check_device_id(device);
    const bool does = operation == kAudioServerPlugInIOOperationReadInput ||
                      operation == kAudioServerPlugInIOOperationWriteMix;
    if (will_do) *will_do = does ? 1 : 0;
    if (in_place) *in_place = 1;
    return 0;
  })
}

// There is nothing to prepare for a step, so a valid reference and device id are enough to
// succeed.
OSStatus vl_driver_t::begin_io_operation(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32, UInt32,
                                         UInt32, const AudioServerPlugInIOCycleInfo*) {
  VL_ENTRY("begin_io_operation", {
    check_driver_ref(driver);
    check_device_id(device);
    return 0;
  })
}

// The stream must be one of the device's own two. Zero is refused separately because a device
// without an input or output stream reports 0 for it, and the comparison alone would let that
// through.
OSStatus vl_driver_t::do_io_operation(AudioServerPlugInDriverRef driver, AudioObjectID device, AudioObjectID stream,
                                      UInt32 client, UInt32 operation, UInt32 frames,
                                      const AudioServerPlugInIOCycleInfo* info, void* main_buffer,
                                      void* secondary_buffer) {
  VL_ENTRY("do_io_operation", {
    check_driver_ref(driver);
    vl_device_t* dev = need_device(this, device);
    if (stream == 0 || (stream != dev->input_stream_id() && stream != dev->output_stream_id()))
      fail(kAudioHardwareBadObjectError, "bad stream ID");
    dev->do_io_operation(driver, device, stream, client, operation, frames, info, main_buffer, secondary_buffer);
    return 0;
  })
}

OSStatus vl_driver_t::end_io_operation(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32, UInt32,
                                       UInt32, const AudioServerPlugInIOCycleInfo*) {
  VL_ENTRY("end_io_operation", {
    check_driver_ref(driver);
    check_device_id(device);
    return 0;
  })
}

// The host is called from the queue, not from within the caller, which may itself be serving a
// host call. The address is copied into the task because the reference may not outlive this
// method. Without a host the notification is dropped.
void vl_driver_t::properties_changed(AudioObjectID id, const AudioObjectPropertyAddress& address) {
  AudioServerPlugInHostRef host = get_host();
  if (!host || !m_notify_queue) return;
  dispatch_async(m_notify_queue, [host, id, address] { host->PropertiesChanged(host, id, 1, &address); });
}

// Same as above after a delay in nanoseconds, so 500000000 waits half a second. A notification
// queued in the meantime without a delay can reach the host first.
void vl_driver_t::properties_changed(AudioObjectID id, const AudioObjectPropertyAddress& address, uint64_t delay_ns) {
  AudioServerPlugInHostRef host = get_host();
  if (!host || !m_notify_queue) return;
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(delay_ns)), m_notify_queue,
                 [host, id, address] { host->PropertiesChanged(host, id, 1, &address); });
}

// The host takes a pointer to consecutive addresses, so both are copied into one array that lives
// in the task. The count must not exceed 2; with 1 the second address is ignored.
void vl_driver_t::properties_changed(AudioObjectID id, UInt32 count, const AudioObjectPropertyAddress& first,
                                     const AudioObjectPropertyAddress& second) {
  AudioServerPlugInHostRef host = get_host();
  if (!host || !m_notify_queue) return;
  const std::array<AudioObjectPropertyAddress, 2> a{first, second};
  dispatch_async(m_notify_queue, [host, id, count, a] { host->PropertiesChanged(host, id, count, a.data()); });
}

void vl_driver_t::write_to_storage(const std::string& key, CFBooleanRef value) {
  AudioServerPlugInHostRef host = get_host();
  if (!host || !m_storage_queue) return;
  // The task runs after this method returns, so it holds its own reference to the value and drops
  // it once the write is done. The value must not be null, since CFRetain does not accept that.
  CFRetain(value);
  // The key is captured as a copied string and turned into a CFString inside the task, which also
  // releases it. As the queue is serial, two writes queued one after the other for the same key
  // reach the host in that order, and the later value wins.
  dispatch_async(m_storage_queue, [host, key, value] {
    CFStringRef k = CFStringCreateWithCString(kCFAllocatorDefault, key.c_str(), kCFStringEncodingUTF8);
    host->WriteToStorage(host, k, value);
    CFRelease(k);
    CFRelease(value);
  });
}
