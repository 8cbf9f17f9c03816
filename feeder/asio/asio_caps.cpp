/*
 * Filters fixed candidate values against a driver's answers and turns differences between old and
 * new answers into flag bits. The functions keep no state between calls; the list built by
 * asio_buffer_size_list is the kind that asio_check_requested_size searches.
 */
#include "feeder/asio/asio_caps.h"

#include <algorithm>

#include "shared/lgr.h"

const double asio_candidate_rates[12] = {8000,  11025, 16000, 22050,  32000,  44100,
                                         48000, 88200, 96000, 176400, 192000, 384000};

std::vector<double> asio_accepted_rates(const std::function<bool(double)>& accepts) {
  std::vector<double> rates;
  for (double rate : asio_candidate_rates)
    if (accepts(rate)) rates.push_back(rate);
  return rates;
}

// Compares position by position, so the same rates in another order count as different.
bool asio_rate_lists_differ(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return true;
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return true;
  return false;
}

std::vector<int32_t> asio_buffer_size_list(int32_t min_size, int32_t max_size, int32_t preferred,
                                           int32_t granularity) {
  static constexpr int64_t candidates[] = {4, 8, 16, 32, 64, 128, 256, 480, 488, 512, 1024, 2048, 4096, 8192, 16384};
  std::vector<int32_t> sizes;
  const int64_t lo = min_size;
  // A minimum above 32768 therefore ends as lo > hi and gives an empty list.
  const int64_t hi = std::min<int64_t>(max_size, asio_buffer_size_max);
  if (lo > hi) return sizes;
  // Tested before granularity is looked at, so a minimum of 0 or less gives no sizes in either
  // branch. Doubling from 0 would only repeat 0.
  if (lo <= 0) {
    lgr_err(lgr_area_audio,
            "audio_devices.win.asio, buffer sizes - minimum %d with granularity %d gives no sizes", min_size,
            granularity);
    return sizes;
  }
  if (granularity > 0) {
    std::vector<int64_t> all{lo, hi};
    // The driver's preferred size is listed only inside its own range.
    if (lo <= preferred && preferred <= hi)
      all.push_back(preferred);
    else
      lgr_err(lgr_area_audio, "audio_devices.win.asio, buffer sizes - preferred %d outside %d..%d is left out", preferred,
              min_size, int32_t(hi));
    // With 64..1024, preferred 480 and granularity 32, this adds 128, 256, 480 and 512; 488 fails
    // because 424 is not a multiple of 32. 480 is then present twice, which is why duplicates are
    // removed after sorting.
    for (int64_t c : candidates)
      if (lo < c && c < hi && (c - lo) % granularity == 0) all.push_back(c);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    for (int64_t v : all) sizes.push_back(static_cast<int32_t>(v));
    return sizes;
  }
  // 48..200 gives 48, 96, 192: the maximum appears only when doubling lands on it.
  for (int64_t v = lo; v <= hi && sizes.size() < asio_size_list_max_entries; v *= 2)
    sizes.push_back(static_cast<int32_t>(v));
  return sizes;
}

int32_t asio_check_requested_size(const std::vector<int32_t>& sizes, int32_t requested, uint32_t& flags) {
  if (requested == 0) return 0;
  if (std::find(sizes.begin(), sizes.end(), requested) != sizes.end()) return requested;
  // ORed in, so bits the caller has already collected survive.
  flags |= ch_buffer_size;
  return 0;
}

uint32_t asio_channels_mask(int32_t old_in, int32_t old_out, int32_t in, int32_t out) {
  return (in != old_in ? ch_num_input_channels : 0u) | (out != old_out ? ch_num_output_channels : 0u);
}
