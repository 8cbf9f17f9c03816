// The WASAPI back-end on fake system objects: enumeration and the endpoint map.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plug-in/win/audio_devices.win.wasapi.cx.h"
#include "plug-in/win/audio_devices.win.wasapi.h"
#include "tests/log_capture.h"
#include "tests/plug-in/win/wasapi_fakes/wasapi_fakes.h"

namespace {
// Runs device listing, id lookup, rate and channel queries and rate changes against a scripted
// system. A test fills the fake enumerator's endpoints and, where it needs them, the filters keyed
// by endpoint id and the policy object; it then goes through adm_create and adm_enum or
// find_or_create, and checks the answers, the log or the fakes' call counters. Each test gets its
// own fake system, installed before the manager is made.
class wasapi_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_system = std::make_unique<wasapi_fakes::system_t>();
    wasapi::install_system(m_system.get());
  }
  void TearDown() override {
    // Uninstall before freeing, or wasapi::system() would be left with a destroyed object.
    wasapi::install_system(nullptr);
    m_system.reset();
  }
  // This is the fake's own list, not a copy, so a test can also change the endpoints after the
  // manager exists.
  std::vector<wasapi_fakes::endpoint_t>& endpoints() { return m_system->enumerator->endpoints; }
  std::unique_ptr<wasapi_fakes::system_t> m_system;
};

std::vector<std::string> names(const std::vector<std::shared_ptr<wasapi::ad_cx_t>>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(wasapi::ad_name(d));
  return out;
}
}  // namespace

TEST_F(wasapi_fixture, listing_by_direction_in_id_order_without_the_endpoints_that_fail) {
  // The ids are out of order on purpose, and the two flags after the channel count make Item and
  // GetId fail in turn.
  endpoints() = {
      {L"{c}", L"Capture C", eCapture},
      {L"{b}", L"Render B", eRender},
      {L"{a}", L"Capture A", eCapture},
      {L"{d}", L"Item fails", eRender, 48000, 2, true, false},
      {L"{e}", L"GetId fails", eCapture, 48000, 2, false, true},
      {L"{f}", std::nullopt, eRender, 44100},
  };
  auto adm = wasapi::adm_create();
  ASSERT_TRUE(adm);
  EXPECT_EQ(names(wasapi::adm_enum(adm, true)), (std::vector<std::string>{"Capture A", "Capture C"}));
  const auto render = wasapi::adm_enum(adm, false);
  EXPECT_EQ(names(render), (std::vector<std::string>{"Render B", ""}));  // {f} has no readable name
  ASSERT_EQ(render.size(), 2u);
  EXPECT_EQ(wasapi::ad_sample_rate(render[1]), 44100.0);
  EXPECT_EQ(wasapi::ad_name(nullptr), "None");
}

