#include "driver/shared/tarnel_io_data.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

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

vl_tarnel_io_data_t::vl_tarnel_io_data_t() {
  try {
    open_and_map();
    m_ready.store(true, std::memory_order_release);
  } catch (const std::exception& e) {
    shared::syslog_notice("%s - %s", origin, e.what());
  }
}

vl_tarnel_io_data_t::~vl_tarnel_io_data_t() {
  if (m_shm) ::munmap(m_shm, vl_tarnel_io_shm_size);
  if (m_fd >= 0) ::close(m_fd);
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
