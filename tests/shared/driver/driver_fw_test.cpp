// The driver framework in-process: ids, tables, the exception handler, the set conventions, the
// reference count's bounds, the copier, the IO start count.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "shared/driver/cf_copier.h"
#include "shared/driver/vl_audio_object.h"
#include "shared/driver/vl_device.h"
#include "shared/driver/vl_driver.h"
#include "shared/driver/vl_exception.h"
#include "shared/driver/vl_property_io.h"
#include "stand-in/as_api/standin_hooks.h"

namespace {

class test_object_t : public vl_audio_object_t {
 public:
  using vl_audio_object_t::add_property;
  explicit test_object_t(const std::string& n) : vl_audio_object_t(n) {}
  OSStatus get_property_data(AudioServerPlugInDriverRef, AudioObjectID, pid_t, const AudioObjectPropertyAddress*,
                             UInt32, const void*, UInt32, UInt32*, void*) override {
    // Fixed answer: the tests query this object's table through the size, settable and presence
    // calls, not through its data.
    return kAudioHardwareUnknownPropertyError;
  }
  OSStatus set_property_data(AudioServerPlugInDriverRef, AudioObjectID, pid_t, const AudioObjectPropertyAddress*,
                             UInt32, const void*, UInt32, const void*, UInt32* count,
                             AudioObjectPropertyAddress* changed) override {
    try {
      // Throws when either output pointer is null. The handler below turns that into a status
      // code, so no exception leaves an entry point that reports errors by return value.
      check_set_out(count, changed);
      return 0;
    } catch (const std::exception& e) {
      return vl_exception::handle_exception(e, "test_object_t::set_property_data");
    }
  }
};

class test_driver_t : public vl_driver_t {
 public:
  test_driver_t() { driver_instance = this; }
  OSStatus initialize(AudioServerPlugInDriverRef, AudioServerPlugInHostRef host) override {
    // Storing the host is what lets notifications and storage writes go out; `NoHostNoCall`
    // compares the behaviour before and after this call.
    set_host(host);
    return 0;
  }
  OSStatus device_configuration_change(AudioServerPlugInDriverRef, AudioObjectID, UInt64, void*) override { return 0; }
};

std::vector<std::string> syslog_lines() {
  std::vector<std::string> v;
  // Without the variable the list is empty, so each `has_line` check fails instead of being
  // skipped. The file is read anew on each call, which picks up lines logged just before.
  const char* p = std::getenv("TARNEL_SYSLOG_FILE");
  if (!p) return v;
  std::ifstream f(p);
  for (std::string l; std::getline(f, l);) v.push_back(l);
  return v;
}
bool has_line(const std::string& l) {
  auto v = syslog_lines();
  // The whole line has to match, prefix and origin included; a piece of it is not enough.
  return std::find(v.begin(), v.end(), l) != v.end();
}

}  // namespace

TEST(DriverFramework, IdsStartAtOneAndGrowByOne) {
  // The declarators are constructed from left to right, which is why a, b and c can be matched to
  // 1, 2 and 3.
  test_object_t a("a"), b("b"), c("c");
  EXPECT_EQ(a.get_id(), 1u);
  EXPECT_EQ(b.get_id(), 2u);
  EXPECT_EQ(c.get_id(), 3u);
  EXPECT_EQ(vl_audio_object_t::find_object(2), &b);
  EXPECT_EQ(vl_audio_object_t::find_object(99), nullptr);
}

