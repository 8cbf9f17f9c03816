#pragma once
// vl_tarnel_io_driver_t: the driver singleton of the module, built during the module's static
// initialisation (plug-in id 1, box id 2, then the device) and destroyed when it is unloaded.

#include <memory>

#include "shared/driver/vl_driver.h"

class vl_tarnel_io_device_t;

class vl_tarnel_io_driver_t : public vl_driver_t {
 public:
  vl_tarnel_io_driver_t();
  ~vl_tarnel_io_driver_t() override;

  OSStatus initialize(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host) override;
  OSStatus device_configuration_change(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt64 action,
                                       void* info) override;

  static vl_tarnel_io_driver_t inst;
  std::shared_ptr<vl_tarnel_io_device_t> get_device() const { return m_device; }

 private:
  void restore_from_storage(AudioServerPlugInHostRef host);
  void update_ticks_per_frame();

  std::shared_ptr<vl_tarnel_io_device_t> m_device;
};
