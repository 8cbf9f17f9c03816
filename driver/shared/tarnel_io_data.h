#pragma once
// The shared memory of the Tarnel IO device: four rings of 16384 float32 frames (input left and
// right, written by plug-ins and consumed by the driver; output left and right, written by the
// driver and copied by plug-ins) and a header. The frame of device sample time t lies at index
// t & 0x3FFF of its ring. Little-endian, this machine's layout; asserted below.
//
// `vl_tarnel_io_data_t` is each process's view: it creates or opens the named object, maps it,
// and uses it only once the creator's initialisation is complete (the ready magic). Header fields
// are read and written through std::atomic_ref.

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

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

class vl_tarnel_io_data_t {
 public:
  // Opens, maps and prepares the object; never throws (failures leave the view not ready).
  vl_tarnel_io_data_t();
  virtual ~vl_tarnel_io_data_t();
  vl_tarnel_io_data_t(const vl_tarnel_io_data_t&) = delete;
  vl_tarnel_io_data_t& operator=(const vl_tarnel_io_data_t&) = delete;

  bool is_ready() const { return m_ready.load(std::memory_order_acquire); }
  vl_tarnel_io_shm_t* shm() const { return m_shm; }
  bool is_creator() const { return m_creator; }
  uint64_t ticks_per_second() const { return m_ticks_per_second; }

 protected:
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
};
