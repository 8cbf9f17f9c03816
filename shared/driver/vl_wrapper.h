/*
 * Gives the audio server plain functions it can call without knowing the C++ driver class. Their
 * signatures match the slots of AudioServerPlugInDriverInterface, so a change to one has to follow
 * the SDK's structure. The host starts at entry_point, receives the address of the table pointer,
 * and reaches the functions through the table. It calls initialize before it uses devices, and
 * start_io before the IO operations.
 */
#pragma once
// vl_wrapper_t: the static functions of the driver interface table. Each forwards to the driver
// singleton's operation of the same name; a missing singleton answers as a failure would.
// `entry_point` is the module's factory.

#include "shared/driver/as_platform.h"

// The members are static because a table slot holds an ordinary function pointer, which has no
// place for an object.
struct vl_wrapper_t {
  // By COM rules a successful query adds a reference, which the caller later gives back with
  // release.
  static HRESULT query_interface(void* driver, REFIID uuid, LPVOID* out);
  static ULONG add_ref(void* driver);
  static ULONG release(void* driver);
  // `host` is the table of calls back into the audio server, used for instance to announce changed
  // properties.
  static OSStatus initialize(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host);
  static OSStatus create_device(AudioServerPlugInDriverRef driver, CFDictionaryRef description,
                                const AudioServerPlugInClientInfo* info, AudioObjectID* out);
  static OSStatus destroy_device(AudioServerPlugInDriverRef driver, AudioObjectID device);
  // The client id inside `info` is the value that later arrives as `client` in the IO functions.
  static OSStatus add_device_client(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                    const AudioServerPlugInClientInfo* info);
  static OSStatus remove_device_client(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                       const AudioServerPlugInClientInfo* info);
  // Second half of a change the driver asked the host for, such as a new sample rate. The host
  // stops IO first, then calls this with the `action` and `info` of the request.
  static OSStatus device_configuration_change(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                              UInt64 action, void* info);
  // Called instead of device_configuration_change when the host turns the request down.
  static OSStatus device_configuration_change_abort(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                                    UInt64 action, void* info);
  static Boolean has_property(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                              const AudioObjectPropertyAddress* address);
  static OSStatus is_property_settable(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                                       const AudioObjectPropertyAddress* address, Boolean* out);
  // Asked before get_property_data so that the caller can allocate a buffer, which matters for
  // lists whose length varies.
  static OSStatus get_property_data_size(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                                         const AudioObjectPropertyAddress* address, UInt32 qualifier_size,
                                         const void* qualifier, UInt32* out);
  // `data` is also an input for some selectors: the volume control's conversions read the value to
  // convert from it.
  static OSStatus get_property_data(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                                    const AudioObjectPropertyAddress* address, UInt32 qualifier_size,
                                    const void* qualifier, UInt32 data_size, UInt32* out_size, void* data);
  static OSStatus set_property_data(AudioServerPlugInDriverRef driver, AudioObjectID id, pid_t pid,
                                    const AudioObjectPropertyAddress* address, UInt32 qualifier_size,
                                    const void* qualifier, UInt32 data_size, const void* data);
  // Several clients may run IO on a device at once, so a start from one is balanced by its own
  // stop_io.
  static OSStatus start_io(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client);
  static OSStatus stop_io(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client);
  static OSStatus get_zero_time_stamp(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client,
                                      Float64* sample_time, UInt64* host_time, UInt64* seed);
  // `will_do` tells whether the driver takes part in the operation, and `in_place` whether it
  // works in the main buffer alone.
  static OSStatus will_do_io_operation(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client,
                                       UInt32 operation, Boolean* will_do, Boolean* in_place);
  static OSStatus begin_io_operation(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client,
                                     UInt32 operation, UInt32 frames, const AudioServerPlugInIOCycleInfo* info);
  // `secondary_buffer` matters only for operations that were not declared in place.
  static OSStatus do_io_operation(AudioServerPlugInDriverRef driver, AudioObjectID device, AudioObjectID stream,
                                  UInt32 client, UInt32 operation, UInt32 frames,
                                  const AudioServerPlugInIOCycleInfo* info, void* main_buffer,
                                  void* secondary_buffer);
  static OSStatus end_io_operation(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client,
                                   UInt32 operation, UInt32 frames, const AudioServerPlugInIOCycleInfo* info);
};

extern AudioServerPlugInDriverInterface gAudioServerPlugInDriverInterface;
// entry_point hands out the address of this variable, not its value, so it must stay a global
// object.
extern AudioServerPlugInDriverInterface* gAudioServerPlugInDriverInterfacePtr;

// The factory: the driver reference for the audio-server plug-in type, null for any other.
extern "C" __attribute__((visibility("default"))) void* entry_point(CFAllocatorRef allocator, CFUUIDRef requested_type);
