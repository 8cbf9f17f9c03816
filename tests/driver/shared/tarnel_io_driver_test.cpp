// The Tarnel IO module through the test audio server: loading, the interface table's checks,
// the plug-in and box tables, the acquire and identify flows, failures and their log lines.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "stand-in/as_api/standin_hooks.h"
#include "tests/driver/shared/driver_test_util.h"

using namespace drvtest;

namespace {

as_harness_t& H() { return drvtest::loaded_module(); }

// Matches the whole log line, prefix and class name included, and ignores where it stands and what
// else was logged. Tests that need exactly one line compare the full vector from syslog_lines()
// instead.
bool has_line(const std::string& line) {
  auto v = syslog_lines();
  return std::find(v.begin(), v.end(), line) != v.end();
}

using factory_t = void* (*)(CFAllocatorRef, CFUUIDRef);

}  // namespace

TEST(TarnelIoLoad, FactoryAndInterface) {
  auto& h = H();
  // Looked up by name in the module already loaded, so the factory called here shares its state
  // with h.ref(), which the results are compared to below.
  auto factory = reinterpret_cast<factory_t>(dlsym(h.module_handle(), "entry_point"));
  ASSERT_NE(factory, nullptr);
  void* r1 = factory(kCFAllocatorDefault, kAudioServerPlugInTypeUUID);
  void* r2 = factory(kCFAllocatorDefault, kAudioServerPlugInTypeUUID);
  EXPECT_EQ(r1, r2);
  EXPECT_EQ(r1, static_cast<void*>(h.ref()));
  // The factory answers to the plug-in type's UUID alone. The driver interface's UUID belongs to
  // QueryInterface and gets null here, just as an unknown UUID does.
  EXPECT_EQ(factory(kCFAllocatorDefault, kAudioServerPlugInDriverInterfaceUUID), nullptr);
  EXPECT_EQ(factory(kCFAllocatorDefault, CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                                                         12, 13, 14, 15, 16)),
            nullptr);

  auto* d = h.drv();
  // How many references are held at this point depends on the load and on the factory calls above,
  // so the loop releases until the count is 0 and gives the checks below a known start.
  while (d->Release(h.ref()) != 0) {
  }
  // The count is unsigned: without a floor, one more release would wrap it to a huge value. The
  // driver must also stay usable at 0, since the queries below go through the same reference.
  EXPECT_EQ(d->Release(h.ref()), 0u);  // stays at 0
  // Each successful query adds a reference: from 0, two queries make 2, and the AddRef that
  // follows returns 3.
  for (int i = 0; i < 2; ++i) {
    void* out = nullptr;
    EXPECT_EQ(d->QueryInterface(h.ref(), CFUUIDGetUUIDBytes(kAudioServerPlugInDriverInterfaceUUID), &out), 0);
    EXPECT_EQ(out, static_cast<void*>(h.ref()));
  }
  EXPECT_EQ(d->AddRef(h.ref()), 3u);
  void* out = nullptr;
  EXPECT_EQ(d->QueryInterface(h.ref(), CFUUIDGetUUIDBytes(IUnknownUUID), &out), 0);
  EXPECT_EQ(out, static_cast<void*>(h.ref()));
  // A marker value that no query would produce: a refused query must leave the caller's pointer as
  // it was, neither cleared nor overwritten.
  void* untouched = reinterpret_cast<void*>(0x1234);
  const CFUUIDBytes random{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(d->QueryInterface(h.ref(), random, &untouched), E_NOINTERFACE);
  EXPECT_EQ(untouched, reinterpret_cast<void*>(0x1234));
}

