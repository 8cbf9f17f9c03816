/*
 * Gives the driver and its host one shared vocabulary of numbers. Most values are four-character
 * codes that as_fourcc packs at compile time, so they can serve as enumerators and case labels. A
 * property call names an object, a selector and a scope from these tables, and its answer is
 * either a value or one of the error codes. The enums are unnamed and unscoped, so the compiler
 * does not stop a code of one group from being used in place of another.
 */
#pragma once
// Published constants of the audio-server plug-in interface: selectors, class ids, scopes, error
// codes, formats, IO operations and the interface UUIDs. Four-character codes are big-endian
// packings of their four characters.

#include <cstdint>

// The reference to an array of five accepts just a literal of four characters and its NUL. Each
// character goes through uint8_t first, because a signed char above 0x7F would otherwise spread
// its sign over the higher bytes. "glob" is 0x67, 0x6C, 0x6F, 0x62 and packs to 0x676C6F62.
constexpr uint32_t as_fourcc(const char (&c)[5]) {
  return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
         uint32_t(uint8_t(c[3]));
}

// Error codes.
enum : int32_t {
  kAudioHardwareNoError = 0,
  // The cast is needed because the enum's type is signed. ASCII characters stay below 0x80, so the
  // packed codes come out positive: test for failure with a comparison to kAudioHardwareNoError,
  // not with "less than zero".
  kAudioHardwareBadObjectError = int32_t(as_fourcc("!obj")),
  kAudioHardwareBadPropertySizeError = int32_t(as_fourcc("!siz")),
  kAudioHardwareIllegalOperationError = int32_t(as_fourcc("nope")),
  kAudioHardwareUnknownPropertyError = int32_t(as_fourcc("who?")),
  kAudioHardwareUnspecifiedError = int32_t(as_fourcc("what")),
  kAudioHardwareUnsupportedOperationError = int32_t(as_fourcc("unop")),
  kAudioDeviceUnsupportedFormatError = int32_t(as_fourcc("!dat")),
};
// Unlike the codes above, this one has its top bit set and is negative as an int32_t, as a failed
// HRESULT is.
constexpr int32_t E_NOINTERFACE = int32_t(0x80000004u);

// Objects, scopes, elements.
enum : uint32_t {
  kAudioObjectUnknown = 0,
  // The plug-in object has this fixed id, so the driver's other objects need ids from 2 upward.
  kAudioObjectPlugInObject = 1,
  kAudioObjectPropertyScopeGlobal = as_fourcc("glob"),
  kAudioObjectPropertyScopeInput = as_fourcc("inpt"),
  kAudioObjectPropertyScopeOutput = as_fourcc("outp"),
  // Element 0 stands for the object as a whole; single channels count from 1.
  kAudioObjectPropertyElementMain = 0,
};

// Class ids.
enum : uint32_t {
  kAudioObjectClassID = as_fourcc("aobj"),
  kAudioPlugInClassID = as_fourcc("aplg"),
  kAudioBoxClassID = as_fourcc("abox"),
  kAudioDeviceClassID = as_fourcc("adev"),
  kAudioStreamClassID = as_fourcc("astr"),
  // Base class of the volume control below. In the same way the boolean control is the base of
  // mute, and the selector control the base of data source.
  kAudioLevelControlClassID = as_fourcc("levl"),
  kAudioVolumeControlClassID = as_fourcc("vlme"),
  kAudioBooleanControlClassID = as_fourcc("togl"),
  kAudioMuteControlClassID = as_fourcc("mute"),
  kAudioSelectorControlClassID = as_fourcc("slct"),
  kAudioDataSourceControlClassID = as_fourcc("dsrc"),
};

