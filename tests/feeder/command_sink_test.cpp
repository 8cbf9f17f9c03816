// The command sink's pure pieces: device ids in requests, stream names, change event bodies.
#include <chrono>

#include <gtest/gtest.h>

#include "feeder/audio_device_change.h"
#include "feeder/command_sink.h"
#include "feeder/device_lookup.h"
#include "feeder/started_devices.h"
#include "shared/ipc/ch_flags.h"
#include "stand-in/standin_devices.h"

namespace {

// Reading stops at the first character that isn't a digit: "12ab" gives 12, while a sign or a
// leading space gives 0. Values too large stay at 4294967295; 4294967296 would wrap to 0 if it
// were simply cut to 32 bits.
TEST(command_sink, dev_id_text_reads_its_leading_digits) {
  struct case_t {
    const char* text;
    uint32_t number;
  } cases[] = {{"8192", 8192}, {"0", 0}, {"", 0}, {"abc", 0}, {"none", 0}, {"12ab", 12},
               {"-5", 0}, {" 7", 0}, {"4294967295", 4294967295u}, {"4294967296", 4294967295u},
               {"99999999999999999999999", 4294967295u}};
  for (const auto& c : cases) EXPECT_EQ(cs_dev_id_number(c.text), c.number) << c.text;
}

TEST(command_sink, sock_name_is_one_short_plain_component) {
  // The two sides of the length limit: 64 characters pass, 65 don't.
  const std::string longest(64, 'x'), too_long(65, 'x');
  const char* good[] = {"a", "com.veltrona.tarnel.1234.8192", "A-Z_0.9", longest.c_str()};
  for (const char* name : good) EXPECT_TRUE(cs_sock_name_valid(name)) << name;
  const char* bad[] = {"", ".", "..", "../x", "a/b", "/tmp/x", "a b", "a\\b", "x\n", "caf\xc3\xa9", too_long.c_str()};
  for (const char* name : bad) EXPECT_FALSE(cs_sock_name_valid(name)) << name;
  // The explicit length keeps the zero byte inside the string. As a plain literal it would end
  // after "a", which is a valid name.
  EXPECT_FALSE(cs_sock_name_valid(std::string("a\0b", 3)));
}

TEST(command_sink, change_event_body_carries_what_the_mask_names) {
  auto adm = standin_adm_create("/nonexistent/feeder_devices.json", std::chrono::milliseconds(1000));
  auto ad = adm_enum(adm, true).at(1);  // "Loopback 8x8", 8193
  struct case_t {
    uint32_t mask;
    const char* body;
  } cases[] = {
      {ch_device_restarted, R"({"ch_flags":262144,"dev_id":"8193"})"},
      {0x62, R"({"ch_flags":98,"dev_id":"8193","ic":8,"oc":8,"sr":44100.0})"},
      {ch_name | ch_buffer_size, R"({"ch_flags":9,"dev_id":"8193","name":"Loopback 8x8"})"},
      {0x80000000u, R"({"ch_flags":2147483648,"dev_id":"8193"})"},  // unknown bits pass as they are
  };
  // The text can be compared because the JSON library writes object keys in sorted order. Mask
  // 0x62 is 98 and adds ic, oc and sr; mask 9 adds the name but no value for the buffer size.
  for (const auto& c : cases) EXPECT_EQ(cs_device_changed_json(ad, c.mask).dump(), c.body);
  EXPECT_EQ(cs_device_json(nullptr).dump(), "{}");
  EXPECT_EQ(cs_device_id_text(nullptr), "none");
  EXPECT_EQ(cs_device_list_json({}).dump(), "[]");
  adm_shutdown(adm);
}

}  // namespace