TEST(TarnelIoLoad, ExportsOnlyTheFactory) {
  // The path is quoted so that spaces in it survive the shell. With -D and --defined-only, nm
  // lists the dynamic symbols the module itself defines and leaves out its imports.
  const std::string cmd = std::string("nm -D --defined-only '") + H().module_path() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> names;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == ' ')) l.pop_back();
    // Keeps the text after the last space: "0000000000001139 T entry_point" gives "entry_point".
    // In a line with no space, rfind returns npos, npos + 1 wraps to 0 and the whole line is kept.
    names.push_back(l.substr(l.rfind(' ') + 1));
  }
  pclose(p);
  // The whole list is compared, so one extra exported symbol fails the test, and so does an empty
  // list when nm gives no output.
  EXPECT_EQ(names, std::vector<std::string>{"entry_point"});
}

TEST(TarnelIoEntries, ForeignReferenceIsRefusedWithOneLine) {
  auto& h = H();
  auto* d = h.drv();
  AudioServerPlugInDriverInterface* fake_iface = d;
  // The fake points at the real interface table, so calls through it would work. Only its address
  // differs from h.ref(), which means the driver has to compare the reference itself and not the
  // table behind it.
  auto bad = &fake_iface;  // a reference the driver never handed out
  auto a = addr(kAudioObjectPropertyName);
  UInt32 sz = 0, data = 0;
  Boolean b = 0;
  Float64 st;
  UInt64 ht, seed;
  AudioServerPlugInIOCycleInfo info{};
  void* out = nullptr;
  struct row_t {
    const char* entry;
    std::function<OSStatus()> call;
  };
  // `entry` is the name expected in the log line, not the interface's spelling. Several calls pass
  // null for their other arguments, so the reference has to be checked before any of those is used
  // or reported.
  const row_t rows[] = {
      {"initialize", [&] { return d->Initialize(bad, nullptr); }},
      {"create_device", [&] { return d->CreateDevice(bad, nullptr, nullptr, nullptr); }},
      {"destroy_device", [&] { return d->DestroyDevice(bad, 3); }},
      {"add_device_client", [&] { return d->AddDeviceClient(bad, 3, nullptr); }},
      {"remove_device_client", [&] { return d->RemoveDeviceClient(bad, 3, nullptr); }},
      {"device_configuration_change", [&] { return d->PerformDeviceConfigurationChange(bad, 3, 1, nullptr); }},
      {"device_configuration_change_abort", [&] { return d->AbortDeviceConfigurationChange(bad, 3, 1, nullptr); }},
      {"is_property_settable", [&] { return d->IsPropertySettable(bad, 1, 0, &a, &b); }},
      {"get_property_data_size", [&] { return d->GetPropertyDataSize(bad, 1, 0, &a, 0, nullptr, &sz); }},
      {"get_property_data", [&] { return d->GetPropertyData(bad, 1, 0, &a, 0, nullptr, 4, &sz, &data); }},
      {"set_property_data", [&] { return d->SetPropertyData(bad, 1, 0, &a, 0, nullptr, 4, &data); }},
      {"start_io", [&] { return d->StartIO(bad, 3, 0); }},
      {"stop_io", [&] { return d->StopIO(bad, 3, 0); }},
      {"get_zero_time_stamp", [&] { return d->GetZeroTimeStamp(bad, 3, 0, &st, &ht, &seed); }},
      {"will_do_io_operation", [&] { return d->WillDoIOOperation(bad, 3, 0, 0, &b, &b); }},
      {"begin_io_operation", [&] { return d->BeginIOOperation(bad, 3, 0, 0, 0, &info); }},
      {"do_io_operation", [&] { return d->DoIOOperation(bad, 3, 4, 0, 0, 0, &info, nullptr, nullptr); }},
      {"end_io_operation", [&] { return d->EndIOOperation(bad, 3, 0, 0, 0, &info); }},
      {"query_interface",
       [&] { return d->QueryInterface(bad, CFUUIDGetUUIDBytes(kAudioServerPlugInDriverInterfaceUUID), &out); }},
  };
  for (const auto& r : rows) {
    // Clearing before each call ties the line to that entry, and comparing the full vector fails
    // on a missing line as well as on a second one.
    syslog_clear();
    EXPECT_EQ(r.call(), kAudioHardwareBadObjectError) << r.entry;
    EXPECT_EQ(syslog_lines(), std::vector<std::string>{std::string("vl_tarnel_io vl_driver_t::") + r.entry +
                                                       " - bad driver reference"})
        << r.entry;
  }
  // AddRef is the way to read the count: `before` is the count plus one, and the Release puts it
  // back. The same pair after the refused calls must give the same number.
  const ULONG before = d->AddRef(h.ref());
  d->Release(h.ref());
  struct bool_row_t {
    const char* entry;
    std::function<unsigned long()> call;
  };
  // These entries return a Boolean or a reference count, not a status, so 0 is their only way to
  // refuse and the log line tells why.
  const bool_row_t brows[] = {
      {"has_property", [&] { return d->HasProperty(bad, 1, 0, &a); }},
      {"add_ref", [&] { return d->AddRef(bad); }},
      {"release", [&] { return d->Release(bad); }},
  };
  for (const auto& r : brows) {
    syslog_clear();
    EXPECT_EQ(r.call(), 0u) << r.entry;
    EXPECT_EQ(syslog_lines(), std::vector<std::string>{std::string("vl_tarnel_io vl_driver_t::") + r.entry +
                                                       " - bad driver reference"});
  }
  EXPECT_EQ(d->AddRef(h.ref()), before);  // the count did not move
  d->Release(h.ref());
  AudioObjectID id = 0;
  // With the genuine reference the answer is "unsupported", even with null arguments, so the
  // refusals in the table above came from the reference alone.
  EXPECT_EQ(d->CreateDevice(h.ref(), nullptr, nullptr, &id), kAudioHardwareUnsupportedOperationError);
  EXPECT_EQ(d->DestroyDevice(h.ref(), 3), kAudioHardwareUnsupportedOperationError);
}

