#pragma once
// The pure pieces of reading a driver's capabilities: which candidate rates it accepts, the list of
// buffer sizes it offers, whether a requested size survives a new list, and the change-mask bits
// (ch_flags_e) that a query raises. Nothing here calls a driver. [main thread] allocates.

#include <cstdint>
#include <functional>
#include <vector>

#include "shared/ipc/ch_flags.h"

// The candidate rates, in the order they are probed and listed.
extern const double asio_candidate_rates[12];

// The candidates for which accepts(rate) is true, in candidate order.
std::vector<double> asio_accepted_rates(const std::function<bool(double)>& accepts);

// True when the lists differ in length or in any element; a NaN counts as a difference.
bool asio_rate_lists_differ(const std::vector<double>& a, const std::vector<double>& b);

// Most entries a size list holds, and the largest size it lists.
constexpr int asio_size_list_max_entries = 64;
constexpr int32_t asio_buffer_size_max = 32768;

// The ascending list of buffer sizes from a driver's answer. Granularity > 0: minimum, preferred,
// maximum and every candidate size strictly between minimum and maximum on the granularity's grid.
// Granularity <= 0: minimum, 2 x minimum, ... up to the maximum. The maximum is cut to 32768, the
// list is computed in 64 bits and holds at most 64 entries; minimum > maximum gives an empty list,
// and so does a minimum <= 0 with granularity <= 0 (with one log line).
std::vector<int32_t> asio_buffer_size_list(int32_t min_size, int32_t max_size, int32_t preferred, int32_t granularity);

// A requested size (0 = none) is kept when the list holds it. Returns the request to keep (0 when it
// was dropped) and raises ch_buffer_size in flags when it drops one.
int32_t asio_check_requested_size(const std::vector<int32_t>& sizes, int32_t requested, uint32_t& flags);

// ch_num_input_channels and ch_num_output_channels for the counts that changed.
uint32_t asio_channels_mask(int32_t old_in, int32_t old_out, int32_t in, int32_t out);
