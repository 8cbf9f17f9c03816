#pragma once
// The shared memory of the Tarnel IO device: four rings of 16384 float32 frames (input left and
// right, written by plug-ins and consumed by the driver; output left and right, written by the
// driver and copied by plug-ins) and a header. The frame of device sample time t lies at index
// t & 0x3FFF of its ring. Little-endian, this machine's layout; asserted below.
//
// `vl_tarnel_io_data_t` is each process's view: it creates or opens the named object, maps it,
// and uses it only once the creator's initialisation is complete (the ready magic). Header fields
// are read and written through std::atomic_ref.
//
// The object is writable by every local account, so nothing in it is trusted: header values are
// range-checked by their readers, and no lock lives in it on the audio path (the mutex area keeps
// its place in the layout; plug-ins add into the input rings sample by sample with atomic adds and
// the driver takes its frames with atomic exchanges). A change of the object's size cannot fault
// a process: a bus error inside a view's mapping is answered by mapping zero pages over it, and
// the view's watch thread puts the size, the mapping and the ready magic right again.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

inline constexpr uint32_t vl_tarnel_io_ring_frames = 16384;
inline constexpr uint32_t vl_tarnel_io_ring_mask = vl_tarnel_io_ring_frames - 1;
inline constexpr uint32_t vl_tarnel_io_channels = 2;
inline constexpr size_t vl_tarnel_io_shm_size = 0x80000;
inline constexpr uint32_t vl_tarnel_io_ready_magic = 0x54494F31;

struct vl_tarnel_io_shm_t {
  float in_rings[vl_tarnel_io_channels][vl_tarnel_io_ring_frames];
  float out_rings[vl_tarnel_io_channels][vl_tarnel_io_ring_frames];
  union {
    pthread_mutex_t mutex;  // robust, priority-inheriting, process-shared
    uint8_t mutex_area[0x40];
  };
  uint8_t out_posted;
  uint8_t reserved0[3];
  uint32_t out_channels;
  uint64_t in_sample_time;
  uint64_t out_sample_time;
  uint32_t in_frames;
  uint32_t out_frames;
  float sample_rate;
  uint32_t reserved1;
  double start_time;
  uint32_t ready_magic;
};
static_assert(offsetof(vl_tarnel_io_shm_t, out_rings) == 0x20000);
static_assert(offsetof(vl_tarnel_io_shm_t, mutex) == 0x40000);
static_assert(sizeof(pthread_mutex_t) <= 0x40);
static_assert(offsetof(vl_tarnel_io_shm_t, out_posted) == 0x40040);
static_assert(offsetof(vl_tarnel_io_shm_t, out_channels) == 0x40044);
static_assert(offsetof(vl_tarnel_io_shm_t, in_sample_time) == 0x40048);
static_assert(offsetof(vl_tarnel_io_shm_t, out_sample_time) == 0x40050);
static_assert(offsetof(vl_tarnel_io_shm_t, in_frames) == 0x40058);
static_assert(offsetof(vl_tarnel_io_shm_t, out_frames) == 0x4005C);
static_assert(offsetof(vl_tarnel_io_shm_t, sample_rate) == 0x40060);
static_assert(offsetof(vl_tarnel_io_shm_t, start_time) == 0x40068);
static_assert(offsetof(vl_tarnel_io_shm_t, ready_magic) == 0x40070);
static_assert(sizeof(vl_tarnel_io_shm_t) <= vl_tarnel_io_shm_size);
static_assert(std::atomic_ref<uint64_t>::is_always_lock_free && std::atomic_ref<uint32_t>::is_always_lock_free &&
              std::atomic_ref<double>::is_always_lock_free && std::atomic_ref<float>::is_always_lock_free &&
              std::atomic_ref<uint8_t>::is_always_lock_free);

// TARNEL_IO_INSTANCE when it is 1-32 characters of [A-Za-z0-9_-]; "" otherwise (an invalid value
// is reported once and ignored).
std::string vl_tarnel_io_instance();
// "/tarnel_io.shrd_data", with "." + instance appended when one is set.
std::string vl_tarnel_io_shm_name();
// "com.veltrona.tarnel.driver.client_socket", likewise.
std::string vl_tarnel_io_socket_name();