TEST(TarnelIoTables, PlugIn) {
  auto& h = H();
  EXPECT_EQ(get_u32(h, 1, kAudioObjectPropertyBaseClass), kAudioObjectClassID);
  EXPECT_EQ(get_u32(h, 1, kAudioObjectPropertyClass), kAudioPlugInClassID);
  EXPECT_EQ(get_u32(h, 1, kAudioObjectPropertyOwner), 0u);
  EXPECT_EQ(get_text(h, 1, kAudioObjectPropertyManufacturer), "Veltrona");
  EXPECT_EQ(get_ids(h, 1, kAudioPlugInPropertyBoxList), std::vector<uint32_t>{2});
  EXPECT_EQ(get_text(h, 1, kAudioPlugInPropertyResourceBundle), "com.veltrona.tarnel_io.driver");
  const auto devs = get_ids(h, 1, kAudioPlugInPropertyDeviceList);
  // The owned objects are the box, id 2, followed by the devices in device list order: a device
  // list of {3} would give {2, 3}.
  std::vector<uint32_t> owned{2};
  owned.insert(owned.end(), devs.begin(), devs.end());
  EXPECT_EQ(get_ids(h, 1, kAudioObjectPropertyOwnedObjects), owned);
  EXPECT_EQ(size_of(h, 1, kAudioPlugInPropertyDeviceList), 4 * devs.size());
  const uint32_t sels[] = {kAudioObjectPropertyBaseClass, kAudioObjectPropertyClass, kAudioObjectPropertyOwner,
                           kAudioObjectPropertyManufacturer, kAudioObjectPropertyOwnedObjects,
                           kAudioPlugInPropertyBoxList, kAudioPlugInPropertyTranslateUIDToBox,
                           kAudioPlugInPropertyDeviceList, kAudioPlugInPropertyTranslateUIDToDevice,
                           kAudioPlugInPropertyResourceBundle};
  for (uint32_t sel : sels) {
    auto a = addr(sel);
    // 7 is neither true nor false, so a call that succeeds without writing its answer is caught by
    // the check for 0.
    Boolean s = 7;
    EXPECT_EQ(h.drv()->IsPropertySettable(h.ref(), 1, 0, &a, &s), 0);
    EXPECT_EQ(s, 0) << as_harness_t::fourcc(sel);
    EXPECT_EQ(set<UInt32>(h, 1, sel, 1), kAudioHardwareUnknownPropertyError);
  }
}

