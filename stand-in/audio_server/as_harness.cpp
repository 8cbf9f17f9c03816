/*
 * Hosts a driver module as an audio server would: it loads the module, hands it a host interface,
 * and lets a caller set properties, print them and wait for what the driver reports. The callbacks
 * find their object through the host pointer and record log lines, notifications, stored settings
 * and change requests under m_mutex. A thread started in the constructor takes the requests one by
 * one and calls the driver with that lock released. load comes before initialize, and unload waits
 * until both the requests and the task queues are quiet.
 */
#include "stand-in/audio_server/as_harness.h"

#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string_view>

#include "shared/ipc/json_text.h"
#include "shared/cmd_line.h"
#include "stand-in/as_api/standin_hooks.h"

namespace {
constexpr const char* bundle_id = "com.veltrona.tarnel_io.driver";

// Reads the system clock directly, so the times in the log keep running while the manual host
// clock is on.
uint64_t mono_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// A null reference gives an empty text. The caller keeps its own reference to the string.
std::string cf_text(CFStringRef s) {
  if (!s) return "";
  std::vector<char> buf(size_t(CFStringGetLength(s)) + 1);
  CFStringGetCString(s, buf.data(), CFIndex(buf.size()), kCFStringEncodingUTF8);
  return buf.data();
}

// Text and numbers become new objects that the caller owns, booleans the shared constants. Null,
// arrays and objects have no counterpart here and give a null pointer.
CFPropertyListRef json_to_cf(const nlohmann::json& v) {
  if (v.is_boolean()) return v.get<bool>() ? kCFBooleanTrue : kCFBooleanFalse;
  if (v.is_string()) return CFStringCreateWithCString(kCFAllocatorDefault, v.get<std::string>().c_str(), kCFStringEncodingUTF8);
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &i);
  }
  if (v.is_number()) {
    double d = v.get<double>();
    return CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &d);
  }
  return nullptr;
}

// The way back, for values the driver stores. Every number is read as a double, so an integer 5 is
// kept as 5.0 and json_to_cf later returns it as a Float64 number. Types other than boolean, text
// and number become JSON null.
nlohmann::json cf_to_json(CFPropertyListRef v) {
  if (!v) return nullptr;
  const CFTypeID t = CFGetTypeID(v);
  if (t == CFBooleanGetTypeID()) return bool(CFBooleanGetValue(CFBooleanRef(v)));
  if (t == CFStringGetTypeID()) return cf_text(CFStringRef(v));
  if (t == CFNumberGetTypeID()) {
    double d = 0;
    CFNumberGetValue(CFNumberRef(v), kCFNumberFloat64Type, &d);
    return d;
  }
  return nullptr;
}

// Every selector the walk asks about.
const uint32_t walk_selectors[] = {
    kAudioObjectPropertyBaseClass, kAudioObjectPropertyClass, kAudioObjectPropertyOwner, kAudioObjectPropertyName,
    kAudioObjectPropertyModelName, kAudioObjectPropertyManufacturer, kAudioObjectPropertyOwnedObjects,
    kAudioObjectPropertyIdentify, kAudioObjectPropertySerialNumber, kAudioObjectPropertyFirmwareVersion,
    kAudioObjectPropertyControlList, kAudioPlugInPropertyBoxList, kAudioPlugInPropertyDeviceList,
    kAudioPlugInPropertyResourceBundle, kAudioBoxPropertyBoxUID, kAudioBoxPropertyTransportType,
    kAudioBoxPropertyHasAudio, kAudioBoxPropertyHasVideo, kAudioBoxPropertyHasMIDI, kAudioBoxPropertyIsProtected,
    kAudioBoxPropertyAcquired, kAudioBoxPropertyAcquisitionFailed, kAudioBoxPropertyDeviceList,
    kAudioDevicePropertyDeviceUID, kAudioDevicePropertyModelUID, kAudioDevicePropertyRelatedDevices,
    kAudioDevicePropertyClockDomain, kAudioDevicePropertyDeviceIsAlive, kAudioDevicePropertyDeviceIsRunning,
    kAudioDevicePropertyNominalSampleRate, kAudioDevicePropertyAvailableNominalSampleRates,
    kAudioDevicePropertyIsHidden, kAudioDevicePropertyZeroTimeStampPeriod, kAudioDevicePropertyIcon,
    kAudioDevicePropertyStreams, kAudioDevicePropertyDeviceCanBeDefaultDevice,
    kAudioDevicePropertyDeviceCanBeDefaultSystemDevice, kAudioDevicePropertyLatency,
    kAudioDevicePropertySafetyOffset, kAudioDevicePropertyPreferredChannelsForStereo,
    kAudioDevicePropertyPreferredChannelLayout, kAudioStreamPropertyIsActive, kAudioStreamPropertyDirection,
    kAudioStreamPropertyTerminalType, kAudioStreamPropertyStartingChannel, kAudioStreamPropertyVirtualFormat,
    kAudioStreamPropertyPhysicalFormat, kAudioStreamPropertyAvailableVirtualFormats,
    kAudioStreamPropertyAvailablePhysicalFormats, kAudioControlPropertyScope, kAudioControlPropertyElement,
    kAudioLevelControlPropertyScalarValue, kAudioLevelControlPropertyDecibelValue,
    kAudioLevelControlPropertyDecibelRange, kAudioLevelControlPropertyConvertScalarToDecibels,
    kAudioLevelControlPropertyConvertDecibelsToScalar, kAudioBooleanControlPropertyValue,
    kAudioSelectorControlPropertyCurrentItem, kAudioSelectorControlPropertyAvailableItems,
};

