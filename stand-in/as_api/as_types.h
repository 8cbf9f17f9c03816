/*
 * Declares the binary contract between an audio server and a driver plug-in. The host calls the
 * driver through a table of function pointers and hands it a second table for calls back, for
 * storage, change notices and configuration requests. Objects are plain ids; a property is reached
 * by an id plus an address, and its value travels as raw bytes with a size. Both sides must agree
 * on each offset, so the assertions pin the record sizes, and fields or table entries must not be
 * reordered.
 */
#pragma once
// The audio-server plug-in interface as the driver sees it: scalar types, the object model's
// addresses and value records, the host and driver function tables, and the published constants
// that the driver uses. Declared here for this platform; layouts follow the published sizes.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "stand-in/as_api/cf.h"

using OSStatus = int32_t;
using UInt8 = uint8_t;
using UInt16 = uint16_t;
using SInt16 = int16_t;
using UInt32 = uint32_t;
using UInt64 = uint64_t;
using SInt32 = int32_t;
using SInt64 = int64_t;
using Float32 = float;
using Float64 = double;

using AudioObjectID = UInt32;
using AudioClassID = UInt32;
using AudioObjectPropertySelector = UInt32;
using AudioObjectPropertyScope = UInt32;
using AudioObjectPropertyElement = UInt32;
using AudioFormatID = UInt32;
using AudioFormatFlags = UInt32;
using AudioChannelLabel = UInt32;
using AudioChannelLayoutTag = UInt32;

// Three 32-bit fields without padding, so a list of addresses, as PropertiesChanged takes it, is a
// plain array with a stride of 12.
struct AudioObjectPropertyAddress {
  AudioObjectPropertySelector mSelector;
  AudioObjectPropertyScope mScope;
  AudioObjectPropertyElement mElement;
};
static_assert(sizeof(AudioObjectPropertyAddress) == 12);

// A single permitted value is written with both ends equal, such as 48000 to 48000.
struct AudioValueRange {
  Float64 mMinimum;
  Float64 mMaximum;
};
static_assert(sizeof(AudioValueRange) == 16);

