#pragma once
// What every back-end of the device access API must do with empty pointers: nothing, and return
// the empty value. A back-end's own test calls this with its implementation linked:
//   TEST(my_backend, empty_pointers) { expect_empty_pointers_give_empty_values(); }
#include <gtest/gtest.h>

#include "plug-in/devices/audio_devices.h"

inline void expect_empty_pointers_give_empty_values() {
  const std::shared_ptr<adm_cx_t> no_adm;
  const std::shared_ptr<ad_cx_t> no_ad;
  struct callback_t : audio_callback_it {
    void process_block(audio_callback_cx_t*) override { ADD_FAILURE() << "called for an empty device"; }
  } callback;
  struct listener_t : audio_device_change_it {
  } listener;

  adm_subscribe(no_adm, &listener);
  adm_unsubscribe(no_adm, &listener);
  EXPECT_TRUE(adm_enum(no_adm, true).empty());
  EXPECT_TRUE(adm_enum(no_adm, false).empty());
  EXPECT_EQ(ad_name(no_ad), "");
  EXPECT_EQ(ad_num_input_channels(no_ad), 0);
  EXPECT_EQ(ad_num_output_channels(no_ad), 0);
  EXPECT_EQ(ad_sample_rate(no_ad), 0.0);
  EXPECT_TRUE(ad_sample_rates(no_ad).empty());
  EXPECT_FALSE(ad_set_sample_rate(no_ad, 48000.0));
  EXPECT_EQ(ad_latency(no_ad, true), 0);
  EXPECT_EQ(ad_latency(no_ad, false), 0);
  EXPECT_EQ(ad_buffer_size(no_ad), 0);
  EXPECT_TRUE(ad_buffer_sizes(no_ad, 48000.0).empty());
  EXPECT_FALSE(ad_set_buffer_size(no_ad, 256));
  EXPECT_FALSE(ad_start(no_ad, &callback));
  ad_stop_sync(no_ad, &callback);
}
