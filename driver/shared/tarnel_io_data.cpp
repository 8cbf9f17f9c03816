#include "driver/shared/tarnel_io_data.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "driver/shared/shm_fault_guard.h"
#include "shared/syslog_notice.h"

namespace {
constexpr const char* origin = "vl_tarnel_io vl_tarnel_io_data_t::vl_tarnel_io_data_t";

std::runtime_error sys_error(const char* what) {
  return std::runtime_error(std::string(what) + " error: " + std::to_string(errno) + " " + std::strerror(errno));
}

// flock with a bound: polls LOCK_NB for up to `ms` milliseconds.
bool flock_bounded(int fd, int op, int ms) {
  for (int waited = 0;; ++waited) {
    if (::flock(fd, op | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (waited >= ms) return false;
    timespec ts{0, 1000000};
    nanosleep(&ts, nullptr);
  }
}

bool has_magic(const vl_tarnel_io_shm_t* shm) {
  return vl_shm_field(const_cast<vl_tarnel_io_shm_t*>(shm)->ready_magic).load(std::memory_order_acquire) ==
         vl_tarnel_io_ready_magic;
}
}  // namespace

std::string vl_tarnel_io_instance() {
  const char* v = std::getenv("TARNEL_IO_INSTANCE");
  if (!v || !*v) return "";
  const std::string s(v);
  bool ok = s.size() <= 32;
  for (char c : s) ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-');
  if (!ok) {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) shared::syslog_notice("vl_tarnel_io vl_tarnel_io_instance - TARNEL_IO_INSTANCE ignored: not 1-32 characters of [A-Za-z0-9_-]");
    return "";
  }
  return s;
}

std::string vl_tarnel_io_shm_name() {
  const std::string i = vl_tarnel_io_instance();
  return i.empty() ? "/tarnel_io.shrd_data" : "/tarnel_io.shrd_data." + i;
}

std::string vl_tarnel_io_socket_name() {
  const std::string i = vl_tarnel_io_instance();
  return i.empty() ? "com.veltrona.tarnel.driver.client_socket" : "com.veltrona.tarnel.driver.client_socket." + i;
}

namespace {
// Frames [at, at + n) of a ring in at most two parts: part(ring index, offset, count).
template <class F>
void ring_parts(uint64_t at, uint32_t n, F&& part) {
  n = n > vl_tarnel_io_ring_frames ? vl_tarnel_io_ring_frames : n;
  const uint32_t i = uint32_t(at & vl_tarnel_io_ring_mask);
  const uint32_t first = vl_tarnel_io_ring_frames - i < n ? vl_tarnel_io_ring_frames - i : n;
  part(i, 0u, first);
  if (n > first) part(0u, first, n - first);
}
}  // namespace

void vl_ring_add(float* ring, uint64_t at, const float* src, uint32_t n) {
  ring_parts(at, n, [&](uint32_t i, uint32_t from, uint32_t k) {
    for (uint32_t f = 0; f < k; ++f) std::atomic_ref<float>(ring[i + f]).fetch_add(src[from + f], std::memory_order_relaxed);
  });
}

void vl_ring_take(float* ring, uint64_t at, float* dst, uint32_t n) {
  ring_parts(at, n, [&](uint32_t i, uint32_t to, uint32_t k) {
    for (uint32_t f = 0; f < k; ++f) dst[to + f] = std::atomic_ref<float>(ring[i + f]).exchange(0.f, std::memory_order_relaxed);
  });
}

void vl_ring_clear(float* ring, uint64_t at, uint32_t n) {
  ring_parts(at, n, [&](uint32_t i, uint32_t, uint32_t k) {
    for (uint32_t f = 0; f < k; ++f) std::atomic_ref<float>(ring[i + f]).store(0.f, std::memory_order_relaxed);
  });
}

// The output rings are read while another process may write anywhere in them: relaxed atomic
// loads, which compile to plain ones.
void vl_ring_copy(const float* ring, uint64_t at, float* dst, uint32_t n) {
  ring_parts(at, n, [&](uint32_t i, uint32_t to, uint32_t k) {
    for (uint32_t f = 0; f < k; ++f)
      dst[to + f] = std::atomic_ref<float>(const_cast<float&>(ring[i + f])).load(std::memory_order_relaxed);
  });
}

void vl_ring_write(float* ring, uint64_t at, const float* src, uint32_t n) {
  ring_parts(at, n, [&](uint32_t i, uint32_t from, uint32_t k) {
    for (uint32_t f = 0; f < k; ++f) std::atomic_ref<float>(ring[i + f]).store(src[from + f], std::memory_order_relaxed);
  });
}

vl_tarnel_io_data_t::vl_tarnel_io_data_t(const char* side) : m_side(side) {
  try {
    open_and_map();
    m_guard_slot = shm_guard_add(m_shm, vl_tarnel_io_shm_size);
    m_ready.store(true, std::memory_order_release);
  } catch (const std::exception& e) {
    shared::syslog_notice("%s - %s", origin, e.what());
  }
}

vl_tarnel_io_data_t::~vl_tarnel_io_data_t() {
  stop_watch();
  shm_guard_remove(m_guard_slot);
  if (m_shm) ::munmap(m_shm, vl_tarnel_io_shm_size);
  if (m_fd >= 0) ::close(m_fd);
}

void vl_tarnel_io_data_t::start_watch() {
  if (!is_ready() || m_watch.joinable()) return;
  try {
    m_watch = std::thread([this] { watch_loop(); });
  } catch (const std::exception& e) {
    shared::syslog_notice("vl_tarnel_io vl_tarnel_io_data_t::start_watch - %s: %s; the shared memory is not watched", m_side, e.what());
  }
}

void vl_tarnel_io_data_t::stop_watch() {
  {
    std::lock_guard lock(m_watch_mutex);
    m_watch_stop = true;
  }
  m_watch_cv.notify_all();
  if (m_watch.joinable()) m_watch.join();
}

void vl_tarnel_io_data_t::watch_loop() {
  std::unique_lock lock(m_watch_mutex);
  while (!m_watch_cv.wait_for(lock, std::chrono::milliseconds(watch_period_ms), [this] { return m_watch_stop; })) {
    lock.unlock();
    try {
      check_now();
      on_watch();
    } catch (...) {
    }
    lock.lock();
  }
}

void vl_tarnel_io_data_t::check_now() {
  std::lock_guard checking(m_check_mutex);
  if (!m_shm || m_fd < 0) return;
  struct stat st{};
  const bool size_ok = ::fstat(m_fd, &st) == 0 && size_t(st.st_size) == vl_tarnel_io_shm_size;
  const bool faulted = shm_guard_take_fault(m_guard_slot);
  if (size_ok && !faulted && has_magic(m_shm)) return;
  if (!size_ok)
    shared::syslog_notice("vl_tarnel_io vl_tarnel_io_data_t::check - %s: the shared memory has %lld bytes instead of %zu; size restored",
                          m_side, static_cast<long long>(st.st_size), vl_tarnel_io_shm_size);
  // A fault when another process already put the size back needs no line of its own.
  if (!repair(faulted) && size_ok)
    shared::syslog_notice("vl_tarnel_io vl_tarnel_io_data_t::check - %s: the shared memory's header was overwritten; header restored", m_side);
  m_repairs.fetch_add(1, std::memory_order_relaxed);
}

// The size, this view's mapping and the header back to a usable state, under the initialisation
// lock so that two processes do not repair at once. The rings keep what they hold: their readers
// take only finite samples. A header without its magic gets the initial image's values and the
// magic back; the driver rewrites its fields at its next IO cycle. Returns whether the magic was
// in place.
bool vl_tarnel_io_data_t::repair(bool remap) {
  const bool locked = flock_bounded(m_fd, LOCK_EX, 200);
  struct stat st{};
  if (::fstat(m_fd, &st) == 0 && size_t(st.st_size) != vl_tarnel_io_shm_size)
    [[maybe_unused]] int r = ::ftruncate(m_fd, off_t(vl_tarnel_io_shm_size));
  // A thread of this process may have touched the short object since the check took the fault:
  // the view is then zero pages of its own, where the magic would be restored and read in vain.
  // Once the size is right no new fault comes.
  remap = shm_guard_take_fault(m_guard_slot) || remap;
  if (remap && !shm_guard_remap(m_shm, vl_tarnel_io_shm_size, m_fd))
    shared::syslog_notice("vl_tarnel_io vl_tarnel_io_data_t::check - %s: the shared memory cannot be mapped again, errno: %d", m_side, errno);
  const bool had_magic = has_magic(m_shm);
  if (!had_magic) {
    vl_tarnel_io_shm_t* s = m_shm;
    vl_shm_field(s->in_sample_time).store(0, std::memory_order_relaxed);
    vl_shm_field(s->out_sample_time).store(0, std::memory_order_relaxed);
    vl_shm_field(s->in_frames).store(0, std::memory_order_relaxed);
    vl_shm_field(s->out_frames).store(0, std::memory_order_relaxed);
    vl_shm_field(s->sample_rate).store(1.0f, std::memory_order_relaxed);
    vl_shm_field(s->ready_magic).store(vl_tarnel_io_ready_magic, std::memory_order_release);
  }
  if (locked) ::flock(m_fd, LOCK_UN);
  return had_magic;
}

void vl_tarnel_io_data_t::initialise(vl_tarnel_io_shm_t* shm) {
  std::memset(static_cast<void*>(shm), 0, offsetof(vl_tarnel_io_shm_t, ready_magic) + sizeof(uint32_t));
  shm->sample_rate = 1.0f;
  shm->start_time = 0.0;
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_setprotocol(&a, PTHREAD_PRIO_INHERIT);
  const int r = pthread_mutex_init(&shm->mutex, &a);
  pthread_mutexattr_destroy(&a);
  if (r != 0) {
    errno = r;
    throw sys_error("pthread_mutex_init");
  }
  vl_shm_field(shm->ready_magic).store(vl_tarnel_io_ready_magic, std::memory_order_release);
}

void vl_tarnel_io_data_t::open_and_map() {
  m_ticks_per_second = 1000000000ull;  // host time base 1/1 on this platform
  const std::string name = vl_tarnel_io_shm_name();
  m_fd = ::shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
  if (m_fd >= 0) {
    m_creator = true;
    // Independent of the umask: every user of the device, whatever its account, maps it writable.
    ::fchmod(m_fd, 0666);
  } else {
    if (errno != EEXIST) throw sys_error("shm_open");
    m_fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (m_fd < 0) throw sys_error("shm_open");
  }
  auto size_ok = [this] {
    struct stat st{};
    return ::fstat(m_fd, &st) == 0 && size_t(st.st_size) >= vl_tarnel_io_shm_size;
  };
  auto map = [this] {
    if (m_shm) return;
    void* p = ::mmap(nullptr, vl_tarnel_io_shm_size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (p == MAP_FAILED) throw sys_error("mmap");
    m_shm = static_cast<vl_tarnel_io_shm_t*>(p);
  };
  if (!m_creator) {
    if (!flock_bounded(m_fd, LOCK_SH, 1000)) throw std::runtime_error("shm_open error: the initialisation lock is held");
    if (size_ok()) {
      map();
      if (has_magic(m_shm)) {
        ::flock(m_fd, LOCK_UN);
        return;
      }
    }
    ::flock(m_fd, LOCK_UN);
  }
  // Initialise under the exclusive lock, unless someone completed it meanwhile.
  if (!flock_bounded(m_fd, LOCK_EX, 1000)) throw std::runtime_error("shm_open error: the initialisation lock is held");
  try {
    if (!size_ok() && ::ftruncate(m_fd, off_t(vl_tarnel_io_shm_size)) != 0) throw sys_error("ftruncate");
    map();
    if (!has_magic(m_shm)) initialise(m_shm);
  } catch (...) {
    ::flock(m_fd, LOCK_UN);
    throw;
  }
  ::flock(m_fd, LOCK_UN);
}