TEST(DriverFramework, TableRowsPresenceAndUnknownSelectors) {
  test_object_t o("o");
  const uint32_t sel = as_fourcc("test");
  o.add_property(sel, 4, false);
  // Uses the same selector as the row above but computes the size with a function and is settable.
  // Getting 12 and 1 back, not 4 and 0, shows that the later row won and no second one hides
  // behind it.
  o.add_property(sel, [](const AudioObjectPropertyAddress*) { return 12u; }, true);  // replaces
  AudioObjectPropertyAddress a{sel, kAudioObjectPropertyScopeGlobal, 0};
  UInt32 size = 0;
  Boolean settable = 0;
  EXPECT_EQ(o.get_property_data_size(nullptr, o.get_id(), 0, &a, 0, nullptr, &size), 0);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(o.is_property_settable(nullptr, o.get_id(), 0, &a, &settable), 0);
  EXPECT_EQ(settable, 1);

  const uint32_t lat = as_fourcc("ltnc");
  // This form takes a presence test before the size, so one selector can exist in some scopes
  // only: here input and output, but not global.
  o.add_property(lat, [](const AudioObjectPropertyAddress* x) { return x->mScope != kAudioObjectPropertyScopeGlobal; },
                 4, false);
  for (uint32_t scope : {kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyScopeInput, kAudioObjectPropertyScopeOutput}) {
    AudioObjectPropertyAddress l{lat, scope, 0};
    EXPECT_EQ(o.has_property(nullptr, o.get_id(), 0, &l), scope != kAudioObjectPropertyScopeGlobal);
  }

  AudioObjectPropertyAddress u{as_fourcc("none"), kAudioObjectPropertyScopeGlobal, 0};
  // Recognisable values that no answer here would produce; a failed query must leave the caller's
  // variables as they were.
  size = 0x5555;
  settable = 9;
  EXPECT_EQ(o.get_property_data_size(nullptr, o.get_id(), 0, &u, 0, nullptr, &size), kAudioHardwareUnknownPropertyError);
  EXPECT_EQ(o.is_property_settable(nullptr, o.get_id(), 0, &u, &settable), kAudioHardwareUnknownPropertyError);
  EXPECT_EQ(size, 0x5555u);
  EXPECT_EQ(settable, 9);
  EXPECT_FALSE(o.has_property(nullptr, o.get_id(), 0, &u));
}

TEST(DriverFramework, HandleExceptionAndSetConventions) {
  // A plain exception carries no status, so it maps to the illegal-operation code, while a
  // `vl_exception` further down keeps the code it was built with. The log line joins the origin
  // and the exception's text with " - ".
  EXPECT_EQ(vl_exception::handle_exception(std::runtime_error("boom"), "origin_t::call"),
            kAudioHardwareIllegalOperationError);
  EXPECT_TRUE(has_line("vl_tarnel_io origin_t::call - boom"));
  EXPECT_EQ(vl_exception::handle_exception(vl_exception(kAudioHardwareBadObjectError, "x"), "o"),
            kAudioHardwareBadObjectError);

  test_object_t o("o");
  AudioObjectPropertyAddress a{as_fourcc("test"), kAudioObjectPropertyScopeGlobal, 0}, changed[2];
  UInt32 count = 7;
  // Each of the two calls leaves out one output pointer, and the separate log texts show which one
  // was found missing.
  EXPECT_EQ(o.set_property_data(nullptr, o.get_id(), 0, &a, 0, nullptr, 0, nullptr, nullptr, changed),
            kAudioHardwareIllegalOperationError);
  EXPECT_TRUE(has_line("vl_tarnel_io test_object_t::set_property_data - no place to return number of properties modified"));
  EXPECT_EQ(o.set_property_data(nullptr, o.get_id(), 0, &a, 0, nullptr, 0, nullptr, &count, nullptr),
            kAudioHardwareIllegalOperationError);
  EXPECT_TRUE(has_line("vl_tarnel_io test_object_t::set_property_data - no place to return modified data"));
}

TEST(DriverFramework, ReferenceCountBounds) {
  test_driver_t d;
  vl_driver_t::set_driver_ref(reinterpret_cast<AudioServerPlugInDriverRef>(&d));
  void* ref = vl_driver_t::driver_ref();
  // The count stops at both ends: adding at 0xFFFFFFFF must not wrap to 0, and releasing at 0 must
  // not wrap to the maximum. The add that follows gives 1, which shows that the stored count
  // really stayed at 0.
  d.set_ref_count(0xFFFFFFFFu);
  EXPECT_EQ(d.add_ref(ref), 0xFFFFFFFFu);
  d.set_ref_count(0);
  EXPECT_EQ(d.release(ref), 0u);
  EXPECT_EQ(d.add_ref(ref), 1u);
  EXPECT_TRUE(vl_driver_t::is_valid_sample_rate(48000.0));
  EXPECT_FALSE(vl_driver_t::is_valid_sample_rate(48000.5));
}