TEST(TarnelIoTables, Box) {
  auto& h = H();
  struct row_t {
    uint32_t sel;
    uint32_t value;
  };
  // The acquired row needs the box to be acquired when this test runs, so a test that releases the
  // box has to acquire it again.
  const row_t u32s[] = {{kAudioObjectPropertyBaseClass, kAudioObjectClassID},
                        {kAudioObjectPropertyClass, kAudioBoxClassID},
                        {kAudioObjectPropertyOwner, 1},
                        {kAudioObjectPropertyIdentify, 0},
                        {kAudioBoxPropertyTransportType, kAudioDeviceTransportTypeVirtual},
                        {kAudioBoxPropertyHasAudio, 1},
                        {kAudioBoxPropertyHasVideo, 0},
                        {kAudioBoxPropertyHasMIDI, 0},
                        {kAudioBoxPropertyIsProtected, 0},
                        {kAudioBoxPropertyAcquired, 1},
                        {kAudioBoxPropertyAcquisitionFailed, 0}};
  for (const auto& r : u32s) EXPECT_EQ(get_u32(h, 2, r.sel), r.value) << as_harness_t::fourcc(r.sel);
  EXPECT_EQ(get_text(h, 2, kAudioObjectPropertyName), "Tarnel IO Box");
  EXPECT_EQ(get_text(h, 2, kAudioObjectPropertyModelName), "Veltrona Tarnel IO MacOSX driver");
  EXPECT_EQ(get_text(h, 2, kAudioObjectPropertyManufacturer), "Veltrona");
  EXPECT_EQ(get_text(h, 2, kAudioObjectPropertySerialNumber), "00000001");
  EXPECT_EQ(get_text(h, 2, kAudioObjectPropertyFirmwareVersion), "1.0");
  EXPECT_EQ(get_text(h, 2, kAudioBoxPropertyBoxUID), "Tarnel_IO_Box_UID");
  EXPECT_EQ(size_of(h, 2, kAudioObjectPropertyOwnedObjects), 0u);
  const uint32_t all[] = {kAudioObjectPropertyBaseClass, kAudioObjectPropertyClass, kAudioObjectPropertyOwner,
                          kAudioObjectPropertyName, kAudioObjectPropertyModelName, kAudioObjectPropertyManufacturer,
                          kAudioObjectPropertyOwnedObjects, kAudioObjectPropertyIdentify,
                          kAudioObjectPropertySerialNumber, kAudioObjectPropertyFirmwareVersion,
                          kAudioBoxPropertyBoxUID, kAudioBoxPropertyTransportType, kAudioBoxPropertyHasAudio,
                          kAudioBoxPropertyHasVideo, kAudioBoxPropertyHasMIDI, kAudioBoxPropertyIsProtected,
                          kAudioBoxPropertyAcquired, kAudioBoxPropertyAcquisitionFailed, kAudioBoxPropertyDeviceList};
  std::vector<uint32_t> settable;
  for (uint32_t sel : all) {
    auto a = addr(sel);
    // Starting from 7 makes an unwritten answer count as settable, which would add a selector to
    // the list and fail the comparison below.
    Boolean s = 7;
    EXPECT_EQ(h.drv()->IsPropertySettable(h.ref(), 2, 0, &a, &s), 0);
    if (s) settable.push_back(sel);
  }
  EXPECT_EQ(settable, (std::vector<uint32_t>{kAudioObjectPropertyName, kAudioObjectPropertyIdentify,
                                              kAudioBoxPropertyAcquired}));
}

namespace {
// Gives the object id and then each selector in order, such as "2 'bxon' 'bdv#'". One notification
// with two addresses thus reads differently from two notifications with one address each.
std::string note_text(const as_notification_t& n) {
  std::string s = std::to_string(n.obj);
  for (auto& a : n.addresses) s += " " + as_harness_t::fourcc(a.mSelector);
  return s;
}
std::vector<std::string> note_texts(as_harness_t& h) {
  std::vector<std::string> v;
  for (auto& n : h.notifications()) v.push_back(note_text(n));
  return v;
}
}  // namespace