template <class T>
std::atomic_ref<T> vl_shm_field(T& field) {
  return std::atomic_ref<T>(field);
}

// Ring access, frames [at, at + n) of one channel's ring, wrapping at its end; n <= 16384.
// [audio thread] never blocks or allocates. Adds src into the ring (atomic per sample, so that
// several plug-ins mix without a lock).
void vl_ring_add(float* ring, uint64_t at, const float* src, uint32_t n);
// Moves the frames into dst and leaves silence behind (atomic exchange per sample).
void vl_ring_take(float* ring, uint64_t at, float* dst, uint32_t n);
// Silence over the frames.
void vl_ring_clear(float* ring, uint64_t at, uint32_t n);
// Copies the frames out of, or into, a ring (the output rings, written by the driver alone).
void vl_ring_copy(const float* ring, uint64_t at, float* dst, uint32_t n);
void vl_ring_write(float* ring, uint64_t at, const float* src, uint32_t n);

// A count of events that a watch thread reports: one line when they start, then at most one line
// per `holdoff` while they go on (a stranger who keeps writing does not flood the log). Watch
// thread only.
class vl_event_log_t {
 public:
  static constexpr std::chrono::seconds holdoff{10};
  // True when a line is due for `count` (the running total); `since` is then what it adds.
  bool due(uint64_t count, uint64_t* since) {
    if (count == m_logged) return false;
    const auto now = std::chrono::steady_clock::now();
    if (m_any && now - m_at < holdoff) return false;
    *since = count - m_logged;
    m_logged = count;
    m_at = now;
    m_any = true;
    return true;
  }

 private:
  uint64_t m_logged = 0;
  std::chrono::steady_clock::time_point m_at{};
  bool m_any = false;
};

class vl_tarnel_io_data_t {
 public:
  // Opens, maps and prepares the object; never throws (failures leave the view not ready). `side`
  // names this process's end in log lines ("driver", "plug-in").
  explicit vl_tarnel_io_data_t(const char* side = "view");
  virtual ~vl_tarnel_io_data_t();
  vl_tarnel_io_data_t(const vl_tarnel_io_data_t&) = delete;
  vl_tarnel_io_data_t& operator=(const vl_tarnel_io_data_t&) = delete;

  bool is_ready() const { return m_ready.load(std::memory_order_acquire); }
  vl_tarnel_io_shm_t* shm() const { return m_shm; }
  bool is_creator() const { return m_creator; }
  uint64_t ticks_per_second() const { return m_ticks_per_second; }
  // Repairs the view found (size, mapping, ready magic), each logged once.
  uint64_t repairs() const { return m_repairs.load(std::memory_order_relaxed); }
  // One pass of the watch thread's checks, for tests that do not wait for it.
  void check_now();

  static constexpr int watch_period_ms = 50;

 protected:
  // Starts the watch thread: every `watch_period_ms` it checks the object and calls `on_watch`.
  // Derived classes call it at the end of their constructor and `stop_watch` first in their
  // destructor, so that `on_watch` never runs on a part-built or part-destroyed object.
  void start_watch();
  void stop_watch();
  // [watch thread] the derived side's own checks (its log lines are written here, never on an
  // audio thread).
  virtual void on_watch() {}
  const char* side() const { return m_side; }

  uint64_t m_ticks_per_second = 1;
  std::atomic<bool> m_ready{false};
  std::atomic<float> m_sample_rate{44100.f};
  std::atomic<double> m_start_time{0.0};
  vl_tarnel_io_shm_t* m_shm = nullptr;
  int m_fd = -1;
  bool m_creator = false;

 private:
  void open_and_map();
  static void initialise(vl_tarnel_io_shm_t* shm);
  void watch_loop();
  bool repair(bool remap);

  const char* m_side;
  int m_guard_slot = -1;
  std::atomic<uint64_t> m_repairs{0};
  // One check at a time: the watch and a caller of check_now would each find the same fault and
  // log and repair it twice.
  std::mutex m_check_mutex;
  std::mutex m_watch_mutex;
  std::condition_variable m_watch_cv;
  bool m_watch_stop = false;
  std::thread m_watch;
};
