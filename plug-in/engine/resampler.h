#pragma once
// resampler_t: converts planar float audio between the host's rate and a device's rate with
// libsoxr and keeps the converted frames in a ring of its own, so that the host side can always
// take exactly one host block. It also plans how many device frames belong to each host block.
//
// Conventions: lengths are frames per channel; audio is planar (one pointer per channel). "Input"
// is the rate of the frames given to push, "output" the rate of the frames taken by pull; which of
// the two is the device's is fixed at construction. At most max_channels channels.
//
// Threads: every call comes from the host audio thread inside the processor's block; there is no
// lock. Allocation happens only in a prepare that re-creates the converter (a rate, the channel
// count or the block size changed: it also creates the soxr converter and logs one debug line) and
// when a push or get_temp_buffer is given more frames than ever before since; at a steady block
// size nothing allocates.

#include <soxr.h>

#include <cstdint>
#include <vector>

enum class resampler_dir_e {
  device_to_host,  // external input: input rate = device, output rate = host
  host_to_device,  // external output: input rate = host, output rate = device
};

class resampler_t {
 public:
  static constexpr int max_channels = 16;
  // Far above any device's rate, far below what stalls soxr_create.
  static constexpr double max_rate = 1e7;

  explicit resampler_t(resampler_dir_e dir);
  ~resampler_t();
  resampler_t(const resampler_t&) = delete;
  resampler_t& operator=(const resampler_t&) = delete;

  // True when conversion is needed: rates above 8000 Hz whose ratio, in single precision, is not
  // exactly 1.0. The channel count is clamped to [0, max_channels]. Unchanged arguments keep the
  // converter and the ring; any change re-creates them (priming starts again). False leaves
  // everything untouched, so that the same parameters later continue where they stopped. The ring
  // holds five converted blocks, on the way in at least five host blocks. When no converter can be
  // made (soxr refuses, no channels, no memory) it still answers true and the path stays silent.
  // Rates above max_rate (or infinite) get no converter: soxr_create does not return for absurd
  // ones (an input of 1e300 Hz).
  // [audio thread] allocates and logs only on re-creation.
  bool prepare(double input_rate, double output_rate, int channels, int max_frames);

  // Converts `frames` input frames and appends them to the ring; when the ring would overflow the
  // oldest frames are dropped. The third argument is not used.
  // [audio thread] allocates only when `frames` exceeds every earlier push since re-creation.
  void push(const float* const* in, int frames, bool = false);

  // Takes `frames` frames into out[0 .. channels); returns how many were real, the rest is silence.
  // Until the ring first holds a full request every call returns 0 (also the call that ends it).
  // [audio thread] never allocates.
  int pull(float* const* out, int frames);

  // Per-channel work buffers of at least `frames` frames; contents are not cleared. prepare sizes
  // them for the largest block it plans; null only when a larger request cannot get the memory.
  // [audio thread] allocates only when `frames` exceeds every earlier request.
  float** get_temp_buffer(int frames);

  // Device frames for the next host block of `host_frames`: ceil or floor of the exact share, so
  // that the running total never strays more than one frame from rate ratio x host frames.
  // [audio thread] never allocates.
  int plan_device_frames(int host_frames);

  // The delay in host frames that a path through a resampler of direction `dir` adds at these
  // rates with host blocks of `host_block` frames, as the road drives it (block planning, priming,
  // the ring's hold-back and soxr's filter): where an impulse comes out of a private resampler
  // against where it went in, to a fraction of a frame. 0 when the rates need no conversion.
  // [configuring threads, never the audio thread] creates a converter of its own.
  static double path_delay(resampler_dir_e dir, double device_rate, double host_rate, int host_block);

  // Process-wide: whether libsoxr may be called at all (true until told otherwise). Without it every
  // prepare that needs conversion answers true and makes no converter, so the path stays silent,
  // and path_delay answers 0; no libsoxr function is called. Set by the processor's constructor.
  // [any thread]
  static void set_library_available(bool available);
  static bool library_available();

  // Until the ring first holds a full request after a re-creation. [any call's thread]
  bool priming() const { return m_priming; }

  // soxr's error text of the last creation, null when it succeeded or none was made.
  soxr_error_t error() const { return m_error; }

 private:
  void release_converter();

  const resampler_dir_e m_dir;
  soxr_t m_soxr = nullptr;
  soxr_error_t m_error = nullptr;
  double m_input_rate = 0;
  double m_output_rate = 0;
  int m_channels = 0;
  int m_max_frames = 0;
  uint64_t m_ring_frames = 8192;
  uint64_t m_read = 0;
  uint64_t m_write = 0;
  uint64_t m_fill = 0;
  float* m_conv_ptrs[max_channels] = {};
  std::vector<float> m_conv_storage;
  uint64_t m_conv_stride = 0;  // frames per channel in m_conv_storage
  float* m_ring_ptrs[max_channels] = {};
  std::vector<float> m_ring_storage;
  float* m_temp_ptrs[max_channels] = {};
  std::vector<float> m_temp_storage;
  uint64_t m_temp_stride = 0;
  uint64_t m_planned_frames = 0;
  uint64_t m_planned_blocks = 0;
  uint64_t m_planned_host_frames = 0;  // host frames of every block planned since the re-creation
  bool m_priming = false;
  bool m_integer_ratio = false;
  bool m_overflow_logged = false;

  friend struct resampler_probe_t;  // tests and the benchmark read the ring's state
};