TEST_F(wasapi_fixture, two_threads_resolving_one_new_id_end_with_one_context) {
  auto adm = wasapi::adm_create();
  ASSERT_TRUE(adm);
  // Set only after adm_create, so the manager has not met this id and both threads have to resolve
  // it.
  endpoints() = {{L"{new}", L"Plugged in", eRender}};
  m_system->enumerator->get_device_rendezvous = 2;  // both resolve before either inserts
  std::shared_ptr<wasapi::ad_cx_t> a, b;
  std::thread ta([&] { a = wasapi::find_or_create(adm, L"{new}", nullptr); });
  std::thread tb([&] { b = wasapi::find_or_create(adm, L"{new}", nullptr); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a);
  // Comparing shared pointers compares addresses: both threads hold the same context, not two
  // equal ones.
  EXPECT_EQ(a, b);
  EXPECT_EQ(wasapi::adm_enum(adm, false).size(), 1u);
  EXPECT_EQ(m_system->enumerator->get_device_calls, 2);  // both resolved it; the first insert won
}

TEST_F(wasapi_fixture, an_endpoint_without_a_wave_device_has_no_filter) {
  // No entry for {r} goes into the fake's filters, and that leaves the endpoint without a wave
  // device.
  endpoints() = {{L"{r}", L"Render", eRender}};
  auto adm = wasapi::adm_create();
  ASSERT_TRUE(adm);
  auto dev = wasapi::adm_enum(adm, false).at(0);
  IMMDevice* device = wasapi::get_mm_device(*dev);
  ASSERT_NE(device, nullptr);
  log_capture_t log;
  EXPECT_EQ(wasapi::find_wave_device(*dev, device), L"");
  device->Release();
  EXPECT_NE(log.text().find("audio_devices.win.wasapi, find_wave_device - cannot match IMMDevice to WaveOut one, giving up"),
            std::string::npos);
}

namespace {
// Each pair is the lowest and highest rate of one data range; the other fields keep the fake's
// defaults, which suit a render endpoint.
wasapi_fakes::pin_t render_pin(std::vector<std::pair<uint32_t, uint32_t>> ranges) {
  wasapi_fakes::pin_t p;
  p.ranges = std::move(ranges);
  return p;
}
}  // namespace

TEST_F(wasapi_fixture, rates_from_a_data_range_and_the_exclusive_check) {
  endpoints() = {{L"{r}", L"Render", eRender, 48000, 2, false, false, {44100, 48000}}};
  m_system->filters[L"{r}"] = {render_pin({{8000, 192000}})};
  auto adm = wasapi::adm_create();
  ASSERT_TRUE(adm);
  auto dev = wasapi::adm_enum(adm, false).at(0);
  // 8000 and 192000 are the ends of the range, 44100 and 48000 come from the exclusive check, and
  // the result is sorted. 96000 also lies in the range but is not listed, as it is neither an end
  // nor accepted by the check.
  EXPECT_EQ(wasapi::ad_sample_rates(dev), (std::vector<double>{8000, 44100, 48000, 192000}));
  EXPECT_EQ(wasapi::ad_num_output_channels(dev), 2);
  EXPECT_EQ(wasapi::ad_num_input_channels(dev), 0);  // a render endpoint
}

TEST_F(wasapi_fixture, without_ranges_the_exclusive_check_alone_gives_the_rates) {
  endpoints() = {{L"{c}", L"Capture", eCapture, 48000, 1, false, false, {16000, 96000}}};
  wasapi_fakes::pin_t pin;
  pin.flow = 2;  // out of the filter: a capture endpoint's pin
  m_system->filters[L"{c}"] = {pin};
  auto adm = wasapi::adm_create();
  auto dev = wasapi::adm_enum(adm, true).at(0);
  // The endpoint's own 48000 is missing because the exclusive check does not accept it: the
  // current rate is not added by itself.
  EXPECT_EQ(wasapi::ad_sample_rates(dev), (std::vector<double>{16000, 96000}));
  EXPECT_EQ(wasapi::ad_num_input_channels(dev), 1);
  EXPECT_EQ(wasapi::ad_num_output_channels(dev), 0);
}

TEST_F(wasapi_fixture, without_a_wave_device_every_query_logs_and_answers_nothing) {
  endpoints() = {{L"{r}", L"Render", eRender}};
  auto adm = wasapi::adm_create();
  auto dev = wasapi::adm_enum(adm, false).at(0);
  log_capture_t log;
  EXPECT_EQ(wasapi::ad_num_output_channels(dev), 0);
  EXPECT_TRUE(wasapi::ad_sample_rates(dev).empty());
  const std::string text = log.text();
  const std::string line = "find_wave_device - cannot match IMMDevice to WaveOut one, giving up";
  const size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos);
  // Searching from first + 1 finds a second copy of the line, so the failed match is tried again
  // and not remembered from the first query.
  EXPECT_NE(text.find(line, first + 1), std::string::npos);  // again at the second query
}