// The shape of a property's raw bytes: kind_of chooses it from the selector and format_value
// prints by it.
enum class vk { u32, code, ids, text, url, f64, f32, ranges, range, format, formats, layout };

// A selector without a case is printed as one 32-bit integer, so an addition to walk_selectors
// whose value has another shape needs a case here too.
vk kind_of(uint32_t sel) {
  switch (sel) {
    case kAudioObjectPropertyBaseClass: case kAudioObjectPropertyClass: case kAudioBoxPropertyTransportType:
    case kAudioStreamPropertyTerminalType: case kAudioControlPropertyScope:
      return vk::code;
    case kAudioObjectPropertyOwnedObjects: case kAudioObjectPropertyControlList: case kAudioPlugInPropertyBoxList:
    case kAudioPlugInPropertyDeviceList: case kAudioBoxPropertyDeviceList: case kAudioDevicePropertyRelatedDevices:
    // The stereo channels are channel numbers, not object ids, but they have the same shape: a
    // plain array of 32-bit integers.
    case kAudioDevicePropertyStreams: case kAudioDevicePropertyPreferredChannelsForStereo:
    case kAudioSelectorControlPropertyAvailableItems:
      return vk::ids;
    case kAudioObjectPropertyName: case kAudioObjectPropertyModelName: case kAudioObjectPropertyManufacturer:
    case kAudioObjectPropertySerialNumber: case kAudioObjectPropertyFirmwareVersion:
    case kAudioPlugInPropertyResourceBundle: case kAudioBoxPropertyBoxUID: case kAudioDevicePropertyDeviceUID:
    case kAudioDevicePropertyModelUID:
      return vk::text;
    case kAudioDevicePropertyIcon: return vk::url;
    case kAudioDevicePropertyNominalSampleRate: return vk::f64;
    case kAudioLevelControlPropertyScalarValue: case kAudioLevelControlPropertyDecibelValue:
    case kAudioLevelControlPropertyConvertScalarToDecibels: case kAudioLevelControlPropertyConvertDecibelsToScalar:
      return vk::f32;
    case kAudioDevicePropertyAvailableNominalSampleRates: return vk::ranges;
    case kAudioLevelControlPropertyDecibelRange: return vk::range;
    case kAudioStreamPropertyVirtualFormat: case kAudioStreamPropertyPhysicalFormat: return vk::format;
    case kAudioStreamPropertyAvailableVirtualFormats: case kAudioStreamPropertyAvailablePhysicalFormats:
      return vk::formats;
    case kAudioDevicePropertyPreferredChannelLayout: return vk::layout;
    default: return vk::u32;
  }
}

// Nine significant digits are enough to tell any two float32 values apart, and %g drops trailing
// zeros, so 48000.0 prints as 48000.
std::string g9(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.9g", v);
  return b;
}

// Uses the field order and braces that as_parse_set_spec reads, for example
// {48000,'lpcm',9,8,1,8,2,32}.
std::string format_asbd(const AudioStreamBasicDescription& f) {
  return "{" + g9(f.mSampleRate) + "," + as_harness_t::fourcc(f.mFormatID) + "," + std::to_string(f.mFormatFlags) + "," +
         std::to_string(f.mBytesPerPacket) + "," + std::to_string(f.mFramesPerPacket) + "," +
         std::to_string(f.mBytesPerFrame) + "," + std::to_string(f.mChannelsPerFrame) + "," +
         std::to_string(f.mBitsPerChannel) + "}";
}
}  // namespace

// Takes the high byte first: 0x6E737274 gives 'nsrt', six characters with the quotes. Callers that
// want the bare code take substr(1, 4).
std::string as_harness_t::fourcc(uint32_t c) {
  std::string s = "'";
  for (int i = 3; i >= 0; --i) s += char((c >> (8 * i)) & 0xFF);
  return s + "'";
}

// Any other text counts as the global scope here, whereas as_parse_set_spec throws on an unknown
// one.
uint32_t as_harness_t::parse_scope(const std::string& s) {
  if (s == "inpt") return kAudioObjectPropertyScopeInput;
  if (s == "outp") return kAudioObjectPropertyScopeOutput;
  return kAudioObjectPropertyScopeGlobal;
}

