#pragma once
// The MIDI timing clock: a thread that calls its sink 24 times per quarter note on an absolute time
// grid that restarts at every tempo change (the tick already waited for is emitted first, at the old
// spacing). The first tick comes at once when the thread starts.
//
// Conventions: times are seconds (long double on the grid, double for periods); tempi are beats per
// minute and are always kept within mc_tempo_min..mc_tempo_max. Lock order for callers that also
// hold a lock of their own (the processor's MIDI mutex): theirs first, then the generator's `mutex`.
// The thread is stopped and joined with neither held, because every tick takes the sink's lock.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// Receiver of the clock. [clock thread] called once per tick without the generator's lock held.
struct mc_event_sink_it {
  virtual ~mc_event_sink_it() = default;
  virtual void on_midi_clock_event() = 0;
};

// Time, waiting and scheduling of the clock thread; tests and benchmarks put their own in.
struct mc_time_it {
  virtual ~mc_time_it() = default;
  // Seconds on a clock that never jumps.
  virtual long double now() = 0;
  // Waits on `cv` (with `lock` held on entry and on return) at most `seconds`; a notification or a
  // spurious wake-up may end it earlier.
  virtual void wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, long double seconds) = 0;
  // Best effort real-time scheduling of the calling thread; failures are logged by the callee.
  virtual void raise_priority(double period, double computation, double constraint) = 0;
};

// The process's clock: CLOCK_MONOTONIC, condition-variable waits, shared::raise_thread_priority.
mc_time_it& mc_system_time();

inline constexpr double mc_tempo_min = 5.0;
inline constexpr double mc_tempo_max = 999.0;
inline constexpr int mc_ticks_per_quarter = 24;
// The coarse wait ends this long before a tick; halving waits cover the rest.
inline constexpr long double mc_coarse_margin = 0.0003L;
inline constexpr double mc_computation = 0.0003;
inline constexpr double mc_constraint = 0.001;

// A tempo within mc_tempo_min..mc_tempo_max; NaN gives the default 120.
double mc_clamp_tempo(double bpm);
// The tick period: 60 / (bpm * 24) seconds.
long double mc_tick_seconds(double bpm);
// How much longer a tick is at a tempo 0.025 BPM slower (about 4.3 us at 120 BPM): waits no longer
// than this are not worth making.
long double mc_guard_seconds(double bpm);

struct mc_generator_impl_t {
  mc_event_sink_it* sink = nullptr;
  std::thread thread;
  std::mutex mutex;
  bool running = false;
  bool changed = true;
  std::condition_variable wakeup;
  double tempo = 120.0;
  long double next_tick = 0;
  mc_time_it* time = nullptr;  // never null while the thread runs
};

// The clock thread's body. [clock thread]
void mc_generator_thread(mc_generator_impl_t* impl);

class mc_generator_t {
 public:
  mc_generator_t(mc_event_sink_it* sink, double tempo, mc_time_it& time = mc_system_time());
  // Stops and joins the thread: the caller must not hold the sink's lock.
  ~mc_generator_t();
  mc_generator_t(const mc_generator_t&) = delete;
  mc_generator_t& operator=(const mc_generator_t&) = delete;

  // Starts the thread unless it runs. Callers serialise start and stop between themselves.
  void start();
  // Asks the thread to end and joins it; the tick it was waiting for is not emitted. Must be called
  // without the sink's lock held.
  void stop();

  // The tempo under the generator's mutex.
  double tempo() const;
  // Sets the tempo (clamped) and restarts the grid after the pending tick; false when it was equal.
  bool set_tempo(double bpm);

  mc_generator_impl_t& impl() { return *m_impl; }

 private:
  std::shared_ptr<mc_generator_impl_t> m_impl;
};
