#pragma once
// vl_tarnel_io_driver_t: the driver singleton of the module, built during the module's static
// initialisation (plug-in id 1, box id 2, then the device) and destroyed when it is unloaded.

#include <memory>

#include "shared/driver/vl_driver.h"

class vl_tarnel_io_device_t;
class client_counter_t;

class vl_tarnel_io_driver_t : public vl_driver_t {
 public:
  vl_tarnel_io_driver_t();
  ~vl_tarnel_io_driver_t() override;

  OSStatus initialize(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host) override;
  OSStatus device_configuration_change(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt64 action,
                                       void* info) override;

  static vl_tarnel_io_driver_t inst;
  std::shared_ptr<vl_tarnel_io_device_t> get_device() const { return m_device; }

  // [IO thread] after each receive and post of the shared memory; never block.
  void send_input_request();
  void send_output_request();

 private:
  void restore_from_storage(AudioServerPlugInHostRef host);
  void update_ticks_per_frame();

  std::shared_ptr<vl_tarnel_io_device_t> m_device;
  // Declared after the device: destroyed first, ending every connection before the device goes.
  std::unique_ptr<client_counter_t> m_client_counter;
};