as_harness_t::as_harness_t() : m_start_ns(mono_ns()) {
  m_host.iface.PropertiesChanged = host_properties_changed;
  m_host.iface.CopyFromStorage = host_copy_from_storage;
  m_host.iface.WriteToStorage = host_write_to_storage;
  m_host.iface.DeleteFromStorage = host_delete_from_storage;
  m_host.iface.RequestDeviceConfigurationChange = host_request_config_change;
  // Lets the static callbacks get back to this object through self.
  m_host.owner = this;
  m_config_thread = std::thread([this] { config_thread_body(); });
}

// The driver may ask for a configuration change until it is unloaded: the configuration thread
// serves it until then.
as_harness_t::~as_harness_t() {
  if (m_handle) unload();
  // Set only when unload ran out of time. After its other failures the configuration thread can
  // still be stopped and joined below.
  if (m_in_flight) {
    // Neither the module nor this object may go while the driver's work runs on: the process ends.
    std::fprintf(stderr, "as_harness_t: %s\n", m_error.c_str());
    std::fflush(stdout);
    std::_Exit(70);
  }
  {
    // Changed under the lock, so the thread cannot miss it between testing its condition and going
    // to sleep.
    std::lock_guard lock(m_mutex);
    m_config_stop = true;
  }
  m_cv.notify_all();
  m_config_thread.join();
}

// The driver passes back the pointer it got in initialize, the address of m_host.iface. The cast
// holds only while iface is the first member of host_block_t.
as_harness_t* as_harness_t::self(AudioServerPlugInHostRef host) {
  return reinterpret_cast<const host_block_t*>(host)->owner;
}

uint64_t as_harness_t::now_ms() const { return (mono_ns() - m_start_ns) / 1000000ull; }

// Takes m_mutex itself, so a caller must not hold it. The file is opened to append and closed
// again for each line, so no line stays behind in a stream buffer.
void as_harness_t::log_line(const std::string& line) {
  std::lock_guard lock(m_mutex);
  m_lines.push_back(line);
  if (!m_notify_log.empty()) {
    std::ofstream f(m_notify_log, std::ios::app);
    f << line << "\n";
  }
}

std::vector<std::string> as_harness_t::log_lines() const {
  std::lock_guard lock(m_mutex);
  return m_lines;
}

// Opens the module, finds entry_point, asks it for the plug-in type and queries the result for the
// driver interface. Each failure leaves its reason in m_error. After a failure past dlopen
// m_handle stays set, so unload or the destructor can still close the module.
bool as_harness_t::load(const std::string& folder) {
  // Registered before dlopen, so that a bundle lookup made by the driver's own code already finds
  // the folder.
  standin_bundle_register(bundle_id, folder.c_str());
  m_module_path = folder + "/Contents/lib/tarnel-io-driver.so";
  m_handle = dlopen(m_module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_handle) {
    m_error = std::string("dlopen: ") + dlerror();
    return false;
  }
  using factory_t = void* (*)(CFAllocatorRef, CFUUIDRef);
  auto factory = reinterpret_cast<factory_t>(dlsym(m_handle, "entry_point"));
  if (!factory) {
    m_error = "no entry_point";
    return false;
  }
  void* r = factory(kCFAllocatorDefault, kAudioServerPlugInTypeUUID);
  if (!r) {
    m_error = "entry_point refused the plug-in type";
    return false;
  }
  // The factory gives a pointer to an interface pointer, hence the calls through *ref with ref
  // itself as the first argument.
  auto ref = static_cast<AudioServerPlugInDriverRef>(r);
  void* out = nullptr;
  if ((*ref)->QueryInterface(ref, CFUUIDGetUUIDBytes(kAudioServerPlugInDriverInterfaceUUID), &out) != 0 || !out) {
    m_error = "no driver interface";
    return false;
  }
  m_ref = static_cast<AudioServerPlugInDriverRef>(out);
  return true;
}

// Call it only after load has returned true. From here on the driver holds the address of
// m_host.iface and may call back from its own threads.
OSStatus as_harness_t::initialize() { return drv()->Initialize(m_ref, &m_host.iface); }

