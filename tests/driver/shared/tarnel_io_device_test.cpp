// The Tarnel IO device through the test audio server: its table, streams, format and rate sets,
// configuration changes, volume, mute and data-source controls.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "stand-in/as_api/standin_hooks.h"
#include "tests/driver/shared/driver_test_util.h"

using namespace drvtest;

namespace {
constexpr uint32_t inpt = kAudioObjectPropertyScopeInput, outp = kAudioObjectPropertyScopeOutput;

// The tests share this one loaded module, so device state carries from test to test. Table and
// Streams expect 44100 Hz, which is why the tests that change the rate bring it back to 44100
// before they end.
as_harness_t& H() { return drvtest::loaded_module(); }

// The whole line must match, so "unsupported format for ..." is not satisfied by "unsupported
// format flags for ...". The log file is read again on each call, and lines stay there until
// syslog_clear().
bool has_line(const std::string& line) {
  auto v = syslog_lines();
  return std::find(v.begin(), v.end(), line) != v.end();
}

// Waits for queued requests and their performance.
void settle(as_harness_t& h) {
  // The order matters: the first drain lets a queued request reach the host, the wait lets the
  // host perform it, and the second drain covers work queued while it was performed.
  tq_drain();
  h.wait_config_idle();
  tq_drain();
}

// The search covers the whole log line, but what comes back starts after the first space, so
// expected texts can begin at "config-request". A line without a space is kept whole, because npos
// + 1 is 0.
std::vector<std::string> lines_with(as_harness_t& h, const std::string& part) {
  std::vector<std::string> v;
  for (auto& l : h.log_lines())
    if (l.find(part) != std::string::npos) v.push_back(l.substr(l.find(' ') + 1));
  return v;
}

// The status is not checked. If the call fails without writing, the 0xAB fill from get() is read
// as a tiny negative double, which equals no expected rate.
double rate_of(as_harness_t& h, AudioObjectID obj = 3) {
  auto p = get(h, obj, kAudioDevicePropertyNominalSampleRate, 8);
  double r = 0;
  std::memcpy(&r, p.data.data(), 8);
  return r;
}

// 40 is the size of AudioStreamBasicDescription: one 8-byte rate and eight 4-byte fields. Only the
// virtual format is read here.
AudioStreamBasicDescription format_of(as_harness_t& h, AudioObjectID stream) {
  auto p = get(h, stream, kAudioStreamPropertyVirtualFormat, 40);
  AudioStreamBasicDescription f{};
  std::memcpy(&f, p.data.data(), 40);
  return f;
}

// A failed read gives NaN, which compares unequal to everything and so fails the caller's
// EXPECT_EQ or EXPECT_NEAR.
float f32_of(as_harness_t& h, AudioObjectID obj, uint32_t sel) {
  auto p = get(h, obj, sel, 4);
  float v = NAN;
  if (p.status == 0) std::memcpy(&v, p.data.data(), 4);
  return v;
}

// A failing ASSERT leaves only this helper, not the test that called it, so the test goes on at
// whatever rate the device then has.
void set_rate_and_wait(as_harness_t& h, double rate) {
  ASSERT_EQ(set(h, 3, kAudioDevicePropertyNominalSampleRate, rate), 0);
  settle(h);
  ASSERT_EQ(rate_of(h), rate);
}
}  // namespace