// Selectors of the object, plug-in, box, device, stream and control tables.
enum : uint32_t {
  // Answers with the parent's class id, while the next selector answers with the object's own: a
  // volume control gives "levl" here and "vlme" there.
  kAudioObjectPropertyBaseClass = as_fourcc("bcls"),
  kAudioObjectPropertyClass = as_fourcc("clas"),
  kAudioObjectPropertyOwner = as_fourcc("stdv"),
  kAudioObjectPropertyName = as_fourcc("lnam"),
  kAudioObjectPropertyModelName = as_fourcc("lmod"),
  kAudioObjectPropertyManufacturer = as_fourcc("lmak"),
  kAudioObjectPropertyOwnedObjects = as_fourcc("ownd"),
  kAudioObjectPropertyIdentify = as_fourcc("iden"),
  kAudioObjectPropertySerialNumber = as_fourcc("snum"),
  kAudioObjectPropertyFirmwareVersion = as_fourcc("fwvn"),
  kAudioObjectPropertyControlList = as_fourcc("ctrl"),

  kAudioPlugInPropertyBoxList = as_fourcc("box#"),
  // The UID to look up arrives as the qualifier, and the answer is an object id.
  kAudioPlugInPropertyTranslateUIDToBox = as_fourcc("uidb"),
  kAudioPlugInPropertyDeviceList = as_fourcc("dev#"),
  kAudioPlugInPropertyTranslateUIDToDevice = as_fourcc("uidd"),
  kAudioPlugInPropertyResourceBundle = as_fourcc("rsrc"),

  kAudioBoxPropertyBoxUID = as_fourcc("buid"),
  // Same code as kAudioDevicePropertyTransportType, so the two cannot both be case labels of one
  // switch; the object's kind has to be settled first.
  kAudioBoxPropertyTransportType = as_fourcc("tran"),
  kAudioBoxPropertyHasAudio = as_fourcc("bhau"),
  kAudioBoxPropertyHasVideo = as_fourcc("bhvi"),
  kAudioBoxPropertyHasMIDI = as_fourcc("bhmi"),
  kAudioBoxPropertyIsProtected = as_fourcc("bpro"),
  kAudioBoxPropertyAcquired = as_fourcc("bxon"),
  kAudioBoxPropertyAcquisitionFailed = as_fourcc("bxof"),
  kAudioBoxPropertyDeviceList = as_fourcc("bdv#"),

  // The trailing space is part of the code: without it the literal would be too short for
  // as_fourcc.
  kAudioDevicePropertyDeviceUID = as_fourcc("uid "),
  kAudioDevicePropertyModelUID = as_fourcc("muid"),
  kAudioDevicePropertyTransportType = as_fourcc("tran"),
  kAudioDevicePropertyRelatedDevices = as_fourcc("akin"),
  kAudioDevicePropertyClockDomain = as_fourcc("clkd"),
  kAudioDevicePropertyDeviceIsAlive = as_fourcc("livn"),
  kAudioDevicePropertyDeviceIsRunning = as_fourcc("goin"),
  kAudioDevicePropertyNominalSampleRate = as_fourcc("nsrt"),
  kAudioDevicePropertyAvailableNominalSampleRates = as_fourcc("nsr#"),
  kAudioDevicePropertyIsHidden = as_fourcc("hidn"),
  // Distance in frames between successive zero time stamps: with a period of 16384 they fall at
  // sample times 0, 16384, 32768.
  kAudioDevicePropertyZeroTimeStampPeriod = as_fourcc("ring"),
  kAudioDevicePropertyIcon = as_fourcc("icon"),
  kAudioDevicePropertyStreams = as_fourcc("stm#"),
  kAudioDevicePropertyDeviceCanBeDefaultDevice = as_fourcc("dflt"),
  kAudioDevicePropertyDeviceCanBeDefaultSystemDevice = as_fourcc("sflt"),
  kAudioDevicePropertyLatency = as_fourcc("ltnc"),
  kAudioDevicePropertySafetyOffset = as_fourcc("saft"),
  kAudioDevicePropertyPreferredChannelsForStereo = as_fourcc("dch2"),
  kAudioDevicePropertyPreferredChannelLayout = as_fourcc("srnd"),