namespace {
// The ids a get of the plug-in's device list writes into a buffer of `buf` bytes.
std::vector<uint32_t> plugin_devices_in(as_harness_t& h, UInt32 buf) {
  auto p = get(h, 1, kAudioPlugInPropertyDeviceList, buf);
  EXPECT_EQ(p.status, 0);
  // The size returned is in bytes, so dividing by 4 gives the number of ids written, 0 when the
  // buffer had no room for one.
  std::vector<uint32_t> v(p.size / 4);
  if (!v.empty()) std::memcpy(v.data(), p.data.data(), v.size() * 4);
  return v;
}
}  // namespace

TEST(TarnelIoFlows, AcquireAndRelease) {
  auto& h = H();
  // Drained before the clear, so that work still queued from earlier calls can't add notifications
  // to the ones checked below.
  tq_drain();
  const auto devs = get_ids(h, 1, kAudioPlugInPropertyDeviceList);
  ASSERT_FALSE(devs.empty());
  h.clear_notifications();
  ASSERT_EQ(set<UInt32>(h, 2, kAudioBoxPropertyAcquired, 0), 0);
  tq_drain();
  // The default is the opposite of the expected value, so a key that was never stored fails the
  // check too.
  EXPECT_EQ(h.storage().value("box_acquired", true), false);
  EXPECT_EQ(note_texts(h), (std::vector<std::string>{"1 'dev#'", "2 'bxon' 'bdv#'"}));
  EXPECT_EQ(size_of(h, 2, kAudioBoxPropertyDeviceList), 0u);
  EXPECT_EQ(get_ids(h, 2, kAudioBoxPropertyDeviceList), std::vector<uint32_t>{});
  EXPECT_EQ(size_of(h, 1, kAudioPlugInPropertyDeviceList), 0u);
  EXPECT_EQ(get_ids(h, 1, kAudioObjectPropertyOwnedObjects), std::vector<uint32_t>{2});
  // The plug-in's list is sized by the flag but filled from the devices whatever the flag: a
  // caller that brings room for ids gets them while the box is released too.
  const struct {
    UInt32 buf;
    size_t ids;
  } rows[] = {{0, 0}, {3, 0}, {4, 1}, {7, 1}, {256, devs.size()}};
  // Only whole ids are written: 3 bytes hold none, and 4 and 7 bytes both hold one, since 7 / 4 is
  // 1. The ids that fit are the first of the list, in order.
  for (const auto& r : rows) {
    EXPECT_EQ(plugin_devices_in(h, r.buf), std::vector<uint32_t>(devs.begin(), devs.begin() + r.ids))
        << "buffer of " << r.buf;
  }

  // The same value again: nothing stored, nothing notified; the next notification is the name's.
  h.clear_notifications();
  // Storage is emptied so that a repeated write would show up as the key coming back, even though
  // its value would be the same.
  h.set_storage(nlohmann::json::object());
  ASSERT_EQ(set<UInt32>(h, 2, kAudioBoxPropertyAcquired, 0), 0);
  CFStringRef name = CFStringCreateWithCString(nullptr, "Tarnel IO Box", kCFStringEncodingUTF8);
  ASSERT_EQ(set(h, 2, kAudioObjectPropertyName, name), 0);
  CFRelease(name);
  tq_drain();
  EXPECT_EQ(note_texts(h), (std::vector<std::string>{"2 'lnam'"}));
  EXPECT_FALSE(h.storage().contains("box_acquired"));

  // Any nonzero value means acquired: 5 is stored as true and reads back as 1. This also leaves
  // the box acquired again after the test.
  ASSERT_EQ(set<UInt32>(h, 2, kAudioBoxPropertyAcquired, 5), 0);
  tq_drain();
  EXPECT_EQ(h.storage().value("box_acquired", false), true);
  EXPECT_EQ(get_u32(h, 2, kAudioBoxPropertyAcquired), 1u);
}