// Before `initialize` the host callbacks call nothing and leave nothing queued; after it, each
// reaches the host once through the driver's queues.
TEST(DriverFramework, NoHostNoCall) {
  // Static, because the host interface holds plain function pointers and a lambda with captures
  // cannot become one. The assignment below resets them if the test is repeated in the same
  // process.
  static int changes = 0, writes = 0;
  changes = writes = 0;
  AudioServerPlugInHostInterface host{};
  host.PropertiesChanged = [](AudioServerPlugInHostRef, AudioObjectID, UInt32, const AudioObjectPropertyAddress*) {
    ++changes;
    return OSStatus{0};
  };
  host.WriteToStorage = [](AudioServerPlugInHostRef, CFStringRef, CFPropertyListRef) {
    ++writes;
    return OSStatus{0};
  };
  test_driver_t d;
  // Taken after the driver exists, so the comparison at the end covers only what the calls create.
  const long live = standin_cf_live_objects();
  auto call_each = [&d] {
    d.properties_changed(1, AudioObjectPropertyAddress{1, 2, 0});
    d.properties_changed(1, 2, AudioObjectPropertyAddress{1, 2, 0}, AudioObjectPropertyAddress{3, 4, 0});
    d.write_to_storage("k", kCFBooleanTrue);
    // Runs the queued work now; without it the counters could be read before the calls had reached
    // the host.
    tq_drain();
  };
  call_each();
  EXPECT_EQ(changes + writes, 0);
  d.initialize(nullptr, &host);
  call_each();
  // Two after both rounds, not four: the round before `initialize` was dropped, not kept for
  // later. The call with two addresses counts as one notification.
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(standin_cf_live_objects(), live);
}

TEST(DriverFramework, CopierTable) {
  const cf_copier_t& c = cf_copier();
  CFStringRef s = CFStringCreateWithCString(nullptr, "text", kCFStringEncodingUTF8);
  const void* vals[] = {s};
  CFArrayRef arr = CFArrayCreate(nullptr, vals, 1, &kCFTypeArrayCallBacks);
  const void* keys[] = {s};
  CFDictionaryRef dict = CFDictionaryCreate(nullptr, keys, vals, 1, &kCFTypeDictionaryKeyCallBacks,
                                            &kCFTypeDictionaryValueCallBacks);
  const uint8_t bytes[] = {1, 2, 3};
  CFDataRef data = CFDataCreate(nullptr, bytes, 3);
  std::vector<CFTypeRef> originals{s, arr, dict, data};
  std::vector<CFTypeRef> copies{c.copy(s), c.copy(arr), c.copy(dict), c.copy(data)};
  for (size_t i = 0; i < originals.size(); ++i) {
    // Core Foundation's own copy functions may hand back the same immutable object with one more
    // reference. This copier has to build a new, equal object that the caller alone owns and must
    // release.
    EXPECT_NE(copies[i], originals[i]);
    EXPECT_EQ(CFGetRetainCount(copies[i]), 1);
    EXPECT_TRUE(CFEqual(copies[i], originals[i]));
    CFRelease(copies[i]);
  }
  int32_t n = 5;
  CFNumberRef num = CFNumberCreate(nullptr, kCFNumberSInt32Type, &n);
  // Numbers and booleans come back as the same pointer with no reference added, so the caller must
  // not release the result as if it were a copy.
  EXPECT_EQ(c.copy(num), num);
  EXPECT_EQ(CFGetRetainCount(num), 1);
  EXPECT_EQ(c.copy(kCFBooleanTrue), kCFBooleanTrue);
  CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, s, kCFURLPOSIXPathStyle, false);
  CFURLRef url2 = c.copy(url);
  EXPECT_TRUE(CFEqual(url, url2));
  // The casts choose the overload for each type; a null reference gives null.
  EXPECT_EQ(c.copy(CFStringRef(nullptr)), nullptr);
  EXPECT_EQ(c.copy(CFURLRef(nullptr)), nullptr);
  for (CFTypeRef x : {CFTypeRef(url2), CFTypeRef(url), CFTypeRef(num), CFTypeRef(data), CFTypeRef(dict), CFTypeRef(arr), CFTypeRef(s)})
    CFRelease(x);
  // Everything created or copied above has been released, so a remaining object would mean the
  // copier kept an extra reference.
  EXPECT_EQ(standin_cf_live_objects(), 0);
}