  kAudioStreamPropertyIsActive = as_fourcc("sact"),
  kAudioStreamPropertyDirection = as_fourcc("sdir"),
  kAudioStreamPropertyTerminalType = as_fourcc("term"),
  kAudioStreamPropertyStartingChannel = as_fourcc("schn"),
  // Shares its code with kAudioDevicePropertyLatency; the object asked tells them apart.
  kAudioStreamPropertyLatency = as_fourcc("ltnc"),
  kAudioStreamPropertyVirtualFormat = as_fourcc("sfmt"),
  kAudioStreamPropertyPhysicalFormat = as_fourcc("pft "),
  kAudioStreamPropertyAvailableVirtualFormats = as_fourcc("sfma"),
  kAudioStreamPropertyAvailablePhysicalFormats = as_fourcc("pfta"),

  kAudioControlPropertyScope = as_fourcc("cscp"),
  kAudioControlPropertyElement = as_fourcc("celm"),
  kAudioLevelControlPropertyScalarValue = as_fourcc("lcsv"),
  kAudioLevelControlPropertyDecibelValue = as_fourcc("lcdv"),
  kAudioLevelControlPropertyDecibelRange = as_fourcc("lcdr"),
  // The value to convert comes in through the data buffer and the result replaces it there, as for
  // the reverse conversion below.
  kAudioLevelControlPropertyConvertScalarToDecibels = as_fourcc("lcsd"),
  kAudioLevelControlPropertyConvertDecibelsToScalar = as_fourcc("lcds"),
  kAudioBooleanControlPropertyValue = as_fourcc("bcvl"),
  kAudioSelectorControlPropertyCurrentItem = as_fourcc("scci"),
  kAudioSelectorControlPropertyAvailableItems = as_fourcc("scai"),
  // The qualifier carries the id of the item whose name is wanted.
  kAudioSelectorControlPropertyItemName = as_fourcc("scin"),
};

// Values.
enum : uint32_t {
  kAudioDeviceTransportTypeVirtual = as_fourcc("virt"),
  kAudioStreamTerminalTypeLine = as_fourcc("line"),
  kAudioFormatLinearPCM = as_fourcc("lpcm"),
  // The two flags are bits to be combined: packed float samples have 0x1 | 0x8 = 0x9.
  kAudioFormatFlagIsFloat = 0x1,
  kAudioFormatFlagIsPacked = 0x8,
  kAudioChannelLayoutTag_UseChannelDescriptions = 0,
};

// IO operations. kAudioServerPlugInIOOperationProcessOutput is the one further operation that the
// test audio server offers; its code is this platform's own.
enum : uint32_t {
  kAudioServerPlugInIOOperationReadInput = as_fourcc("read"),
  kAudioServerPlugInIOOperationWriteMix = as_fourcc("rite"),
  kAudioServerPlugInIOOperationProcessOutput = as_fourcc("pout"),
};

// The interface UUIDs, as byte sequences.
#define kAudioServerPlugInTypeUUID_bytes \
  0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49, 0x1A, 0xB9, 0x85, 0xBE, 0xB9, 0x18, 0x70, 0x30, 0xDB
// Expands to sixteen separate arguments, not to one value, so it is usable only inside an argument
// list or an initializer.
#define kAudioServerPlugInDriverInterfaceUUID_bytes \
  0xEE, 0xA5, 0x77, 0x3D, 0xCC, 0x43, 0x49, 0xF1, 0x8E, 0x00, 0x8F, 0x96, 0xE7, 0xD2, 0x3B, 0x17
#define IUnknownUUID_bytes \
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46

// Each use expands to a call, so the including code must have CFUUIDGetConstantUUIDWithBytes
// declared. The result is a constant UUID that the caller does not release.
#define kAudioServerPlugInTypeUUID CFUUIDGetConstantUUIDWithBytes(nullptr, kAudioServerPlugInTypeUUID_bytes)
#define kAudioServerPlugInDriverInterfaceUUID \
  CFUUIDGetConstantUUIDWithBytes(nullptr, kAudioServerPlugInDriverInterfaceUUID_bytes)
#define IUnknownUUID CFUUIDGetConstantUUIDWithBytes(nullptr, IUnknownUUID_bytes)
