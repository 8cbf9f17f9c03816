#pragma once
// The bus layouts the processor accepts: the first output bus must carry exactly the channel set of
// the first input bus (a missing bus is the empty set), and the input may have at most 16 channels,
// 2 in Ableton Live.

namespace bus_layout {

inline constexpr int max_channels = 16;
inline constexpr int max_channels_ableton = 2;

// `input_channels`: channels of the first input bus (0 without one); `same_sets`: the first output
// bus has the same channel set.
constexpr bool accepted(int input_channels, bool same_sets, bool ableton) {
  return input_channels <= (ableton ? max_channels_ableton : max_channels) && same_sets;
}

}  // namespace bus_layout