TEST(TarnelIoFlows, IdentifyNotifiesTwoSecondsLater) {
  auto& h = H();
  tq_drain();
  h.clear_notifications();
  const uint64_t t0 = 5000000000ull;
  // The clock is taken over before the set, so the two seconds count from t0, in nanoseconds. At
  // t0 + 1.999 s nothing may arrive; at exactly t0 + 2 s the notification is due.
  standin_clock_manual(true, t0);
  ASSERT_EQ(set<UInt32>(h, 2, kAudioObjectPropertyIdentify, 1), 0);
  // Identify is a trigger and not a stored value: it reads 0 right after being set to 1.
  EXPECT_EQ(get_u32(h, 2, kAudioObjectPropertyIdentify), 0u);
  standin_clock_set(t0 + 1999000000ull);
  tq_drain();
  EXPECT_TRUE(note_texts(h).empty());
  standin_clock_set(t0 + 2000000000ull);
  tq_drain();
  EXPECT_EQ(note_texts(h), (std::vector<std::string>{"2 'iden'"}));
  standin_clock_manual(false, 0);
}

TEST(TarnelIoFlows, NamesAndUids) {
  auto& h = H();
  CFStringRef s = CFStringCreateWithCString(nullptr, "Studio A", kCFStringEncodingUTF8);
  ASSERT_EQ(set(h, 2, kAudioObjectPropertyName, s), 0);
  // Taken after the set, so any reference the driver holds is already counted. The get must then
  // hand out the same string with exactly one more reference, which the caller releases.
  const CFIndex rc = CFGetRetainCount(s);
  auto p = get(h, 2, kAudioObjectPropertyName, 8);
  ASSERT_EQ(p.status, 0);
  CFStringRef got;
  std::memcpy(&got, p.data.data(), 8);
  EXPECT_EQ(got, s);
  EXPECT_EQ(CFGetRetainCount(s), rc + 1);
  CFRelease(got);
  CFRelease(s);

  auto uidb = [&](CFStringRef q, UInt32 qsize) {
    // The qualifier is the address of the string reference, not the string. A null `q` sends no
    // qualifier at all, while `qsize` is passed on as given so that the two can disagree.
    return get(h, 1, kAudioPlugInPropertyTranslateUIDToBox, 4, kAudioObjectPropertyScopeGlobal, qsize, q ? &q : nullptr);
  };
  CFStringRef box_uid = CFStringCreateWithCString(nullptr, "Tarnel_IO_Box_UID", kCFStringEncodingUTF8);
  CFStringRef x = CFStringCreateWithCString(nullptr, "x", kCFStringEncodingUTF8);
  auto r = uidb(box_uid, 8);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.data[0], 2);
  // An unknown UID isn't an error: the call succeeds and returns object id 0.
  r = uidb(x, 8);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.data[0], 0);
  syslog_clear();
  EXPECT_EQ(uidb(box_uid, 4).status, kAudioHardwareBadPropertySizeError);
  EXPECT_TRUE(has_line("vl_tarnel_io vl_plugin_t::get_property_data - kAudioPlugInPropertyTranslateUIDToBox qualifier has a wrong size"));
  // A missing qualifier returns the same status as one of the wrong size; only the log line tells
  // them apart.
  EXPECT_EQ(uidb(nullptr, 8).status, kAudioHardwareBadPropertySizeError);
  EXPECT_TRUE(has_line("vl_tarnel_io vl_plugin_t::get_property_data - no qualifier for kAudioPlugInPropertyTranslateUIDToBox"));
  CFRelease(box_uid);
  CFRelease(x);
  // Two bytes can't hold an id, yet a list property succeeds with size 0. A single value with too
  // small a buffer fails instead, as the transport type does in CodesAndLines.
  auto b = get(h, 1, kAudioPlugInPropertyBoxList, 2);
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(b.size, 0u);
}