// Gives false when nothing is loaded, when the driver's work outlasts bound_ms, or when the module
// is still resident after dlclose. On a timeout the module stays open, because its code may still
// be running. bound_ms covers the whole wait: of 1000 ms, a first wait of 300 leaves about 700 for
// the drain.
bool as_harness_t::unload(int bound_ms) {
  if (!m_handle) return false;
  m_in_flight = false;
  // A task of the driver may ask for a change, and a change performed may queue tasks: done when
  // the queues are drained and no request came meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  for (;;) {
    bool idle = false;
    {
      std::unique_lock lock(m_mutex);
      idle = m_cv.wait_until(lock, deadline, [this] { return m_config_requests.empty() && m_config_busy == 0; });
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The remaining time is held at 0 or above, because a negative count cast to uint64_t would
    // become an enormous timeout.
    if (!idle || !tq_drain_within(uint64_t(std::max<int64_t>(left.count(), 0)))) {
      m_in_flight = true;
      m_error = "unload: the driver's configuration changes and tasks did not end within " +
                std::to_string(bound_ms) + " ms";
      return false;
    }
    std::lock_guard lock(m_mutex);
    if (m_config_requests.empty() && m_config_busy == 0) break;
  }
  dlclose(m_handle);
  m_handle = nullptr;
  m_ref = nullptr;
  // RTLD_NOLOAD loads nothing: it gives a handle only if the module is still resident. That handle
  // counts as a reference of its own, which the dlclose below gives back.
  void* again = dlopen(m_module_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (again) {
    dlclose(again);
    m_error = "unload: the module is still loaded after dlclose";
    return false;
  }
  return true;
}

// Later changes to the storage are written to this path. Text that does not parse, or that is not
// a JSON object, counts as an empty object; a file that cannot be opened leaves an object already
// in memory as it is. Nothing is written here.
void as_harness_t::set_storage_file(const std::string& path) {
  std::lock_guard lock(m_mutex);
  m_storage_file = path;
  std::ifstream f(path, std::ios::binary);
  if (f) {
    try {
      // The driver's stored settings: a text from outside like any other.
      m_storage = ipc::json_parse_text(std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()));
    } catch (...) {
      m_storage = nlohmann::json::object();
    }
  }
  if (!m_storage.is_object()) m_storage = nlohmann::json::object();
}

void as_harness_t::set_notify_log(const std::string& path) {
  std::lock_guard lock(m_mutex);
  m_notify_log = path;
}

nlohmann::json as_harness_t::storage() const {
  std::lock_guard lock(m_mutex);
  return m_storage;
}

// Replaces all stored settings at once and writes them out. The driver is not told; it sees them
// when it next reads a key.
void as_harness_t::set_storage(const nlohmann::json& j) {
  std::lock_guard lock(m_mutex);
  m_storage = j;
  save_storage_locked();
}

// The caller holds m_mutex. The whole file is rewritten each time; without a path the settings
// live in memory only.
void as_harness_t::save_storage_locked() {
  if (m_storage_file.empty()) return;
  std::ofstream f(m_storage_file, std::ios::trunc);
  f << m_storage.dump() << "\n";
}

std::vector<as_notification_t> as_harness_t::notifications() const {
  std::lock_guard lock(m_mutex);
  return m_notes;
}

// Clears only the recorded notifications; the log lines stay.
void as_harness_t::clear_notifications() {
  std::lock_guard lock(m_mutex);
  m_notes.clear();
}

// Tests pred at once and again after each wake-up, and returns its last result when the time is
// over. pred runs with m_mutex held, so it must not call methods that lock it, such as
// notifications or log_lines.
bool as_harness_t::wait_notifications(const std::function<bool(const std::vector<as_notification_t>&)>& pred,
                                      int timeout_ms) {
  std::unique_lock lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return pred(m_notes); });
}

OSStatus as_harness_t::host_properties_changed(AudioServerPlugInHostRef host, AudioObjectID id, UInt32 n,
                                               const AudioObjectPropertyAddress* a) {
  as_harness_t* h = self(host);
  // The time is read once, so the record and the log line carry the same value.
  as_notification_t note{h->now_ms(), id, {}};
  std::string line = "t_ms=" + std::to_string(note.t_ms) + " notify obj=" + std::to_string(id);
  // With a null address array the notification is still recorded, with no addresses.
  for (UInt32 i = 0; i < n && a; ++i) {
    note.addresses.push_back(a[i]);
    const std::string sel = fourcc(a[i].mSelector);
    line += " " + sel.substr(1, 4) + "/" + fourcc(a[i].mScope).substr(1, 4) + "/" + std::to_string(a[i].mElement);
  }
  // Comes before the lock below, because log_line takes the same mutex.
  h->log_line(line);
  {
    std::lock_guard lock(h->m_mutex);
    h->m_notes.push_back(std::move(note));
  }
  // Wakes everyone, since the configuration thread and the callers of the wait methods share m_cv,
  // each with its own condition.
  h->m_cv.notify_all();
  return 0;
}

// A missing key gives an error and leaves *out null. A value that is found is built anew by
// json_to_cf on each call, so text and numbers belong to the driver, which has to release them.
OSStatus as_harness_t::host_copy_from_storage(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef* out) {
  as_harness_t* h = self(host);
  if (!out) return kAudioHardwareIllegalOperationError;
  *out = nullptr;
  std::lock_guard lock(h->m_mutex);
  auto it = h->m_storage.find(cf_text(key));
  if (it == h->m_storage.end()) return kAudioHardwareUnknownPropertyError;
  *out = json_to_cf(*it);
  return 0;
}

