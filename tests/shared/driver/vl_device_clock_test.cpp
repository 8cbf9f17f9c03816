// The device clock in-process: zero time stamps on the manual host clock with a test device.
#include <gtest/gtest.h>

#include "shared/driver/vl_device.h"
#include "shared/driver/vl_driver.h"
#include "stand-in/as_api/standin_hooks.h"

namespace {
// Checks how a device turns host time into zero time stamps, with the host clock set by hand
// before each call. A call moves the device's counter on by at most one period, so the rows build
// on one another and must stay in order.
class clock_driver_t : public vl_driver_t {
 public:
  clock_driver_t() { driver_instance = this; }
  OSStatus initialize(AudioServerPlugInDriverRef, AudioServerPlugInHostRef) override { return 0; }
  OSStatus device_configuration_change(AudioServerPlugInDriverRef, AudioObjectID, UInt64, void*) override { return 0; }
};

class clock_device_t : public vl_device_t {
 public:
  clock_device_t(uint32_t base, uint64_t anchor) : vl_device_t("clock", 2, 2) {
    m_zts_base = base;
    m_anchor_host_time = anchor;
  }
  OSStatus remove_device_client(AudioServerPlugInDriverRef, AudioObjectID, const AudioServerPlugInClientInfo*) override {
    return 0;
  }
  OSStatus do_io_operation(AudioServerPlugInDriverRef, AudioObjectID, AudioObjectID, UInt32, UInt32, UInt32,
                           const AudioServerPlugInIOCycleInfo*, void*, void*) override {
    return 0;
  }
  OSStatus start_io() override { return 0; }
  OSStatus stop_io() override { return 0; }
  // Lets the test see the counter between calls.
  uint64_t counter() const { return m_zts_counter; }
};
}  // namespace

TEST(DeviceClock, ZeroTimeStampsAdvanceOnePeriodPerCall) {
  clock_driver_t drv;
  const uint64_t A = 1000000000ull;
  clock_device_t dev(0x8000, A);
  vl_driver_t::vl_device_ticks_per_frame.store(1e9 / 44100.0);
  const double T = 16384 * 1e9 / 44100.0;
  // One period is 16384 frames, about 371519274.38 ticks. At three periods the counter still goes
  // only from 1 to 2, and a second call at the same time takes it to 3. The third stamp is
  // 1114557823 after the anchor, not three times 371519274, so the fraction must not be dropped
  // each period.
  const struct {
    uint64_t at;
    uint64_t counter_before;
    double sample;
    uint64_t host;
  } rows[] = {
      {A + uint64_t(T) - 1, 0, 0, A},
      {A + 371519274ull, 0, 16384, A + 371519274ull},
      {A + uint64_t(3 * T), 1, 32768, A + 743038548ull},
      {A + uint64_t(3 * T), 2, 49152, A + 1114557823ull},
  };
  for (const auto& r : rows) {
    standin_clock_manual(true, r.at);
    EXPECT_EQ(dev.counter(), r.counter_before);
    Float64 st = -1;
    UInt64 ht = 0, seed = 0;
    ASSERT_EQ(dev.get_zero_time_stamp(nullptr, dev.get_id(), 0, &st, &ht, &seed), 0);
    EXPECT_EQ(st, r.sample);
    EXPECT_EQ(ht, r.host);
    EXPECT_EQ(seed, 1u);
  }
  standin_clock_manual(false, 0);

  clock_device_t wide(0x40000, 0);
  AudioObjectPropertyAddress a{kAudioDevicePropertyZeroTimeStampPeriod, kAudioObjectPropertyScopeGlobal, 0};
  UInt32 v = 0, sz = 0;
  ASSERT_EQ(wide.get_property_data(nullptr, wide.get_id(), 0, &a, 0, nullptr, 4, &sz, &v), 0);
  // Half the base: 0x40000 is 262144, just as 0x8000 gave 16384 above.
  EXPECT_EQ(v, 131072u);
}
