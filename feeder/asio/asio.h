#pragma once
// The ASIO driver interface as the feeder uses it, declared by the project with fixed-width types:
// the SDK's `long` (32 bits on Windows) is int32_t, its ASIOBool is int32_t, its ASIOError is
// int32_t, its ASIOSampleRate is double. Drivers are in-process COM objects of other vendors;
// every struct here crosses to them, so its size and member offsets are checked below.
//
// Slot order of IASIO: IUnknown's three methods, then the driver methods in the order of the
// interface as published in the ASIO SDK 2.3 documentation (iasiodrv.h, "interface IASIO"):
//   init, getDriverName, getDriverVersion, getErrorMessage, start, stop, getChannels,
//   getLatencies, getBufferSize, canSampleRate, getSampleRate, setSampleRate, getClockSources,
//   setClockSource, getSamplePosition, getChannelInfo, createBuffers, disposeBuffers,
//   controlPanel, future, outputReady.
// The methods the feeder never calls keep their slots so that the ones it calls sit where a
// driver has them. Only the x86_64 calling convention is meant (one convention for all calls).

#include <cstddef>
#include <cstdint>

using ASIOBool = int32_t;
using ASIOError = int32_t;
using ASIOSampleRate = double;
using ASIOSampleType = int32_t;

constexpr ASIOError ASE_OK = 0;

struct asio_guid_t {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

struct ASIOSamples {
  uint32_t hi;
  uint32_t lo;
};

struct ASIOTimeStamp {
  uint32_t hi;
  uint32_t lo;
};

struct ASIOClockSource {
  int32_t index;
  int32_t associatedChannel;
  int32_t associatedGroup;
  ASIOBool isCurrentSource;
  char name[32];
};

struct ASIOChannelInfo {
  int32_t channel;     // in: channel number
  ASIOBool isInput;    // in
  ASIOBool isActive;   // out
  int32_t channelGroup;
  ASIOSampleType type;  // out: selects the converter
  char name[32];
};

struct ASIOBufferInfo {
  ASIOBool isInput;  // in
  int32_t channelNum;
  void* buffers[2];  // out: the double buffer
};

enum asio_time_info_flags_e : uint32_t {
  kSystemTimeValid = 1u << 0,
  kSamplePositionValid = 1u << 1,
  kSampleRateValid = 1u << 2,
  kSpeedValid = 1u << 3,
  kSampleRateChanged = 1u << 4,
  kClockSourceChanged = 1u << 5,
};

struct AsioTimeInfo {
  double speed;
  ASIOTimeStamp systemTime;  // nanoseconds
  ASIOSamples samplePosition;
  ASIOSampleRate sampleRate;
  uint32_t flags;  // asio_time_info_flags_e
  char reserved[12];
};

struct ASIOTimeCode {
  double speed;
  ASIOSamples timeCodeSamples;
  uint32_t flags;
  char future[64];
};

struct ASIOTime {
  int32_t reserved[4];
  AsioTimeInfo timeInfo;
  ASIOTimeCode timeCode;
};

// The host's four callbacks, in the SDK's member order; none carries a context argument.
struct ASIOCallbacks {
  void (*bufferSwitch)(int32_t doubleBufferIndex, ASIOBool directProcess);
  void (*sampleRateDidChange)(ASIOSampleRate sRate);
  int32_t (*asioMessage)(int32_t selector, int32_t value, void* message, double* opt);
  ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, int32_t doubleBufferIndex, ASIOBool directProcess);
};

// Selectors of asioMessage, by the SDK's names and numbers.
enum asio_message_selector_e : int32_t {
  kAsioSelectorSupported = 1,
  kAsioEngineVersion = 2,
  kAsioResetRequest = 3,
  kAsioBufferSizeChange = 4,
  kAsioResyncRequest = 5,
  kAsioLatenciesChanged = 6,
  kAsioSupportsTimeInfo = 7,
  kAsioSupportsTimeCode = 8,
  kAsioOverload = 15,
};

// Channel sample types, by the SDK's names and numbers: the ones that have a converter.
enum asio_sample_type_e : int32_t {
  ASIOSTInt16MSB = 0,
  ASIOSTInt24MSB = 1,
  ASIOSTInt32MSB = 2,
  ASIOSTFloat32MSB = 3,
  ASIOSTFloat64MSB = 4,
  ASIOSTInt32MSB16 = 8,
  ASIOSTInt32MSB18 = 9,
  ASIOSTInt32MSB20 = 10,
  ASIOSTInt32MSB24 = 11,
  ASIOSTInt16LSB = 16,
  ASIOSTInt24LSB = 17,
  ASIOSTInt32LSB = 18,
  ASIOSTFloat32LSB = 19,
  ASIOSTFloat64LSB = 20,
  ASIOSTInt32LSB16 = 24,
  ASIOSTInt32LSB18 = 25,
  ASIOSTInt32LSB20 = 26,
  ASIOSTInt32LSB24 = 27,
};

