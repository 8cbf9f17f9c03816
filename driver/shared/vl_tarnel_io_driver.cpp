/*
 * Sets up the driver as the module loads, then finishes the setup once the host calls
 * `initialize`. The constructor builds the plug-in, box and device objects and wires the device's
 * shared memory host to the client counter, so each notification after an IO cycle goes out
 * through `send_input_request` or `send_output_request`. `initialize` stores the host, restores
 * the box from the host's storage and computes the ticks per frame. A later rate change arrives
 * through `device_configuration_change`, which recomputes that value.
 */
#include "driver/shared/vl_tarnel_io_driver.h"

#include "driver/shared/vl_const.h"
#include "driver/shared/client_counter.h"
#include "driver/shared/vl_tarnel_io_device.h"

#include <cstring>
#include "shared/driver/vl_box.h"
#include "shared/driver/vl_exception.h"
#include "shared/driver/vl_plugin.h"

vl_tarnel_io_driver_t vl_tarnel_io_driver_t::inst;

vl_tarnel_io_driver_t::vl_tarnel_io_driver_t() {
  driver_instance = this;
  manufacturer = vl_const_t::manufacturer_name;
  box_uid = vl_const_t::box_UID;
  plugin_bundle_id = vl_const_t::plugin_bundle_id;
  model_name = vl_const_t::model_name;
  serial_no = vl_const_t::serial_no;
  firmware_version = vl_const_t::firmware_version;
  box_storage_key = vl_const_t::box_storage_key;
  min_db = -96.f;
  max_db = 0.f;
  // Keep this order: it matches the ids the header gives, plug-in 1, box 2, then the device.
  m_plugin = std::make_shared<vl_plugin_t>("plugin");
  m_box = std::make_shared<vl_box_t>("box");
  m_device = std::make_shared<vl_tarnel_io_device_t>(veltrona_device_description_t{
      vl_const_t::device_name, vl_const_t::device_UID, vl_const_t::icons_set, 2, 2});
  // Stays 0 until `initialize` computes it.
  vl_device_ticks_per_frame.store(0.0);
  mach_timebase_info_data_t tb{};
  mach_timebase_info(&tb);
  // Host ticks per second. With numer 125 and denom 3 this is 3e9 / 125 = 24000000; with 1 and 1
  // it is 1000000000.
  tick_frequency = uint64_t(float(tb.denom) * 1e9f / float(tb.numer));
  // The lambda captures nothing, so it converts to the plain function pointer of `notifier_t`;
  // `this` travels as ctx instead.
  m_device->shm_host().set_notifier(
      [](void* ctx, bool input) {
        auto* self = static_cast<vl_tarnel_io_driver_t*>(ctx);
        input ? self->send_input_request() : self->send_output_request();
      },
      this);
  m_client_counter = std::make_unique<client_counter_t>(vl_tarnel_io_socket_name());
}

// The counter is created last in the constructor and reset in the destructor, so a notification
// outside that span finds it null and is dropped.
void vl_tarnel_io_driver_t::send_input_request() {
  if (m_client_counter) m_client_counter->send_input_request();
}

void vl_tarnel_io_driver_t::send_output_request() {
  if (m_client_counter) m_client_counter->send_output_request();
}

vl_tarnel_io_driver_t::~vl_tarnel_io_driver_t() { m_client_counter.reset(); }

// Ticks per second divided by the device's rate: 24000000 ticks at 48000 Hz give 500 ticks per
// frame. It must run again after each rate change, and it takes m_mutex itself.
void vl_tarnel_io_driver_t::update_ticks_per_frame() {
  mach_timebase_info_data_t tb{};
  mach_timebase_info(&tb);
  std::lock_guard lock(m_mutex);
  vl_device_ticks_per_frame.store(double(tb.denom) / double(tb.numer) * 1e9 / m_device->get_sample_rate());
}

void vl_tarnel_io_driver_t::restore_from_storage(AudioServerPlugInHostRef host) {
  if (!host->CopyFromStorage) return;
  auto read = [host](const char* key) {
    CFStringRef k = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
    CFPropertyListRef v = nullptr;
    // A failed read counts as an absent key, so callers release only a value the host really
    // returned.
    if (host->CopyFromStorage(host, k, &v) != 0) v = nullptr;
    CFRelease(k);
    return v;
  };
  // Every reference the host hands out is released here; the box keeps its own.
  if (CFPropertyListRef v = read(vl_const_t::box_storage_key)) {
    // A stored value of another type is ignored but still released below.
    if (CFGetTypeID(v) == CFBooleanGetTypeID()) m_box->restore_acquired(CFBooleanGetValue(CFBooleanRef(v)));
    CFRelease(v);
  }
  if (CFPropertyListRef v = read(vl_const_t::box_name_key)) {
    if (CFGetTypeID(v) == CFStringGetTypeID()) m_box->set_name(CFStringRef(v));
    CFRelease(v);
  }
}

OSStatus vl_tarnel_io_driver_t::initialize(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host) {
  try {
    check_driver_ref(driver);
    if (!host) vl_throw(kAudioHardwareIllegalOperationError, "no host interface");
    set_host(host);
    restore_from_storage(host);
    // The default name is used only when storage supplied none, so this has to follow the restore.
    if (!m_box->has_name()) {
      CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, vl_const_t::box_name, kCFStringEncodingUTF8);
      m_box->set_name(name);
      CFRelease(name);
    }
    update_ticks_per_frame();
    return 0;
  } catch (const std::exception& e) {
    // Exceptions end here as a status code, since the host calls through a C interface.
    return vl_exception::handle_exception(e, "vl_driver_t::initialize");
  } catch (...) {
    return vl_exception::handle_unknown("vl_driver_t::initialize");
  }
}

OSStatus vl_tarnel_io_driver_t::device_configuration_change(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                                            UInt64 action, void* info) {
  try {
    check_driver_ref(driver);
    if (!vl_device_t::is_valid_id(device)) vl_throw(kAudioHardwareBadObjectError, "bad device ID");
    vl_device_t* dev = device_by_id(device);
    if (!dev) vl_throw(kAudioHardwareBadPropertySizeError, "cannot find owner by id");
    if (action != 1) return 0;
    // The new rate travels as the bits of a double inside the pointer value: 48000.0 arrives as
    // 0x40E7700000000000. This relies on 64-bit pointers.
    const uint64_t bits = uint64_t(uintptr_t(info));
    double rate;
    std::memcpy(&rate, &bits, sizeof rate);
    if (!is_valid_sample_rate(rate)) vl_throw(kAudioHardwareBadObjectError, "wrong sample rate");
    dev->set_sample_rate(rate);
    // Must follow `set_sample_rate`, because it reads the rate back from the device.
    update_ticks_per_frame();
    return 0;
  } catch (const std::exception& e) {
    return vl_exception::handle_exception(e, "vl_driver_t::device_configuration_change");
  } catch (...) {
    return vl_exception::handle_unknown("vl_driver_t::device_configuration_change");
  }
}
