#pragma once
// A small reference-counted CoreFoundation subset: the types and calls that the driver and the
// test audio server use. Objects carry a type tag and an atomic count; every call is thread-safe
// as far as the object's own state goes. Create / Copy calls hand out a reference that the caller
// releases; Get calls do not. Immortal constants (the two booleans, constant UUIDs) ignore
// retain and release.

#include <cstdint>
#include <functional>

using Boolean = unsigned char;
using CFIndex = long;
using CFTypeID = unsigned long;
using CFOptionFlags = unsigned long;
using CFStringEncoding = uint32_t;

struct cf_object_s;
using CFTypeRef = const void*;
using CFAllocatorRef = const struct cf_allocator_s*;
using CFStringRef = const struct cf_string_s*;
using CFBooleanRef = const struct cf_boolean_s*;
using CFNumberRef = const struct cf_number_s*;
using CFArrayRef = const struct cf_array_s*;
using CFDictionaryRef = const struct cf_dictionary_s*;
using CFDataRef = const struct cf_data_s*;
using CFURLRef = const struct cf_url_s*;
using CFUUIDRef = const struct cf_uuid_s*;
using CFBundleRef = struct cf_bundle_s*;
using CFPropertyListRef = CFTypeRef;

extern "C" {

extern const CFAllocatorRef kCFAllocatorDefault;

CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
CFIndex CFGetRetainCount(CFTypeRef cf);
CFTypeID CFGetTypeID(CFTypeRef cf);
Boolean CFEqual(CFTypeRef a, CFTypeRef b);

CFTypeID CFStringGetTypeID();
CFTypeID CFBooleanGetTypeID();
CFTypeID CFNumberGetTypeID();
CFTypeID CFArrayGetTypeID();
CFTypeID CFDictionaryGetTypeID();
CFTypeID CFDataGetTypeID();
CFTypeID CFURLGetTypeID();
CFTypeID CFUUIDGetTypeID();
CFTypeID CFBundleGetTypeID();

// Strings (UTF-8 is the only encoding).
enum : CFStringEncoding { kCFStringEncodingUTF8 = 0x08000100 };
enum CFComparisonResult : CFIndex { kCFCompareLessThan = -1, kCFCompareEqualTo = 0, kCFCompareGreaterThan = 1 };
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding);
CFStringRef CFStringCreateCopy(CFAllocatorRef alloc, CFStringRef s);
CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFOptionFlags options);
// Copies the text with its NUL; false when it does not fit.
Boolean CFStringGetCString(CFStringRef s, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
CFIndex CFStringGetLength(CFStringRef s);

// Booleans.
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
Boolean CFBooleanGetValue(CFBooleanRef b);

// Numbers.
enum CFNumberType : CFIndex {
  kCFNumberSInt32Type = 3,
  kCFNumberSInt64Type = 4,
  kCFNumberFloat32Type = 5,
  kCFNumberFloat64Type = 6,
  kCFNumberDoubleType = 13,
};
CFNumberRef CFNumberCreate(CFAllocatorRef alloc, CFNumberType type, const void* valuePtr);
Boolean CFNumberGetValue(CFNumberRef n, CFNumberType type, void* valuePtr);

// Arrays and dictionaries retain their values (the callbacks argument is accepted and ignored).
struct CFArrayCallBacks { CFIndex version; };
struct CFDictionaryKeyCallBacks { CFIndex version; };
struct CFDictionaryValueCallBacks { CFIndex version; };
extern const CFArrayCallBacks kCFTypeArrayCallBacks;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;
CFArrayRef CFArrayCreate(CFAllocatorRef alloc, const void** values, CFIndex count, const CFArrayCallBacks* cb);
CFArrayRef CFArrayCreateCopy(CFAllocatorRef alloc, CFArrayRef a);
CFIndex CFArrayGetCount(CFArrayRef a);
const void* CFArrayGetValueAtIndex(CFArrayRef a, CFIndex i);
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef alloc, const void** keys, const void** values, CFIndex count,
                                   const CFDictionaryKeyCallBacks* kcb, const CFDictionaryValueCallBacks* vcb);
CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef alloc, CFDictionaryRef d);
CFIndex CFDictionaryGetCount(CFDictionaryRef d);
const void* CFDictionaryGetValue(CFDictionaryRef d, const void* key);

// Data.
CFDataRef CFDataCreate(CFAllocatorRef alloc, const uint8_t* bytes, CFIndex length);
CFDataRef CFDataCreateCopy(CFAllocatorRef alloc, CFDataRef d);
CFIndex CFDataGetLength(CFDataRef d);
const uint8_t* CFDataGetBytePtr(CFDataRef d);

// URLs (file-system paths only).
enum CFURLPathStyle : CFIndex { kCFURLPOSIXPathStyle = 0 };
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef alloc, CFStringRef path, CFURLPathStyle style,
                                       Boolean isDirectory);
CFURLRef CFURLCreateCopyAppendingPathExtension(CFAllocatorRef alloc, CFURLRef url, CFStringRef extension);
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, uint8_t* buffer, CFIndex maxLen);
// "file://" + the path.
CFStringRef CFURLGetString(CFURLRef url);

// UUIDs.
struct CFUUIDBytes {
  uint8_t byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7;
  uint8_t byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15;
};
static_assert(sizeof(CFUUIDBytes) == 16);
CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef alloc, CFUUIDBytes bytes);
// One immortal object per byte sequence.
CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef alloc, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3,
                                         uint8_t b4, uint8_t b5, uint8_t b6, uint8_t b7, uint8_t b8, uint8_t b9,
                                         uint8_t b10, uint8_t b11, uint8_t b12, uint8_t b13, uint8_t b14,
                                         uint8_t b15);
CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid);

// Bundles: identifiers resolve through a registry that the host fills (standin_hooks.h).
CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef identifier);
// <bundle folder>/Contents/Resources/<name>[.<type>]; null when either is missing.
CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef name, CFStringRef type, CFStringRef subDir);

}  // extern "C"