// For linear PCM the sizes depend on one another. Interleaved stereo of 32-bit floats has 2
// channels, 32 bits per channel, 2 x 4 = 8 bytes per frame, 1 frame per packet and so 8 bytes per
// packet.
struct AudioStreamBasicDescription {
  Float64 mSampleRate;
  AudioFormatID mFormatID;
  AudioFormatFlags mFormatFlags;
  UInt32 mBytesPerPacket;
  UInt32 mFramesPerPacket;
  UInt32 mBytesPerFrame;
  UInt32 mChannelsPerFrame;
  UInt32 mBitsPerChannel;
  UInt32 mReserved;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

// One entry of a list of available formats: 40 bytes of format and 16 of rate range.
struct AudioStreamRangedDescription {
  AudioStreamBasicDescription mFormat;
  AudioValueRange mSampleRateRange;
};
static_assert(sizeof(AudioStreamRangedDescription) == 56);

struct AudioChannelDescription {
  AudioChannelLabel mChannelLabel;
  UInt32 mChannelFlags;
  Float32 mCoordinates[3];
};
static_assert(sizeof(AudioChannelDescription) == 20);

struct AudioChannelLayout {
  AudioChannelLayoutTag mChannelLayoutTag;
  UInt32 mChannelBitmap;
  UInt32 mNumberChannelDescriptions;
  // Only the first entry is declared; the rest follow it in memory. Two channels need 12 + 2 x 20
  // = 52 bytes, so sizeof is the right size for one description only.
  AudioChannelDescription mChannelDescriptions[1];
};
// 12 bytes of header, then n descriptions of 20 bytes.
static_assert(offsetof(AudioChannelLayout, mChannelDescriptions) == 12);
static_assert(sizeof(AudioChannelLayout) == 12 + 20);

struct SMPTETime {
  SInt16 mSubframes;
  SInt16 mSubframeDivisor;
  UInt32 mCounter;
  UInt32 mType;
  UInt32 mFlags;
  SInt16 mHours;
  SInt16 mMinutes;
  SInt16 mSeconds;
  SInt16 mFrames;
};
static_assert(sizeof(SMPTETime) == 24);

// mFlags tells which of the other fields are valid, so a reader checks it before using a time. The
// size is 4 x 8 + 24 + 2 x 4 = 64.
struct AudioTimeStamp {
  Float64 mSampleTime;
  UInt64 mHostTime;
  Float64 mRateScalar;
  UInt64 mWordClockTime;
  SMPTETime mSMPTETime;
  UInt32 mFlags;
  UInt32 mReserved;
};
static_assert(sizeof(AudioTimeStamp) == 64);

// The 8-byte counter and the 4-byte frame size end at 12; four bytes of padding bring the first
// time stamp to 16, which the assertion below holds fast.
struct AudioServerPlugInIOCycleInfo {
  UInt64 mIOCycleCounter;
  UInt32 mNominalIOBufferFrameSize;
  AudioTimeStamp mInputTime;
  AudioTimeStamp mOutputTime;
  AudioTimeStamp mMainHostTime;
  Float64 mDeviceHostTicksPerFrame;
};
static_assert(offsetof(AudioServerPlugInIOCycleInfo, mInputTime) == 16);
static_assert(sizeof(AudioServerPlugInIOCycleInfo) == 16 + 3 * 64 + 8);

// Padding after mIsNativeEndian aligns the string reference. The size of 24 assumes 8-byte
// pointers, so a 32-bit build stops at the assertion.
struct AudioServerPlugInClientInfo {
  UInt32 mClientID;
  pid_t mProcessID;
  Boolean mIsNativeEndian;
  CFStringRef mBundleID;
};
static_assert(sizeof(AudioServerPlugInClientInfo) == 24);

// Declared ahead because the table's own functions take a reference to the table.
struct AudioServerPlugInHostInterface;
using AudioServerPlugInHostRef = const AudioServerPlugInHostInterface*;

// Filled in by the host and called by the driver, which passes the table itself back as the first
// argument.
struct AudioServerPlugInHostInterface {
  OSStatus (*PropertiesChanged)(AudioServerPlugInHostRef inHost, AudioObjectID inObjectID,
                                UInt32 inNumberAddresses, const AudioObjectPropertyAddress* inAddresses);
  // By the Core Foundation naming rule for Copy, the driver owns the returned object and releases
  // it.
  OSStatus (*CopyFromStorage)(AudioServerPlugInHostRef inHost, CFStringRef inKey, CFPropertyListRef* outData);
  OSStatus (*WriteToStorage)(AudioServerPlugInHostRef inHost, CFStringRef inKey, CFPropertyListRef inData);
  OSStatus (*DeleteFromStorage)(AudioServerPlugInHostRef inHost, CFStringRef inKey);
  // Asks only. The host later answers through PerformDeviceConfigurationChange or
  // AbortDeviceConfigurationChange with the same action and info, so what inChangeInfo points to
  // must live until then.
  OSStatus (*RequestDeviceConfigurationChange)(AudioServerPlugInHostRef inHost, AudioObjectID inDeviceObjectID,
                                               UInt64 inChangeAction, void* inChangeInfo);
};
static_assert(sizeof(AudioServerPlugInHostInterface) == 5 * sizeof(void*));

using HRESULT = SInt32;
using ULONG = UInt32;
using LPVOID = void*;
using REFIID = CFUUIDBytes;

struct AudioServerPlugInDriverInterface;
using AudioServerPlugInDriverRef = AudioServerPlugInDriverInterface**;

// COM-style table. A driver reference points to a pointer to it, so a call reads
// (*driver)->StartIO(driver, ...), and an object whose first member is the table pointer can be
// recovered from its reference.
struct AudioServerPlugInDriverInterface {
  // Holds the first slot so that QueryInterface stays in the second, where COM callers look for
  // it.
  void* _reserved;
  // REFIID is a byte record here, so the id is passed by value. A successful query adds a
  // reference that the caller later gives back with Release.
  HRESULT (*QueryInterface)(void* inDriver, REFIID inUUID, LPVOID* outInterface);
  ULONG (*AddRef)(void* inDriver);
  ULONG (*Release)(void* inDriver);
  // Supplies the host reference that the driver needs as first argument of its calls to the host
  // table.
  OSStatus (*Initialize)(AudioServerPlugInDriverRef inDriver, AudioServerPlugInHostRef inHost);
  OSStatus (*CreateDevice)(AudioServerPlugInDriverRef inDriver, CFDictionaryRef inDescription,
                           const AudioServerPlugInClientInfo* inClientInfo, AudioObjectID* outDeviceObjectID);
  OSStatus (*DestroyDevice)(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID);
  // Introduces a client; its mClientID is the inClientID of the IO calls below.
  OSStatus (*AddDeviceClient)(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                              const AudioServerPlugInClientInfo* inClientInfo);
  OSStatus (*RemoveDeviceClient)(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                                 const AudioServerPlugInClientInfo* inClientInfo);
  OSStatus (*PerformDeviceConfigurationChange)(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                                               UInt64 inChangeAction, void* inChangeInfo);
  OSStatus (*AbortDeviceConfigurationChange)(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                                             UInt64 inChangeAction, void* inChangeInfo);
  // Returns a Boolean, so it cannot report why a property is absent.
  Boolean (*HasProperty)(AudioServerPlugInDriverRef inDriver, AudioObjectID inObjectID, pid_t inClientProcessID,
                         const AudioObjectPropertyAddress* inAddress);
  OSStatus (*IsPropertySettable)(AudioServerPlugInDriverRef inDriver, AudioObjectID inObjectID,
                                 pid_t inClientProcessID, const AudioObjectPropertyAddress* inAddress,
                                 Boolean* outIsSettable);
  // Lets the caller size its buffer before GetPropertyData, which matters for lists: three object
  // ids take 3 x 4 = 12 bytes. The qualifier is extra input that some selectors need.
  OSStatus (*GetPropertyDataSize)(AudioServerPlugInDriverRef inDriver, AudioObjectID inObjectID,
                                  pid_t inClientProcessID, const AudioObjectPropertyAddress* inAddress,
                                  UInt32 inQualifierDataSize, const void* inQualifierData, UInt32* outDataSize);
  // inDataSize is the room in outData, and outDataSize receives the number of bytes written.
  OSStatus (*GetPropertyData)(AudioServerPlugInDriverRef inDriver, AudioObjectID inObjectID, pid_t inClientProcessID,
                              const AudioObjectPropertyAddress* inAddress, UInt32 inQualifierDataSize,
                              const void* inQualifierData, UInt32 inDataSize, UInt32* outDataSize, void* outData);
  OSStatus (*SetPropertyData)(AudioServerPlugInDriverRef inDriver, AudioObjectID inObjectID, pid_t inClientProcessID,
                              const AudioObjectPropertyAddress* inAddress, UInt32 inQualifierDataSize,
                              const void* inQualifierData, UInt32 inDataSize, const void* inData);
  OSStatus (*StartIO)(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID, UInt32 inClientID);
  OSStatus (*StopIO)(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID, UInt32 inClientID);
  // Returns a matching pair of sample time and host time, from which the host extrapolates the
  // device clock. A changed seed tells it that the old timeline no longer holds.
  OSStatus (*GetZeroTimeStamp)(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID, UInt32 inClientID,
                               Float64* outSampleTime, UInt64* outHostTime, UInt64* outSeed);
  // Asked per operation: outWillDo says whether the driver takes part, outWillDoInPlace whether
  // the main buffer alone is enough.
  OSStatus (*WillDoIOOperation)(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                                UInt32 inClientID, UInt32 inOperationID, Boolean* outWillDo,
                                Boolean* outWillDoInPlace);
  OSStatus (*BeginIOOperation)(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID, UInt32 inClientID,
                               UInt32 inOperationID, UInt32 inIOBufferFrameSize,
                               const AudioServerPlugInIOCycleInfo* inIOCycleInfo);
  // Runs between BeginIOOperation and EndIOOperation for one stream. The secondary buffer matters
  // for an operation that was declared not in place.
  OSStatus (*DoIOOperation)(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID,
                            AudioObjectID inStreamObjectID, UInt32 inClientID, UInt32 inOperationID,
                            UInt32 inIOBufferFrameSize, const AudioServerPlugInIOCycleInfo* inIOCycleInfo,
                            void* ioMainBuffer, void* ioSecondaryBuffer);
  OSStatus (*EndIOOperation)(AudioServerPlugInDriverRef inDriver, AudioObjectID inDeviceObjectID, UInt32 inClientID,
                             UInt32 inOperationID, UInt32 inIOBufferFrameSize,
                             const AudioServerPlugInIOCycleInfo* inIOCycleInfo);
};
static_assert(sizeof(AudioServerPlugInDriverInterface) == 23 * sizeof(void*));

#include "stand-in/as_api/as_constants.h"