TEST_F(wasapi_fixture, malformed_data_range_lists_are_ignored) {
  struct case_t {
    const char* what;
    // The first two are the values written into the list's 8-byte header, the last is the real
    // length of the answer. In the third case the header claims 8 + 2 * 84 = 176 bytes while only
    // 92 are there.
    uint32_t size, count, bytes;
  };
  const case_t cases[] = {
      {"count 0", 8 + 84, 0, 8 + 84},
      {"size below the header", 4, 1, 8 + 84},
      {"size above the answer", 8 + 2 * 84, 1, 8 + 84},
      {"item smaller than a data range", 8 + 40, 1, 8 + 40},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    wasapi_fakes::pin_t pin = render_pin({});
    pin.raw_ranges.assign(c.bytes, 0);
    // The header overwrites the first 8 bytes of the zeroed buffer, which has to be sized before
    // this; the shortest case has 48 bytes.
    std::memcpy(pin.raw_ranges.data(), &c.size, 4);
    std::memcpy(pin.raw_ranges.data() + 4, &c.count, 4);
    endpoints() = {{L"{r}", L"Render", eRender, 48000, 2, false, false, {44100}}};
    m_system->filters.clear();
    m_system->filters[L"{r}"] = {pin};
    // A new manager for each case, so that no device context from the case before can answer.
    auto adm = wasapi::adm_create();
    auto dev = wasapi::adm_enum(adm, false).at(0);
    // The list is ignored: the discovery goes on as without ranges.
    EXPECT_EQ(wasapi::ad_sample_rates(dev), std::vector<double>{44100});
  }
}

TEST_F(wasapi_fixture, set_sample_rate_through_the_policy_object) {
  // The fake system keeps only a pointer to this local object, which is cleared again before the
  // test ends.
  wasapi_fakes::policy_t policy;
  m_system->policy = &policy;
  endpoints() = {{L"{r}", L"Render", eRender}};
  auto adm = wasapi::adm_create();
  auto dev = wasapi::adm_enum(adm, false).at(0);
  EXPECT_TRUE(wasapi::ad_set_sample_rate(dev, 48000));  // already in effect
  EXPECT_EQ(policy.set_calls, 0);
  EXPECT_TRUE(wasapi::ad_set_sample_rate(dev, 44100));
  EXPECT_EQ(policy.set_calls, 1);
  // The endpoint's own format with the new rate and its byte rate; the mix format left alone.
  EXPECT_EQ(policy.set_id, L"{r}");
  EXPECT_FALSE(policy.set_mix_format);
  EXPECT_EQ(policy.set_format.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
  EXPECT_EQ(policy.set_format.nSamplesPerSec, 44100u);
  // A frame is 8 bytes, so the byte rate has to follow the new rate: 44100 * 8 = 352800.
  EXPECT_EQ(policy.set_format.nAvgBytesPerSec, 44100u * 8u);
  EXPECT_EQ(policy.set_format.nBlockAlign, 8u);
  EXPECT_EQ(policy.rate, 44100u);
  EXPECT_TRUE(wasapi::ad_set_sample_rate(dev, 44100));  // now in effect
  EXPECT_EQ(policy.set_calls, 1);
  // None of these fits a 32-bit rate: 4294967296 is 2^32, one more than the largest value. They
  // have to be refused before any conversion, which C++ leaves undefined for NaN, infinity and
  // values out of range.
  for (double bad : {std::nan(""), double(INFINITY), 0.0, -48000.0, 4294967296.0}) EXPECT_FALSE(wasapi::ad_set_sample_rate(dev, bad));
  EXPECT_EQ(policy.set_calls, 1);
  m_system->policy = nullptr;
  // The same request succeeded above without a set call; with no policy object even that rate is
  // refused.
  EXPECT_FALSE(wasapi::ad_set_sample_rate(dev, 44100));  // no policy object
}

TEST_F(wasapi_fixture, an_unknown_id_resolves_to_nothing) {
  auto adm = wasapi::adm_create();
  ASSERT_TRUE(adm);
  EXPECT_FALSE(wasapi::find_or_create(adm, L"{gone}", nullptr));
  // The failed lookup must not leave an empty context behind in the manager's map.
  EXPECT_TRUE(wasapi::adm_enum(adm, false).empty());
}