// IUnknown's slots with fixed-width types (HRESULT and ULONG are 32 bits on Windows).
struct asio_unknown_it {
  virtual int32_t QueryInterface(const asio_guid_t& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
};

// A driver object. Called on the thread that created it (the feeder's main thread, a
// single-threaded apartment); the callbacks come back on the driver's own threads.
struct IASIO : asio_unknown_it {
  virtual ASIOBool init(void* sysHandle) = 0;
  virtual void getDriverName(char* name) = 0;  // not called
  virtual int32_t getDriverVersion() = 0;      // not called
  virtual void getErrorMessage(char* string) = 0;  // not called
  virtual ASIOError start() = 0;
  virtual ASIOError stop() = 0;
  virtual ASIOError getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) = 0;
  virtual ASIOError getLatencies(int32_t* inputLatency, int32_t* outputLatency) = 0;
  virtual ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                  int32_t* granularity) = 0;
  virtual ASIOError canSampleRate(ASIOSampleRate sampleRate) = 0;
  virtual ASIOError getSampleRate(ASIOSampleRate* sampleRate) = 0;
  virtual ASIOError setSampleRate(ASIOSampleRate sampleRate) = 0;
  virtual ASIOError getClockSources(ASIOClockSource* clocks, int32_t* numSources) = 0;  // not called
  virtual ASIOError setClockSource(int32_t reference) = 0;                              // not called
  virtual ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) = 0;     // not called
  virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;
  virtual ASIOError createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                                  ASIOCallbacks* callbacks) = 0;
  virtual ASIOError disposeBuffers() = 0;
  virtual ASIOError controlPanel() = 0;                       // not called
  virtual ASIOError future(int32_t selector, void* opt) = 0;  // not called
  virtual ASIOError outputReady() = 0;                        // never called
};

static_assert(sizeof(void*) == 8, "the driver interface is declared for 64-bit Windows");
static_assert(sizeof(asio_guid_t) == 16);
static_assert(sizeof(ASIOSamples) == 8 && offsetof(ASIOSamples, lo) == 4);
static_assert(sizeof(ASIOTimeStamp) == 8 && offsetof(ASIOTimeStamp, lo) == 4);
static_assert(sizeof(ASIOClockSource) == 48 && offsetof(ASIOClockSource, isCurrentSource) == 12 &&
              offsetof(ASIOClockSource, name) == 16);
static_assert(sizeof(ASIOChannelInfo) == 52);
static_assert(offsetof(ASIOChannelInfo, isInput) == 4 && offsetof(ASIOChannelInfo, isActive) == 8 &&
              offsetof(ASIOChannelInfo, channelGroup) == 12 && offsetof(ASIOChannelInfo, type) == 16 &&
              offsetof(ASIOChannelInfo, name) == 20);
static_assert(sizeof(ASIOBufferInfo) == 24);
static_assert(offsetof(ASIOBufferInfo, channelNum) == 4 && offsetof(ASIOBufferInfo, buffers) == 8);
static_assert(sizeof(AsioTimeInfo) == 48);
static_assert(offsetof(AsioTimeInfo, systemTime) == 8 && offsetof(AsioTimeInfo, samplePosition) == 16 &&
              offsetof(AsioTimeInfo, sampleRate) == 24 && offsetof(AsioTimeInfo, flags) == 32 &&
              offsetof(AsioTimeInfo, reserved) == 36);
static_assert(sizeof(ASIOTimeCode) == 88);
static_assert(offsetof(ASIOTimeCode, timeCodeSamples) == 8 && offsetof(ASIOTimeCode, flags) == 16 &&
              offsetof(ASIOTimeCode, future) == 20);
static_assert(sizeof(ASIOTime) == 152);
static_assert(offsetof(ASIOTime, timeInfo) == 16 && offsetof(ASIOTime, timeCode) == 64);
static_assert(sizeof(ASIOCallbacks) == 32);
static_assert(offsetof(ASIOCallbacks, sampleRateDidChange) == 8 && offsetof(ASIOCallbacks, asioMessage) == 16 &&
              offsetof(ASIOCallbacks, bufferSwitchTimeInfo) == 24);