TEST(TarnelIoDevice, Table) {
  auto& h = H();
  EXPECT_EQ(get_u32(h, 3, kAudioObjectPropertyBaseClass), kAudioObjectClassID);
  EXPECT_EQ(get_u32(h, 3, kAudioObjectPropertyClass), kAudioDeviceClassID);
  EXPECT_EQ(get_u32(h, 3, kAudioObjectPropertyOwner), 1u);
  EXPECT_EQ(get_text(h, 3, kAudioObjectPropertyName), "Tarnel IO");
  EXPECT_EQ(get_text(h, 3, kAudioObjectPropertyManufacturer), "Veltrona");
  EXPECT_EQ(get_text(h, 3, kAudioDevicePropertyDeviceUID), "Tarnel_IO_UID");
  EXPECT_EQ(get_text(h, 3, kAudioDevicePropertyModelUID), "Tarnel_IO_Model_UID");
  // The owned objects are the six controls alone. The streams 4 and 5 are reached through
  // kAudioDevicePropertyStreams instead. Even control numbers belong to the input scope and odd
  // ones to the output scope.
  EXPECT_EQ(get_ids(h, 3, kAudioObjectPropertyOwnedObjects), (std::vector<uint32_t>{6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(get_ids(h, 3, kAudioObjectPropertyOwnedObjects, inpt), (std::vector<uint32_t>{6, 8, 10}));
  EXPECT_EQ(get_ids(h, 3, kAudioObjectPropertyOwnedObjects, outp), (std::vector<uint32_t>{7, 9, 11}));
  EXPECT_EQ(get_ids(h, 3, kAudioObjectPropertyControlList), (std::vector<uint32_t>{6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(get_u32(h, 3, kAudioDevicePropertyTransportType), kAudioDeviceTransportTypeVirtual);
  EXPECT_EQ(get_ids(h, 3, kAudioDevicePropertyRelatedDevices), std::vector<uint32_t>{3});
  EXPECT_EQ(get_u32(h, 3, kAudioDevicePropertyDeviceIsRunning), 0u);
  EXPECT_EQ(rate_of(h), 44100.0);
  // Six rates, each an AudioValueRange of two doubles: 6 × 16 = 96 bytes.
  EXPECT_EQ(size_of(h, 3, kAudioDevicePropertyAvailableNominalSampleRates), 96u);
  EXPECT_EQ(get_u32(h, 3, kAudioDevicePropertyZeroTimeStampPeriod), 16384u);
  EXPECT_EQ(get_ids(h, 3, kAudioDevicePropertyStreams), (std::vector<uint32_t>{4, 5}));
  EXPECT_EQ(get_ids(h, 3, kAudioDevicePropertyStreams, inpt), std::vector<uint32_t>{4});
  EXPECT_EQ(get_ids(h, 3, kAudioDevicePropertyStreams, outp), std::vector<uint32_t>{5});
  // These properties must be absent in the global scope that addr() uses by default; the loop
  // below finds two of them in the input and output scopes.
  for (uint32_t sel : {kAudioDevicePropertyDeviceCanBeDefaultDevice, kAudioDevicePropertyDeviceCanBeDefaultSystemDevice,
                       kAudioDevicePropertyLatency, kAudioDevicePropertySafetyOffset,
                       kAudioDevicePropertyPreferredChannelsForStereo}) {
    auto g = addr(sel);
    EXPECT_FALSE(h.drv()->HasProperty(h.ref(), 3, 0, &g)) << as_harness_t::fourcc(sel);
  }
  for (uint32_t scope : {inpt, outp}) {
    EXPECT_EQ(get_u32(h, 3, kAudioDevicePropertySafetyOffset, scope), 64u);
    EXPECT_EQ(get_u32(h, 3, kAudioDevicePropertyLatency, scope), 0u);
    EXPECT_EQ(get(h, 3, kAudioDevicePropertyLatency, 4, scope).size, 4u);
  }
  EXPECT_EQ(get_ids(h, 3, kAudioDevicePropertyPreferredChannelsForStereo, inpt), (std::vector<uint32_t>{1, 2}));
  // The announced size and the data differ: 92 bytes is a 12-byte header and four 20-byte channel
  // descriptions, while the 52 bytes written are the header and two descriptions.
  EXPECT_EQ(size_of(h, 3, kAudioDevicePropertyPreferredChannelLayout), 92u);
  auto l = get(h, 3, kAudioDevicePropertyPreferredChannelLayout, 200);
  EXPECT_EQ(l.size, 52u);
  EXPECT_EQ(get(h, 3, kAudioDevicePropertyPreferredChannelLayout, 200, inpt).size, 52u);

  // The plug-in and the box see the device.
  EXPECT_EQ(get_ids(h, 1, kAudioPlugInPropertyDeviceList), std::vector<uint32_t>{3});
  EXPECT_EQ(get_ids(h, 1, kAudioObjectPropertyOwnedObjects), (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(get_ids(h, 2, kAudioBoxPropertyDeviceList), std::vector<uint32_t>{3});
  CFStringRef uid = CFStringCreateWithCString(nullptr, "Tarnel_IO_UID", kCFStringEncodingUTF8);
  CFStringRef x = CFStringCreateWithCString(nullptr, "x", kCFStringEncodingUTF8);
  // The qualifier is the CFStringRef itself, so its address and a size of 8 are passed. The first
  // byte is enough to tell device 3 from 0, the answer for an unknown UID, and the 0xAB fill shows
  // that a 0 was really written.
  EXPECT_EQ(get(h, 1, kAudioPlugInPropertyTranslateUIDToDevice, 4, kAudioObjectPropertyScopeGlobal, 8, &uid).data[0], 3);
  EXPECT_EQ(get(h, 1, kAudioPlugInPropertyTranslateUIDToDevice, 4, kAudioObjectPropertyScopeGlobal, 8, &x).data[0], 0);
  CFRelease(uid);
  CFRelease(x);

  // Settable: 'nsrt' alone.
  for (uint32_t sel : {kAudioObjectPropertyName, kAudioDevicePropertyNominalSampleRate, kAudioDevicePropertyStreams,
                       kAudioDevicePropertyIsHidden}) {
    auto a = addr(sel);
    // Starting from 9, which is neither answer, shows that the driver wrote the result.
    Boolean s = 9;
    EXPECT_EQ(h.drv()->IsPropertySettable(h.ref(), 3, 0, &a, &s), 0);
    EXPECT_EQ(s, sel == kAudioDevicePropertyNominalSampleRate ? 1 : 0);
  }
  // A short buffer gets as many whole entries as fit, not an error: 40 bytes hold two 16-byte
  // ranges, so 32 are returned. The same goes for the stream list below, where 4 bytes hold only
  // the first ID.
  EXPECT_EQ(get(h, 3, kAudioDevicePropertyAvailableNominalSampleRates, 40).size, 32u);
  auto s4 = get(h, 3, kAudioDevicePropertyStreams, 4);
  EXPECT_EQ(s4.size, 4u);
  EXPECT_EQ(s4.data[0], 4);
}

TEST(TarnelIoDevice, IconAndSizeFailures) {
  auto& h = H();
  auto icon = get(h, 3, kAudioDevicePropertyIcon, 8);
  ASSERT_EQ(icon.status, 0);
  CFURLRef url;
  std::memcpy(&url, icon.data.data(), 8);
  EXPECT_EQ(text_of(CFURLGetString(url)),
            std::string("file://") + TARNEL_IO_BUNDLE + "/Contents/Resources/tarnelIO.icns");
  CFRelease(url);
  syslog_clear();
  // The value is an 8-byte CFURLRef, so a 4-byte buffer cannot hold it. Unlike the lists, a single
  // value is refused with an error and a log line rather than cut short.
  EXPECT_EQ(get(h, 3, kAudioDevicePropertyIcon, 4).status, kAudioHardwareUnknownPropertyError);
  EXPECT_TRUE(has_line("vl_tarnel_io vl_tarnel_io_device_t::get_property_data - not enough space to return a device value of kAudioDevicePropertyIcon"));
  // The icon's URL is looked up through the bundle identifier at the time of the call, so
  // unregistering the bundle makes the same request fail even with enough room.
  standin_bundle_unregister("com.veltrona.tarnel_io.driver");
  EXPECT_EQ(get(h, 3, kAudioDevicePropertyIcon, 8).status, kAudioHardwareUnknownPropertyError);
  EXPECT_TRUE(has_line("vl_tarnel_io vl_tarnel_io_device_t::get_property_data - cannot find bundle for kAudioDevicePropertyIcon"));
  // The registration is process-wide and must be put back for whatever asks for the icon next. The
  // checks above are EXPECTs, so this line is reached even when one of them fails.
  standin_bundle_register("com.veltrona.tarnel_io.driver", TARNEL_IO_BUNDLE);
  EXPECT_EQ(get(h, 3, kAudioDevicePropertySafetyOffset, 3, outp).status, kAudioHardwareUnknownPropertyError);
  EXPECT_TRUE(has_line("vl_tarnel_io vl_device_t::get_property_data - not enough space to return a device value of kAudioDevicePropertySafetyOffset"));
}

TEST(TarnelIoDevice, Streams) {
  auto& h = H();
  for (AudioObjectID s : {4u, 5u}) {
    EXPECT_EQ(get_u32(h, s, kAudioObjectPropertyClass), kAudioStreamClassID);
    EXPECT_EQ(get_u32(h, s, kAudioObjectPropertyOwner), 3u);
    EXPECT_EQ(size_of(h, s, kAudioObjectPropertyOwnedObjects), 0u);
    EXPECT_EQ(get_u32(h, s, kAudioStreamPropertyIsActive), 1u);
    EXPECT_EQ(get_u32(h, s, kAudioStreamPropertyDirection), s == 4 ? 1u : 0u);
    EXPECT_EQ(get_u32(h, s, kAudioStreamPropertyTerminalType), kAudioStreamTerminalTypeLine);
    EXPECT_EQ(get_u32(h, s, kAudioStreamPropertyStartingChannel), 1u);
    EXPECT_EQ(get_u32(h, s, kAudioStreamPropertyLatency), 64u);
    for (uint32_t sel : {kAudioStreamPropertyVirtualFormat, kAudioStreamPropertyPhysicalFormat}) {
      auto p = get(h, s, sel, 40);
      AudioStreamBasicDescription f;
      std::memcpy(&f, p.data.data(), 40);
      EXPECT_EQ(f.mSampleRate, 44100.0);
      EXPECT_EQ(f.mFormatID, kAudioFormatLinearPCM);
      // 9 is the float flag (1) with the packed flag (8). The samples are 32-bit, so two
      // interleaved channels make the 8 bytes per frame and per packet checked here.
      EXPECT_EQ(f.mFormatFlags, 9u);
      EXPECT_EQ(f.mBytesPerPacket, 8u);
      EXPECT_EQ(f.mFramesPerPacket, 1u);
      EXPECT_EQ(f.mBytesPerFrame, 8u);
      EXPECT_EQ(f.mChannelsPerFrame, 2u);
      EXPECT_EQ(f.mBitsPerChannel, 32u);
    }
    for (uint32_t sel : {kAudioStreamPropertyAvailableVirtualFormats, kAudioStreamPropertyAvailablePhysicalFormats}) {
      auto p = get(h, s, sel, 400);
      // Six entries of 56 bytes, each a 40-byte format followed by a 16-byte rate range.
      ASSERT_EQ(p.size, 336u);
      for (int i = 0; i < 6; ++i) {
        AudioStreamRangedDescription r;
        std::memcpy(&r, p.data.data() + 56 * i, 56);
        EXPECT_EQ(r.mFormat.mBytesPerPacket, 8u);
        EXPECT_EQ(r.mFormat.mBytesPerFrame, 8u);
        // Each entry stands for a single rate, so both ends of its range equal the rate in its
        // format.
        EXPECT_EQ(r.mSampleRateRange.mMinimum, r.mFormat.mSampleRate);
        EXPECT_EQ(r.mSampleRateRange.mMaximum, r.mFormat.mSampleRate);
      }
    }
    // 100 bytes have room for one whole 56-byte entry; the remaining 44 are left out of the
    // returned size.
    EXPECT_EQ(get(h, s, kAudioStreamPropertyAvailableVirtualFormats, 100).size, 56u);
    // 'sact' is settable: a change is taken and reported, setting the same value changes nothing.
    auto a = addr(kAudioStreamPropertyIsActive);
    Boolean settable = 0;
    EXPECT_EQ(h.drv()->IsPropertySettable(h.ref(), s, 0, &a, &settable), 0);
    EXPECT_EQ(settable, 1);
    EXPECT_EQ(set(h, s, kAudioStreamPropertyIsActive, UInt32(0)), 0);
    EXPECT_EQ(get_u32(h, s, kAudioStreamPropertyIsActive), 0u);
    // A nonzero value other than 1 is taken as true and reads back as 1. This also leaves the
    // stream active again for the tests that follow.
    EXPECT_EQ(set(h, s, kAudioStreamPropertyIsActive, UInt32(7)), 0);
    EXPECT_EQ(get_u32(h, s, kAudioStreamPropertyIsActive), 1u);
  }
}

TEST(TarnelIoDevice, FormatSets) {
  auto& h = H();
  // The accepted format at the rate the device has now. Each row below changes one field of a
  // fresh copy, so a row's log line can only come from that field's check.
  const AudioStreamBasicDescription good{44100, kAudioFormatLinearPCM, 9, 8, 1, 8, 2, 32, 0};
  struct row_t {
    const char* text;
    std::function<void(AudioStreamBasicDescription&)> change;
  };
  // The row with a null text changes nothing. It sets the format already in force, which must
  // neither fail nor ask for a configuration change.
  const row_t rows[] = {
      {"unsupported format", [](auto& f) { f.mFormatID = as_fourcc("aac "); }},
      {"unsupported format flags", [](auto& f) { f.mFormatFlags = 0x29; }},
      {"unsupported bytes per packet", [](auto& f) { f.mBytesPerPacket = 16; }},
      {"unsupported frames per packet", [](auto& f) { f.mFramesPerPacket = 2; }},
      {"unsupported bytes per frame", [](auto& f) { f.mBytesPerFrame = 4; }},
      {"unsupported channels per frame", [](auto& f) { f.mChannelsPerFrame = 1; }},
      {"unsupported bits per channel", [](auto& f) { f.mBitsPerChannel = 16; }},
      {"unsupported sample rate", [](auto& f) { f.mSampleRate = 22050; }},
      {nullptr, [](auto&) {}},
  };
  // Requests still under way from an earlier test would otherwise be logged later and upset the
  // count taken next.
  settle(h);
  const size_t requests_before = lines_with(h, "config-request").size();
  for (uint32_t sel : {kAudioStreamPropertyVirtualFormat, kAudioStreamPropertyPhysicalFormat}) {
    syslog_clear();
    auto a = addr(sel);
    // One byte short of the 40 a format needs.
    uint8_t short_data[39] = {};
    // A refused format still returns 0, so the log line is the only sign of the refusal. That line
    // names kAudioStreamPropertyPhysicalFormat for both selectors.
    EXPECT_EQ(h.drv()->SetPropertyData(h.ref(), 5, 0, &a, 0, nullptr, 39, short_data), 0);
    EXPECT_TRUE(has_line("vl_tarnel_io vl_stream_t::set_property_data - data for kAudioStreamPropertyPhysicalFormat has wrong size"));
    for (const auto& r : rows) {
      auto f = good;
      r.change(f);
      EXPECT_EQ(set(h, 4, sel, f), 0);
      if (r.text)
        EXPECT_TRUE(has_line(std::string("vl_tarnel_io vl_stream_t::set_property_data - ") + r.text +
                             " for kAudioStreamPropertyPhysicalFormat"))
            << r.text;
    }
  }
  settle(h);
  EXPECT_EQ(lines_with(h, "config-request").size(), requests_before);
  EXPECT_EQ(format_of(h, 4).mSampleRate, 44100.0);

  // A valid 48000 asks once; the format follows when the change is performed.
  auto f = good;
  f.mSampleRate = 48000;
  ASSERT_EQ(set(h, 5, kAudioStreamPropertyVirtualFormat, f), 0);
  settle(h);
  auto req = lines_with(h, "config-request");
  ASSERT_EQ(req.size(), requests_before + 1);
  // The info value holds the bits of the double 48000.0, not an address: exponent 0x40e for 2^15
  // and fraction 0x77 / 256, and 32768 × (1 + 119/256) = 48000.
  EXPECT_EQ(req.back(), "config-request dev=3 action=1 info=0x40e7700000000000");
  // The format was set on stream 5 alone, yet both streams follow, since the rate belongs to the
  // device.
  EXPECT_EQ(format_of(h, 4).mSampleRate, 48000.0);
  EXPECT_EQ(format_of(h, 5).mSampleRate, 48000.0);
  set_rate_and_wait(h, 44100);
}

TEST(TarnelIoDevice, NominalRateSetsAndConfigurationChanges) {
  auto& h = H();
  settle(h);
  // Cleared before the set, so the rate notification awaited below cannot be one left from an
  // earlier test.
  h.clear_notifications();
  const size_t before = lines_with(h, "config-request").size();
  // Hold the host's performance back: the set itself only asks.
  standin_clock_manual(false, 0);
  ASSERT_EQ(set(h, 3, kAudioDevicePropertyNominalSampleRate, 48000.0), 0);
  settle(h);
  auto req = lines_with(h, "config-request");
  ASSERT_EQ(req.size(), before + 1);
  EXPECT_EQ(req.back(), "config-request dev=3 action=1 info=0x40e7700000000000");
  EXPECT_TRUE(h.wait_notifications([](auto& v) {
    for (auto& n : v)
      if (n.obj == 3 && n.addresses.size() == 1 && n.addresses[0].mSelector == kAudioDevicePropertyNominalSampleRate)
        return true;
    return false;
  }, 1000));
  EXPECT_EQ(rate_of(h), 48000.0);
  ASSERT_EQ(set(h, 3, kAudioDevicePropertyNominalSampleRate, 48000.0), 0);  // the current rate asks too
  settle(h);
  EXPECT_EQ(lines_with(h, "config-request").size(), before + 2);

  syslog_clear();
  // Here an unsupported rate returns an error, while the streams' format sets return 0 and only
  // log.
  EXPECT_EQ(set(h, 3, kAudioDevicePropertyNominalSampleRate, 44100.5), kAudioHardwareUnknownPropertyError);
  EXPECT_TRUE(has_line("vl_tarnel_io vl_device_t::set_property_data - unsupported sample rate in kAudioDevicePropertyNominalSampleRate"));
  auto a = addr(kAudioDevicePropertyNominalSampleRate);
  uint8_t seven[7] = {};
  EXPECT_EQ(h.drv()->SetPropertyData(h.ref(), 3, 0, &a, 0, nullptr, 7, seven), kAudioHardwareUnknownPropertyError);
  EXPECT_TRUE(has_line("vl_tarnel_io vl_device_t::set_property_data - data for kAudioDevicePropertyNominalSampleRate has wrong size"));

  // Called directly.
  auto* d = h.drv();
  double r96 = 96000, r96001 = 96001;
  uint64_t b96, b96001;
  // The rate travels through the pointer-sized change info as raw bits, so it is copied bit by
  // bit; a numeric cast would pass the integer 96000 instead.
  std::memcpy(&b96, &r96, 8);
  std::memcpy(&b96001, &r96001, 8);
  EXPECT_EQ(b96, 0x40f7700000000000ull);
  // A direct call performs the change before it returns, so the new rate can be read without
  // settle().
  EXPECT_EQ(d->PerformDeviceConfigurationChange(h.ref(), 3, 1, reinterpret_cast<void*>(b96)), 0);
  EXPECT_EQ(rate_of(h), 96000.0);
  syslog_clear();
  EXPECT_EQ(d->PerformDeviceConfigurationChange(h.ref(), 3, 1, reinterpret_cast<void*>(b96001)), kAudioHardwareBadObjectError);
  EXPECT_TRUE(has_line("vl_tarnel_io vl_driver_t::device_configuration_change - wrong sample rate"));
  // Action 2 with the very rate just refused under action 1 returns 0 and leaves 96000 in place:
  // the info is used as a rate only for action 1.
  EXPECT_EQ(d->PerformDeviceConfigurationChange(h.ref(), 3, 2, reinterpret_cast<void*>(b96001)), 0);
  EXPECT_EQ(rate_of(h), 96000.0);
  // Object 2 is the box, so its ID is valid in the plug-in but not as a device.
  EXPECT_EQ(d->PerformDeviceConfigurationChange(h.ref(), 2, 1, reinterpret_cast<void*>(b96)), kAudioHardwareBadObjectError);
  EXPECT_TRUE(has_line("vl_tarnel_io vl_driver_t::device_configuration_change - bad device ID"));
  EXPECT_EQ(d->AbortDeviceConfigurationChange(h.ref(), 3, 1, nullptr), 0);
  EXPECT_EQ(d->AbortDeviceConfigurationChange(h.ref(), 2, 1, nullptr), kAudioHardwareBadObjectError);
  AudioServerPlugInClientInfo ci{1, getpid(), 1, nullptr};
  EXPECT_EQ(d->AddDeviceClient(h.ref(), 3, &ci), 0);
  EXPECT_EQ(d->AddDeviceClient(h.ref(), 2, &ci), kAudioHardwareBadObjectError);

  // A period at 48000 Hz lasts 16384 / 48000 s = 341333333 ticks.
  set_rate_and_wait(h, 48000);
  ASSERT_EQ(d->StartIO(h.ref(), 3, 1), 0);
  Float64 st;
  UInt64 h0, h1, seed;
  d->GetZeroTimeStamp(h.ref(), 3, 1, &st, &h0, &seed);
  // The clock is set one tick past the truncated period. The exact length is 341333333.33 ticks,
  // so at h0 + 341333333 the period would still be a fraction short.
  standin_clock_manual(true, h0 + 341333333ull + 1);
  d->GetZeroTimeStamp(h.ref(), 3, 1, &st, &h1, &seed);
  // The clock must run again before the later tests, which share it.
  standin_clock_manual(false, 0);
  EXPECT_EQ(st, 16384.0);
  EXPECT_EQ(h1 - h0, 341333333ull);
  ASSERT_EQ(d->StopIO(h.ref(), 3, 1), 0);
  set_rate_and_wait(h, 44100);
}

TEST(TarnelIoControls, VolumeTable) {
  auto& h = H();
  // The rows run in order and the NaN rows depend on it: they expect the 0.9375 and -6 dB left by
  // the row before. The scale is a straight line, (scalar - 1) × 96 dB, so 0.5 is -48. 0.503 would
  // give -47.7 but must snap to 0.5 and -48. Values out of range, infinities included, are
  // clamped.
  const struct {
    uint32_t sel;
    float value;
    float scalar;
    float db;
  } rows[] = {
      {kAudioLevelControlPropertyScalarValue, 0.5f, 0.5f, -48},
      {kAudioLevelControlPropertyScalarValue, 0.503f, 0.5f, -48},
      {kAudioLevelControlPropertyScalarValue, 0.25f, 0.25f, -72},
      {kAudioLevelControlPropertyScalarValue, 0.f, 0.f, -96},
      {kAudioLevelControlPropertyScalarValue, -0.2f, 0.f, -96},
      {kAudioLevelControlPropertyScalarValue, 1.5f, 1.f, 0},
      {kAudioLevelControlPropertyDecibelValue, -200.f, 0.f, -96},
      {kAudioLevelControlPropertyDecibelValue, 6.f, 1.f, 0},
      {kAudioLevelControlPropertyDecibelValue, -6.f, 0.9375f, -6},
      {kAudioLevelControlPropertyScalarValue, std::numeric_limits<float>::quiet_NaN(), 0.9375f, -6},
      {kAudioLevelControlPropertyDecibelValue, std::numeric_limits<float>::quiet_NaN(), 0.9375f, -6},
      {kAudioLevelControlPropertyScalarValue, std::numeric_limits<float>::infinity(), 1.f, 0},
      {kAudioLevelControlPropertyScalarValue, -std::numeric_limits<float>::infinity(), 0.f, -96},
  };
  // Expects the volume the module loads with, so nothing earlier in the process may have moved
  // control 7.
  EXPECT_EQ(f32_of(h, 7, kAudioLevelControlPropertyScalarValue), 1.f);
  EXPECT_EQ(f32_of(h, 7, kAudioLevelControlPropertyDecibelValue), 0.f);
  for (const auto& r : rows) {
    syslog_clear();
    // Even NaN returns 0; its refusal shows only in the log line and in the unchanged values.
    EXPECT_EQ(set(h, 7, r.sel, r.value), 0);
    EXPECT_NEAR(f32_of(h, 7, kAudioLevelControlPropertyScalarValue), r.scalar, 1e-5) << r.value;
    EXPECT_NEAR(f32_of(h, 7, kAudioLevelControlPropertyDecibelValue), r.db, 1e-4) << r.value;
    if (std::isnan(r.value))
      EXPECT_TRUE(has_line(std::string("vl_tarnel_io vl_volume_control_t::set_property_data - data for ") +
                           (r.sel == kAudioLevelControlPropertyScalarValue ? "kAudioLevelControlPropertyScalarValue"
                                                                           : "kAudioLevelControlPropertyDecibelValue") +
                           " is not a number"));
  }
  auto range = get(h, 7, kAudioLevelControlPropertyDecibelRange, 16);
  AudioValueRange rr;
  std::memcpy(&rr, range.data.data(), 16);
  EXPECT_EQ(rr.mMinimum, -96.0);
  EXPECT_EQ(rr.mMaximum, 0.0);
  auto convert = [&](uint32_t sel, float in, float* written_back) {
    auto a = addr(sel);
    float v = in;
    UInt32 sz = 0;
    // The conversion works in place: v carries the value to convert in and the result out, which
    // get() could not do because it fills its buffer with 0xAB.
    EXPECT_EQ(h.drv()->GetPropertyData(h.ref(), 7, 0, &a, 0, nullptr, 4, &sz, &v), 0);
    if (written_back) *written_back = v;
    return v;
  };
  // The conversion properties do not follow the straight line of the table above, where 0.5 is -48
  // dB. The -72 expected here equals 0.5² × 96 - 96, and the way back turns -72 into 0.5.
  EXPECT_FLOAT_EQ(convert(kAudioLevelControlPropertyConvertScalarToDecibels, 0.5f, nullptr), -72.f);
  EXPECT_FLOAT_EQ(convert(kAudioLevelControlPropertyConvertScalarToDecibels, 1.7f, nullptr), 0.f);
  EXPECT_FLOAT_EQ(convert(kAudioLevelControlPropertyConvertDecibelsToScalar, -72.f, nullptr), 0.5f);
  EXPECT_FLOAT_EQ(convert(kAudioLevelControlPropertyConvertDecibelsToScalar, 10.f, nullptr), 1.f);
  for (AudioObjectID c : {6u, 8u, 10u}) EXPECT_EQ(get_u32(h, c, kAudioControlPropertyScope), inpt);
  for (AudioObjectID c : {7u, 9u, 11u}) EXPECT_EQ(get_u32(h, c, kAudioControlPropertyScope), outp);
  for (AudioObjectID c : {6u, 7u, 8u, 9u, 10u, 11u}) EXPECT_EQ(get_u32(h, c, kAudioControlPropertyElement), 0u);
}

TEST(TarnelIoControls, VolumeAndMuteNotifications) {
  auto& h = H();
  // Starts from full volume, so that the 0.25 below is a real change whatever the table test left
  // behind.
  ASSERT_EQ(set(h, 7, kAudioLevelControlPropertyScalarValue, 1.f), 0);
  settle(h);
  h.clear_notifications();
  ASSERT_EQ(set(h, 7, kAudioLevelControlPropertyScalarValue, 0.25f), 0);
  ASSERT_EQ(set(h, 7, kAudioLevelControlPropertyScalarValue, 0.25f), 0);       // unchanged: silent
  ASSERT_EQ(set(h, 7, kAudioLevelControlPropertyDecibelValue, -72.f), 0);      // unchanged, still notifies
  settle(h);
  auto notes = h.notifications();
  // Three sets give two notifications: the first scalar set and the decibel set. Each of them
  // names both the scalar and the decibel selector.
  ASSERT_EQ(notes.size(), 2u);
  for (auto& n : notes) {
    EXPECT_EQ(n.obj, 7u);
    ASSERT_EQ(n.addresses.size(), 2u);
    EXPECT_EQ(n.addresses[0].mSelector, kAudioLevelControlPropertyScalarValue);
    EXPECT_EQ(n.addresses[1].mSelector, kAudioLevelControlPropertyDecibelValue);
  }

  h.clear_notifications();
  ASSERT_EQ(set<UInt32>(h, 9, kAudioBooleanControlPropertyValue, 1), 0);
  settle(h);
  // Matches only notifications with a single address, so the volume change made by the mute must
  // be told as the scalar alone, unlike the pairs sent by a direct set.
  auto has_in = [](const std::vector<as_notification_t>& v, AudioObjectID obj, uint32_t sel) {
    for (auto& n : v)
      if (n.obj == obj && n.addresses.size() == 1 && n.addresses[0].mSelector == sel) return true;
    return false;
  };
  // The mute's own change, and the volume's that it makes.
  EXPECT_TRUE(h.wait_notifications(
      [&](auto& v) {
        // The two changes may be told at different moments, so the wait goes on until one look at
        // the list finds both.
        return has_in(v, 9, kAudioBooleanControlPropertyValue) && has_in(v, 7, kAudioLevelControlPropertyScalarValue);
      },
      1000));
  notes = h.notifications();
  // Captures notes by reference, so the same lambda looks at the new list once notes is assigned
  // again below.
  auto has = [&](AudioObjectID obj, uint32_t sel) { return has_in(notes, obj, sel); };
  // Muting leaves the scalar at one millionth, not at zero, while the decibel value reads as the
  // bottom of the range.
  EXPECT_FLOAT_EQ(f32_of(h, 7, kAudioLevelControlPropertyScalarValue), 0.000001f);
  EXPECT_FLOAT_EQ(f32_of(h, 7, kAudioLevelControlPropertyDecibelValue), -96.f);

  h.clear_notifications();
  ASSERT_EQ(set(h, 7, kAudioLevelControlPropertyScalarValue, 0.5f), 0);  // raises the volume: unmutes
  settle(h);
  EXPECT_EQ(get_u32(h, 9, kAudioBooleanControlPropertyValue), 0u);
  notes = h.notifications();
  EXPECT_TRUE(has(9, kAudioBooleanControlPropertyValue));
}

TEST(TarnelIoControls, DataSource) {
  auto& h = H();
  for (AudioObjectID c : {10u, 11u}) {
    EXPECT_EQ(size_of(h, c, kAudioSelectorControlPropertyAvailableItems), 0u);
    syslog_clear();
    // With no items available, even item 0 is a wrong choice. The call still returns 0 and the
    // refusal is only logged.
    EXPECT_EQ(set<UInt32>(h, c, kAudioSelectorControlPropertyCurrentItem, 0), 0);
    EXPECT_TRUE(has_line("vl_tarnel_io vl_datasource_control_t::set_property_data - wrong item requested in kAudioSelectorControlPropertyCurrentItem"));
    uint32_t item = 0;
    auto n1 = get(h, c, kAudioSelectorControlPropertyItemName, 8, kAudioObjectPropertyScopeGlobal, 4, &item);
    auto n2 = get(h, c, kAudioSelectorControlPropertyItemName, 8, kAudioObjectPropertyScopeGlobal, 4, &item);
    ASSERT_EQ(n1.status, 0);
    CFStringRef s1, s2;
    std::memcpy(&s1, n1.data.data(), 8);
    std::memcpy(&s2, n2.data.data(), 8);
    // Each read hands out a string of its own, and each reference must be released by the caller,
    // hence the two releases below.
    EXPECT_NE(s1, s2);
    EXPECT_EQ(text_of(s1), "Tarnel IO");
    CFRelease(s1);
    CFRelease(s2);
    // A 2-byte qualifier cannot hold the 4-byte item ID. This failure has its own code,
    // kAudioHardwareBadPropertySizeError, not the unknown-property error of the device's size
    // checks.
    EXPECT_EQ(get(h, c, kAudioSelectorControlPropertyItemName, 8, kAudioObjectPropertyScopeGlobal, 2, &item).status,
              kAudioHardwareBadPropertySizeError);
    EXPECT_TRUE(has_line("vl_tarnel_io vl_datasource_control_t::get_property_data - kAudioSelectorControlPropertyItemName qualifier has a wrong size"));
  }
}

TEST(TarnelIoConcurrency, WalkRateChangesAndControls) {
  auto& h = H();
  std::atomic<bool> done{false};
  // Reads the object tree over and over while the rate and the controls change under it; the text
  // itself is thrown away, as only the overlap matters.
  std::thread walker([&] {
    while (!done.load()) {
      std::ostringstream out;
      h.walk(out);
    }
  });
  std::thread controls([&] {
    // done is set only after this thread has been joined, so the 400 rounds run in full. The last
    // one, i = 399, leaves mute control 9 switched on.
    for (int i = 0; !done.load() && i < 400; ++i) {
      set(h, 7, kAudioLevelControlPropertyScalarValue, float(i % 10) / 10.f);
      set<UInt32>(h, 9, kAudioBooleanControlPropertyValue, i % 2);
      set(h, 6, kAudioLevelControlPropertyDecibelValue, -float(i % 96));
    }
  });
  // Even rounds ask for 48000 and odd ones for 44100. The last is round 19, so the device ends at
  // the 44100 checked below.
  for (int i = 0; i < 20; ++i) {
    set(h, 3, kAudioDevicePropertyNominalSampleRate, i % 2 == 0 ? 48000.0 : 44100.0);
    settle(h);
  }
  controls.join();
  done = true;
  walker.join();
  // The comparison is made only once both threads have ended and nothing is pending; before that,
  // the rate could change between reading the format and reading the device's rate.
  settle(h);
  EXPECT_EQ(format_of(h, 4).mSampleRate, rate_of(h));
  EXPECT_EQ(format_of(h, 5).mSampleRate, rate_of(h));
  EXPECT_EQ(rate_of(h), 44100.0);
}
