#pragma once
// vl_tarnel_io_driver_t: the driver singleton of the module, built during the module's static
// initialisation (plug-in id 1, box id 2, then the device) and destroyed when it is unloaded.

#include "shared/driver/vl_driver.h"

class vl_tarnel_io_driver_t : public vl_driver_t {
 public:
  vl_tarnel_io_driver_t();
  ~vl_tarnel_io_driver_t() override;

  OSStatus initialize(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host) override;
  OSStatus device_configuration_change(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt64 action,
                                       void* info) override;

  static vl_tarnel_io_driver_t inst;

 private:
  void restore_from_storage(AudioServerPlugInHostRef host);
};