// An existing key is overwritten, and the file is brought up to date before the driver gets
// control back.
OSStatus as_harness_t::host_write_to_storage(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef data) {
  as_harness_t* h = self(host);
  std::lock_guard lock(h->m_mutex);
  h->m_storage[cf_text(key)] = cf_to_json(data);
  h->save_storage_locked();
  return 0;
}

// Deleting a key that is not there also returns 0.
OSStatus as_harness_t::host_delete_from_storage(AudioServerPlugInHostRef host, CFStringRef key) {
  as_harness_t* h = self(host);
  std::lock_guard lock(h->m_mutex);
  h->m_storage.erase(cf_text(key));
  h->save_storage_locked();
  return 0;
}

// Only queues the request and returns; the configuration thread performs it later, so the driver
// must not take the return as completion. info is kept as a plain number and handed back
// unchanged.
OSStatus as_harness_t::host_request_config_change(AudioServerPlugInHostRef host, AudioObjectID dev, UInt64 action,
                                                  void* info) {
  as_harness_t* h = self(host);
  char b[160];
  std::snprintf(b, sizeof b, "t_ms=%" PRIu64 " config-request dev=%u action=%" PRIu64 " info=0x%016" PRIx64,
                h->now_ms(), dev, action, uint64_t(uintptr_t(info)));
  h->log_line(b);
  {
    std::lock_guard lock(h->m_mutex);
    h->m_config_requests.push_back({dev, {action, uint64_t(uintptr_t(info))}});
  }
  h->m_cv.notify_all();
  return 0;
}

// Has no time limit. On the configuration thread it would wait for itself, because m_config_busy
// is not 0 while a request is being performed.
void as_harness_t::wait_config_idle() {
  std::unique_lock lock(m_mutex);
  m_cv.wait(lock, [this] { return m_config_requests.empty() && m_config_busy == 0; });
}

// Keeps the list of running clients that a configuration change has to stop and start again.
void as_harness_t::io_started(UInt32 client) {
  std::lock_guard lock(m_mutex);
  m_started.insert(client);
}

void as_harness_t::io_stopped(UInt32 client) {
  std::lock_guard lock(m_mutex);
  m_started.erase(client);
}

// Serves requests in the order they arrived. A stop wakes the wait too, but the thread returns
// only when the queue is empty, so requests queued before the stop are still performed.
void as_harness_t::config_thread_body() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_cv.wait(lock, [this] { return m_config_stop || !m_config_requests.empty(); });
    if (m_config_requests.empty()) return;
    auto req = m_config_requests.front();
    m_config_requests.pop_front();
    // Raised before the lock is released. Otherwise a waiter could see an empty queue and take the
    // request for finished while it is still being performed.
    ++m_config_busy;
    // Copied under the lock, because m_started may change while the driver calls below run without
    // it.
    const std::set<UInt32> started = m_started;
    // The driver may call back into the host during these calls, and those callbacks, like
    // log_line, take m_mutex.
    lock.unlock();
    try {
      AudioServerPlugInDriverInterface* d = drv();
      // Stays the result when no driver is loaded; the request is then still used up and logged.
      OSStatus r = kAudioHardwareBadObjectError;
      if (d) {
        for (UInt32 c : started) d->StopIO(m_ref, req.first, c);
        r = d->PerformDeviceConfigurationChange(m_ref, req.first, req.second.first,
                                                reinterpret_cast<void*>(uintptr_t(req.second.second)));
        for (UInt32 c : started) d->StartIO(m_ref, req.first, c);
      }
      char b[128];
      std::snprintf(b, sizeof b, "t_ms=%" PRIu64 " config-perform dev=%u action=%" PRIu64 " result=%d", now_ms(),
                    req.first, req.second.first, int(r));
      log_line(b);
    } catch (...) {
    }
    lock.lock();
    --m_config_busy;
    m_cv.notify_all();
  }
}

