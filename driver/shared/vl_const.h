/*
 * Holds compile-time strings only, so including it adds no state and no start-up order; the device
 * constructor reads its manufacturer and model UID here.
 */
#pragma once
// Identity constants of the Tarnel IO device, shared by the driver and the plug-in.

struct vl_const_t {
  static constexpr const char* device_name = "Tarnel IO";
  static constexpr const char* device_UID = "Tarnel_IO_UID";
  static constexpr const char* vl_device_model_UID = "Tarnel_IO_Model_UID";
  static constexpr const char* manufacturer_name = "Veltrona";
  static constexpr const char* model_name = "Veltrona Tarnel IO MacOSX driver";
  static constexpr const char* box_UID = "Tarnel_IO_Box_UID";
  static constexpr const char* serial_no = "00000001";
  static constexpr const char* firmware_version = "1.0";
  // The icon request looks up the loaded bundle by this string, so it must equal that bundle's own
  // identifier or the request fails.
  static constexpr const char* plugin_bundle_id = "com.veltrona.tarnel_io.driver";
  static constexpr const char* icons_set = "tarnelIO.icns";
  static constexpr const char* box_storage_key = "box_acquired";
  static constexpr const char* box_name_key = "box_name";
  static constexpr const char* box_name = "Tarnel IO Box";
  static constexpr const char* client_socket_name = "com.veltrona.tarnel.driver.client_socket";
  static constexpr const char* shared_data_name = "/tarnel_io/shrd_data";
};