namespace {
// A device whose start and stop answer what the test tells them and that counts `stop_all`.
class test_device_t : public vl_device_t {
 public:
  test_device_t() : vl_device_t("dev", 2, 2) {}
  OSStatus remove_device_client(AudioServerPlugInDriverRef, AudioObjectID, const AudioServerPlugInClientInfo*) override {
    return 0;
  }
  OSStatus do_io_operation(AudioServerPlugInDriverRef, AudioObjectID, AudioObjectID, UInt32, UInt32, UInt32,
                           const AudioServerPlugInIOCycleInfo*, void*, void*) override {
    return 0;
  }
  // Start and stop share one answer, which a test sets before the call to make the device accept
  // or refuse.
  OSStatus start_io() override { return answer; }
  OSStatus stop_io() override { return answer; }
  void stop_all() override { ++stop_alls; }
  OSStatus answer = 0;
  int stop_alls = 0;
};
}  // namespace

// The IO start count spans every device; the stop that ends the last started client calls that
// device's `stop_all`, and a start or stop the device refused changes nothing.
TEST(DriverFramework, IoStartCountAndStopAll) {
  test_driver_t d;
  vl_driver_t::set_driver_ref(reinterpret_cast<AudioServerPlugInDriverRef>(&d));
  auto* ref = static_cast<AudioServerPlugInDriverRef>(vl_driver_t::driver_ref());
  static test_device_t a, b;
  const OSStatus refused = kAudioHardwareIllegalOperationError;
  // The expected numbers are totals after each row, so the order matters. Stopping `a` in the
  // fourth row brings the count from 2 to 1 and calls no `stop_all`, although `a` has no client
  // left. Stopping `b` in the sixth row reaches 0 and calls it on `b` only. The refused stop after
  // that leaves the count at 0 and does not repeat the call.
  const struct {
    bool start;
    test_device_t* dev;
    OSStatus answer;
    int count, a_stop_alls, b_stop_alls;
  } rows[] = {
      {true, &a, 0, 1, 0, 0},        {true, &b, 0, 2, 0, 0},       {true, &a, refused, 2, 0, 0},
      {false, &a, 0, 1, 0, 0},       {false, &b, refused, 1, 0, 0}, {false, &b, 0, 0, 0, 1},
      {false, &a, refused, 0, 0, 1}, {true, &a, 0, 1, 0, 1},       {false, &a, 0, 0, 1, 1},
  };
  int row = 0;
  for (const auto& r : rows) {
    r.dev->answer = r.answer;
    const OSStatus got = r.start ? d.start_io(ref, r.dev->get_id(), 1) : d.stop_io(ref, r.dev->get_id(), 1);
    // The driver passes the device's own answer back to the caller unchanged, refusals included.
    EXPECT_EQ(got, r.answer) << "row " << row;
    EXPECT_EQ(d.get_io_start_count(), r.count) << "row " << row;
    EXPECT_EQ(a.stop_alls, r.a_stop_alls) << "row " << row;
    EXPECT_EQ(b.stop_alls, r.b_stop_alls) << "row " << row;
    ++row;
  }
}