// Turns the bytes of a property into text. size is the number of bytes the driver wrote, and u32
// and f64 give 0 for a field that would reach past it. For text and URLs this method takes over
// the reference and releases it, so the same value must not be formatted twice.
std::string as_harness_t::format_value(uint32_t sel, const std::vector<uint8_t>& d, uint32_t size) {
  auto u32 = [&](size_t off) {
    uint32_t v = 0;
    if (off + 4 <= size) std::memcpy(&v, d.data() + off, 4);
    return v;
  };
  auto f64 = [&](size_t off) {
    double v = 0;
    if (off + 8 <= size) std::memcpy(&v, d.data() + off, 8);
    return v;
  };
  switch (kind_of(sel)) {
    case vk::code: return fourcc(u32(0));
    case vk::ids: {
      std::string s = "[";
      // Eight bytes give two numbers, such as [2,3]; a remainder of fewer than four bytes is left
      // out.
      for (size_t o = 0; o + 4 <= size; o += 4) s += (o ? "," : "") + std::to_string(u32(o));
      return s + "]";
    }
    case vk::text: {
      if (size < 8) return "";
      CFStringRef s;
      // The bytes are the string reference itself, not its characters.
      std::memcpy(&s, d.data(), 8);
      std::string t = "\"" + cf_text(s) + "\"";
      if (s) CFRelease(s);
      return t;
    }
    case vk::url: {
      if (size < 8) return "";
      CFURLRef u;
      std::memcpy(&u, d.data(), 8);
      std::string t = "\"" + cf_text(CFURLGetString(u)) + "\"";
      if (u) CFRelease(u);
      return t;
    }
    case vk::f64: return g9(f64(0));
    case vk::f32: {
      float v = 0;
      if (size >= 4) std::memcpy(&v, d.data(), 4);
      return g9(v);
    }
    case vk::range: return "(" + g9(f64(0)) + "," + g9(f64(8)) + ")";
    case vk::ranges: {
      std::string s = "[";
      // Each range is two doubles, minimum and maximum, 16 bytes together.
      for (size_t o = 0; o + 16 <= size; o += 16) s += std::string(o ? "," : "") + "(" + g9(f64(o)) + "," + g9(f64(o + 8)) + ")";
      return s + "]";
    }
    case vk::format: {
      AudioStreamBasicDescription f{};
      // A short answer leaves the remaining fields at zero, and a longer one is cut to the
      // structure.
      std::memcpy(&f, d.data(), std::min<size_t>(size, sizeof f));
      return format_asbd(f);
    }
    case vk::formats: {
      std::string s = "[";
      // One entry is a format of 40 bytes followed by its rate range of two doubles, 56 bytes in
      // all.
      for (size_t o = 0; o + 56 <= size; o += 56) {
        AudioStreamRangedDescription r;
        std::memcpy(&r, d.data() + o, 56);
        s += std::string(o ? "," : "") + format_asbd(r.mFormat) + "(" + g9(r.mSampleRateRange.mMinimum) + "," +
             g9(r.mSampleRateRange.mMaximum) + ")";
      }
      return s + "]";
    }
    case vk::layout: {
      const uint32_t n = u32(8);
      std::string s = "{" + std::to_string(u32(0)) + "," + std::to_string(u32(4)) + "," + std::to_string(n) + ",[";
      // Descriptions start at byte 12 and take 20 bytes each, of which only the label, the first
      // four, is printed. Two of them need 12 + 20 * 2 = 52 bytes; if size is smaller, the loop
      // stops early whatever count the driver gave.
      for (uint32_t i = 0; i < n && 12 + 20 * (i + 1) <= size; ++i) s += (i ? "," : "") + std::to_string(u32(12 + 20 * i));
      return s + "]}";
    }
    case vk::u32: break;
  }
  return std::to_string(u32(0));
}

// Prints the readable properties of the objects it reaches from the plug-in object, breadth first,
// asking for each selector in three scopes at element 0. Properties the driver does not have, or
// fails to return, are passed over without a line.
void as_harness_t::walk(std::ostream& out) {
  out << "walk " << ++m_walks << "\n";
  AudioServerPlugInDriverInterface* d = drv();
  if (!d) return;
  std::vector<AudioObjectID> order{kAudioObjectPlugInObject};
  // Lets each object in once, although several lists and scopes may name it. This also ends the
  // walk when objects list each other.
  std::set<AudioObjectID> seen{kAudioObjectPlugInObject};
  const uint32_t scopes[] = {kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyScopeInput,
                             kAudioObjectPropertyScopeOutput};
  // order grows inside the loop and may move its storage, so it is read by index and the id is
  // copied out.
  for (size_t i = 0; i < order.size(); ++i) {
    const AudioObjectID obj = order[i];
    uint32_t cls = 0, sz = 0;
    AudioObjectPropertyAddress ca{kAudioObjectPropertyClass, kAudioObjectPropertyScopeGlobal, 0};
    d->GetPropertyData(m_ref, obj, 0, &ca, 0, nullptr, 4, &sz, &cls);
    for (uint32_t sel : walk_selectors) {
      for (uint32_t scope : scopes) {
        AudioObjectPropertyAddress a{sel, scope, 0};
        if (!d->HasProperty(m_ref, obj, 0, &a)) continue;
        UInt32 size = 0;
        if (d->GetPropertyDataSize(m_ref, obj, 0, &a, 0, nullptr, &size) != 0) continue;
        // The driver is told it has at least 8 bytes, and 8 zeroed bytes more lie behind them: for
        // a size of 4 the buffer has 16 bytes and the driver is offered 8.
        std::vector<uint8_t> buf(std::max<UInt32>(size, 8) + 8, 0);
        UInt32 written = 0;
        if (d->GetPropertyData(m_ref, obj, 0, &a, 0, nullptr, std::max<UInt32>(size, 8), &written,
                               buf.data()) != 0)
          continue;
        out << "obj=" << obj << " class=" << fourcc(cls) << " sel=" << fourcc(sel) << " scope="
            << fourcc(scope).substr(1, 4) << " size=" << written << " value=" << format_value(sel, buf, written)
            << "\n";
        // Only these two lists are followed. The box, device and control lists are printed, but an
        // object named in those alone is not visited.
        if (sel == kAudioObjectPropertyOwnedObjects || sel == kAudioDevicePropertyStreams) {
          for (size_t o = 0; o + 4 <= written; o += 4) {
            uint32_t id;
            std::memcpy(&id, buf.data() + o, 4);
            // Id 0 means no object.
            if (id && seen.insert(id).second) order.push_back(id);
          }
        }
      }
    }
  }
  out.flush();
}

