// The platform stand-in: reference counts and equality of the CoreFoundation subset, the bundle
// registry, and the task queues (order, delays on the manual clock, release, drain).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "stand-in/as_api/cf.h"
#include "stand-in/as_api/dispatch.h"
#include "stand-in/as_api/mach_time.h"
#include "stand-in/as_api/standin_hooks.h"

TEST(StandinCf, CountsEqualityAndLiveObjects) {
  // The live count is taken before anything is created, so the test checks differences and does
  // not depend on objects already alive.
  const long live = standin_cf_live_objects();
  CFStringRef a = CFStringCreateWithCString(nullptr, "abc", kCFStringEncodingUTF8);
  // The copy is an object of its own: it differs as a pointer, compares equal by content, and
  // leaves the count of `a` at 1.
  CFStringRef b = CFStringCreateCopy(nullptr, a);
  EXPECT_NE(a, b);
  EXPECT_TRUE(CFEqual(a, b));
  EXPECT_EQ(CFGetRetainCount(a), 1);
  CFRetain(a);
  EXPECT_EQ(CFGetRetainCount(a), 2);
  CFRelease(a);
  const void* vals[] = {a, b};
  CFArrayRef arr = CFArrayCreate(nullptr, vals, 2, &kCFTypeArrayCallBacks);
  EXPECT_EQ(CFGetRetainCount(a), 2);  // the array holds one
  EXPECT_EQ(CFArrayGetCount(arr), 2);
  // Three objects are live here: `a`, `b` and the array. Retains raise an object's count, not the
  // number of objects.
  EXPECT_EQ(live + 3, standin_cf_live_objects());
  // Releasing the array has to give back its references to `a` and `b`. Otherwise the two releases
  // below would leave both alive and the count would not return to `live`.
  CFRelease(arr);
  CFRelease(a);
  CFRelease(b);
  EXPECT_EQ(live, standin_cf_live_objects());
  EXPECT_EQ(CFGetTypeID(kCFBooleanTrue), CFBooleanGetTypeID());
  CFRelease(kCFBooleanTrue);  // immortal
  EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
  // The references themselves are compared, so the same 16 bytes must give the same object on both
  // calls, not just an equal one.
  EXPECT_EQ(CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16),
            CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16));
}

TEST(StandinCf, BundleResources) {
  standin_bundle_register("test.bundle", "/x/y.driver");
  CFStringRef id = CFStringCreateWithCString(nullptr, "test.bundle", kCFStringEncodingUTF8);
  CFStringRef name = CFStringCreateWithCString(nullptr, "icon.icns", kCFStringEncodingUTF8);
  CFBundleRef b = CFBundleGetBundleWithIdentifier(id);
  ASSERT_NE(b, nullptr);
  CFURLRef u = CFBundleCopyResourceURL(b, name, nullptr, nullptr);
  uint8_t path[256];
  ASSERT_TRUE(CFURLGetFileSystemRepresentation(u, 1, path, sizeof path));
  EXPECT_STREQ(reinterpret_cast<char*>(path), "/x/y.driver/Contents/Resources/icon.icns");
  // Once unregistered, the identifier finds nothing. `b` came from a Get function and is not
  // released, while `u` came from a Copy function and is owned here.
  standin_bundle_unregister("test.bundle");
  EXPECT_EQ(CFBundleGetBundleWithIdentifier(id), nullptr);
  CFRelease(u);
  CFRelease(name);
  CFRelease(id);
}

TEST(StandinQueues, SerialOrderDelaysReleaseAndDrain) {
  dispatch_queue_t q = dispatch_queue_create("t.serial", nullptr);
  std::mutex m;
  std::vector<int> order;
  for (int i = 0; i < 100; ++i)
    dispatch_async(q, [&, i] {
      std::lock_guard l(m);
      order.push_back(i);
    });
  // The drain returns only after the 100 tasks have run, so `order` can then be read without the
  // mutex.
  tq_drain();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[size_t(i)], i);

  standin_clock_manual(true, 1000);
  EXPECT_EQ(mach_absolute_time(), 1000u);
  std::atomic<int> ran{0};
  // Submitted at 1000 with a delay of 500, the task is due at 1500: it stays pending at 1499 and
  // runs at exactly 1500. The drain at 1499 must return without waiting for it.
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 500), q, [&] { ++ran; });
  standin_clock_set(1499);
  tq_drain();
  EXPECT_EQ(ran, 0);
  standin_clock_set(1500);
  tq_drain();
  EXPECT_EQ(ran, 1);
  // Release runs what was submitted and cancels what is delayed.
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 500), q, [&] { ran += 10; });
  dispatch_async(q, [&] { ran += 100; });
  dispatch_release(q);
  // The total is 1 from before plus 100 from the submitted task. The delayed 10 is missing, as the
  // clock still stands at 1500 and that task was due at 2000. The release must have finished the
  // submitted task before it returned.
  EXPECT_EQ(ran, 101);
  standin_clock_manual(false, 0);

  std::atomic<int> g{0};
  for (int i = 0; i < 50; ++i) dispatch_async(dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0), [&] { ++g; });
  // The drain also covers the global queue. Its tasks may overlap, which is why `g` is atomic.
  tq_drain();
  EXPECT_EQ(g, 50);
}