TEST(TarnelIoFailures, CodesAndLines) {
  auto& h = H();
  syslog_clear();
  auto t = get(h, 2, kAudioBoxPropertyTransportType, 3);
  EXPECT_EQ(t.status, kAudioHardwareBadPropertySizeError);
  EXPECT_TRUE(has_line("vl_tarnel_io vl_box_t::get_property_data - not enough space to return value of kAudioBoxPropertyTransportType"));

  const std::string before = get_text(h, 2, kAudioObjectPropertyName);
  auto a = addr(kAudioObjectPropertyName);
  UInt32 four = 0;
  // A name of the wrong size is reported as success: the old name stays and the log line is the
  // only sign of the refusal.
  EXPECT_EQ(h.drv()->SetPropertyData(h.ref(), 2, 0, &a, 0, nullptr, 4, &four), 0);
  EXPECT_EQ(get_text(h, 2, kAudioObjectPropertyName), before);
  EXPECT_TRUE(has_line("vl_tarnel_io vl_box_t::set_property_data - data for kAudioObjectPropertyName has wrong size"));

  UInt32 sz = 0;
  EXPECT_EQ(h.drv()->GetPropertyData(h.ref(), 2, 0, &a, 0, nullptr, 8, &sz, nullptr), kAudioHardwareIllegalOperationError);
  EXPECT_TRUE(has_line("vl_tarnel_io vl_driver_t::get_property_data - no place for data return"));
  EXPECT_EQ(get(h, 999, kAudioObjectPropertyName).status, kAudioHardwareIllegalOperationError);
  EXPECT_TRUE(has_line("vl_tarnel_io vl_driver_t::get_property_data - wrong object"));
  EXPECT_EQ(h.drv()->HasProperty(h.ref(), 2, 0, nullptr), 0);
  EXPECT_TRUE(has_line("vl_tarnel_io vl_driver_t::has_property - no address"));
}

TEST(TarnelIoConcurrency, WalkToggleAndRename) {
  auto& h = H();
  tq_drain();
  h.clear_notifications();
  std::atomic<bool> done{false};
  std::thread walker([&] {
    while (!done.load()) {
      std::ostringstream out;
      h.walk(out);
    }
  });
  std::thread toggler([&] {
    // Even steps release and odd steps acquire, so from an acquired box each of the 1000 sets is a
    // real change, and the last, i = 999, leaves it acquired.
    for (int i = 0; i < 1000; ++i) set<UInt32>(h, 2, kAudioBoxPropertyAcquired, i % 2 == 0 ? 0 : 1);
  });
  std::thread namer([&] {
    for (int i = 0; i < 1000; ++i) {
      CFStringRef s = CFStringCreateWithCString(nullptr, ("n" + std::to_string(i)).c_str(), kCFStringEncodingUTF8);
      set(h, 2, kAudioObjectPropertyName, s);
      // Released while the walker may be reading the name, so the driver has to hold its own
      // reference to it.
      CFRelease(s);
    }
  });
  toggler.join();
  namer.join();
  // The walker is stopped only after both writers have finished, so it keeps reading for as long
  // as they run.
  done = true;
  walker.join();
  tq_drain();
  std::vector<std::string> seq;
  for (auto& t : note_texts(h))
    if (t != "2 'lnam'") seq.push_back(t);
  // 1000 changes with two notifications each make 2000; a repeated value would have sent none.
  // Asserting the count also keeps seq[i + 1] in range below.
  ASSERT_EQ(seq.size(), 2000u);
  // Renames may fall anywhere and were filtered out, but the two notifications of one toggle must
  // stay together and in order, never mixed with those of the next.
  for (size_t i = 0; i < seq.size(); i += 2) {
    EXPECT_EQ(seq[i], "1 'dev#'");
    EXPECT_EQ(seq[i + 1], "2 'bxon' 'bdv#'");
  }
  EXPECT_EQ(get_u32(h, 2, kAudioBoxPropertyAcquired), 1u);
}