namespace {

// Well-formed UTF-8: no stray continuation byte, no overlong form, no surrogate, nothing above
// U+10FFFF.
bool valid_utf8(std::string_view t) {
  size_t i = 0;
  while (i < t.size()) {
    const auto c = static_cast<unsigned char>(t[i]);
    size_t n = 0;
    uint32_t cp = 0, min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      // n is the number of continuation bytes, cp collects the payload bits, and min is the lowest
      // code point that needs a sequence of this length.
      n = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (n >= t.size() - i) return false;  // cut short
    for (size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(t[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // C0 AF decodes to 0x2F, below the minimum 0x80, and is refused as overlong; ED A0 80 decodes
    // to 0xD800, a surrogate.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

// Splits a setting such as 3:nsrt:glob=48000 and decides how its value is to be sent. Quotes make
// it a text whatever the selector is; then come the rate, level and format selectors, and all
// others take an unsigned 32-bit integer. Errors are thrown as cmd_line_error_e, and no driver is
// needed, so a setting can be checked before one is loaded.
as_set_spec_t as_parse_set_spec(const std::string& spec) {
  auto bad = [&](const std::string& why) -> shared::cmd_line_error_e {
    return shared::cmd_line_error_e("--set " + why + ": \"" + spec + "\" (OBJ:SEL[:SCOPE]=VALUE)");
  };
  const size_t c1 = spec.find(':');
  const size_t eq = spec.find('=');
  // The '=' must leave room for four selector characters: in 3:nsrt=48000 the colon is at 1 and
  // the '=' at 6, exactly c1 + 5, so there is no scope part.
  if (c1 == std::string::npos || eq == std::string::npos || eq < c1 + 5) throw bad("is not a property setting");
  as_set_spec_t r;
  r.obj = static_cast<uint32_t>(shared::cmd_line_integer("--set object", spec.substr(0, c1), 0, UINT32_MAX));
  const std::string sel = spec.substr(c1 + 1, 4);
  r.sel = as_fourcc({sel[0], sel[1], sel[2], sel[3], 0});
  if (c1 + 5 < eq) {
    if (spec[c1 + 5] != ':') throw bad("needs a selector of four characters");
    // In 3:nsrt:glob=48000 c1 is 1 and eq is 11, so the scope starts at 7 and has 11 - 1 - 6 = 4
    // characters.
    const std::string scope = spec.substr(c1 + 6, eq - c1 - 6);
    if (scope == "inpt") r.scope = kAudioObjectPropertyScopeInput;
    else if (scope == "outp") r.scope = kAudioObjectPropertyScopeOutput;
    else if (scope == "glob") r.scope = kAudioObjectPropertyScopeGlobal;
    else throw bad("needs the scope glob, inpt or outp");
  }
  r.value = spec.substr(eq + 1);
  const std::string& v = r.value;
  // The length test keeps a single quote from counting as both the opening and the closing one.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    r.kind = as_set_spec_t::text;
    // A CFString is Unicode text: bytes that are not UTF-8 are no name a driver can be given.
    if (!valid_utf8(std::string_view(v).substr(1, v.size() - 2))) throw bad("needs a text in UTF-8");
  } else if (r.sel == kAudioDevicePropertyNominalSampleRate) {
    r.kind = as_set_spec_t::real64;
    r.number = shared::cmd_line_real("--set rate", v, 1.0, 1e6);
  } else if (r.sel == kAudioLevelControlPropertyScalarValue || r.sel == kAudioLevelControlPropertyDecibelValue) {
    r.kind = as_set_spec_t::real32;
    r.number = shared::cmd_line_real("--set level", v, -1e6, 1e6);
  } else if (r.sel == kAudioStreamPropertyVirtualFormat || r.sel == kAudioStreamPropertyPhysicalFormat) {
    r.kind = as_set_spec_t::stream_format;
    if (v.rfind("rate=", 0) == 0) {
      // Only the rate is known here; set takes the other fields from the driver's current format.
      r.format_rate_only = true;
      r.number = shared::cmd_line_real("--set format rate", v.substr(5), 1.0, 1e6);
    } else {
      // Read field by field with the strict number reader: sscanf's %u would take "-1" as
      // 4294967295 and %lf hex, blanks and inf.
      AudioStreamBasicDescription& f = r.format;
      const auto no_format = [&] {
        return bad("needs a format {RATE,'CODE',FLAGS,BYTES/PACKET,FRAMES/PACKET,BYTES/FRAME,CHANNELS,BITS} or rate=HZ");
      };
      const size_t rate_end = v.find(',');
      if (v.size() < 2 || v.front() != '{' || v.back() != '}' || rate_end == std::string::npos) throw no_format();
      f.mSampleRate = shared::cmd_line_real("--set format rate", v.substr(1, rate_end - 1), 1.0, 1e6);
      // The code is four characters of any kind, a ',' among them.
      if (v.size() < rate_end + 8 || v[rate_end + 1] != '\'' || v[rate_end + 6] != '\'' || v[rate_end + 7] != ',')
        throw no_format();
      // In {48000,'lpcm',... the first comma is at 6, so the code is at 8 to 11, its closing quote
      // at 12 and the first number at 14.
      const std::string code = v.substr(rate_end + 2, 4);
      f.mFormatID = as_fourcc({code[0], code[1], code[2], code[3], 0});
      UInt32* const fields[] = {&f.mFormatFlags,   &f.mBytesPerPacket,   &f.mFramesPerPacket,
                                &f.mBytesPerFrame, &f.mChannelsPerFrame, &f.mBitsPerChannel};
      size_t at = rate_end + 8;
      for (size_t i = 0; i < std::size(fields); ++i) {
        // Each field ends at the next comma, the last one at the closing brace.
        const size_t end = i + 1 < std::size(fields) ? v.find(',', at) : v.size() - 1;
        if (end == std::string::npos || end < at) throw no_format();
        *fields[i] = static_cast<UInt32>(shared::cmd_line_integer("--set format field", v.substr(at, end - at), 0, UINT32_MAX));
        at = end + 1;
      }
    }
  } else {
    r.kind = as_set_spec_t::u32;
    // A double holds every 32-bit integer exactly, so set gets the same value back.
    r.number = static_cast<double>(shared::cmd_line_integer("--set value", v, 0, UINT32_MAX));
  }
  return r;
}

// Returns the driver's own status. A setting that does not parse, or a missing driver, gives
// kAudioHardwareIllegalOperationError and a line in out, but no entry in the log.
OSStatus as_harness_t::set(const std::string& spec, std::ostream& out) {
  AudioServerPlugInDriverInterface* d = drv();
  as_set_spec_t parsed;
  try {
    parsed = as_parse_set_spec(spec);
  } catch (const shared::cmd_line_error_e& e) {
    out << "set: bad spec " << spec << "\n";
    return kAudioHardwareIllegalOperationError;
  }
  if (!d) {
    out << "set: no driver for " << spec << "\n";
    return kAudioHardwareIllegalOperationError;
  }
  const AudioObjectID obj = parsed.obj;
  const uint32_t sel = parsed.sel;
  AudioObjectPropertyAddress a{sel, parsed.scope, 0};
  std::vector<uint8_t> data;
  CFStringRef str = nullptr;
  // The size of the argument's type becomes the data size the driver is given, so the casts below
  // matter: a level goes out as a float of 4 bytes, where the plain double would send 8.
  auto put = [&](const auto& v) {
    data.resize(sizeof v);
    std::memcpy(data.data(), &v, sizeof v);
  };
  const std::string& value = parsed.value;
  switch (parsed.kind) {
    case as_set_spec_t::text:
      str = CFStringCreateWithCString(kCFAllocatorDefault, value.substr(1, value.size() - 2).c_str(),
                                      kCFStringEncodingUTF8);
      // The data is the reference itself, so the string has to live until SetPropertyData has
      // returned.
      put(str);
      break;
    case as_set_spec_t::real64: put(parsed.number); break;
    case as_set_spec_t::real32: put(static_cast<float>(parsed.number)); break;
    case as_set_spec_t::stream_format: {
      AudioStreamBasicDescription f = parsed.format;
      if (parsed.format_rate_only) {
        UInt32 sz = 0;
        // Fetches the format in use, so that only its rate differs in what is sent back.
        d->GetPropertyData(m_ref, obj, 0, &a, 0, nullptr, sizeof f, &sz, &f);
        f.mSampleRate = parsed.number;
      }
      put(f);
      break;
    }
    case as_set_spec_t::u32: put(static_cast<uint32_t>(parsed.number)); break;
  }
  const OSStatus r = d->SetPropertyData(m_ref, obj, 0, &a, 0, nullptr, UInt32(data.size()), data.data());
  if (str) CFRelease(str);
  const std::string line = "t_ms=" + std::to_string(now_ms()) + " set obj=" + std::to_string(obj) + " sel=" +
                           fourcc(sel) + " result=" + std::to_string(r);
  log_line(line);
  out << line << "\n";
  out.flush();
  return r;
}
