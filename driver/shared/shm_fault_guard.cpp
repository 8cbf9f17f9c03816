#include "driver/shared/shm_fault_guard.h"

#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

bool shm_guard_remap(void* base, size_t size, int fd) {
#if defined(__SANITIZE_THREAD__)
  // The sanitizer takes a new mapping for a write of the whole range by this thread; replacing the
  // pages under running readers and writers is what this function is for.
  __tsan_ignore_thread_begin();
#endif
  const int flags = MAP_FIXED | (fd < 0 ? MAP_PRIVATE | MAP_ANONYMOUS : MAP_SHARED);
  const bool ok = ::mmap(base, size, PROT_READ | PROT_WRITE, flags, fd, 0) != MAP_FAILED;
#if defined(__SANITIZE_THREAD__)
  __tsan_ignore_thread_end();
#endif
  return ok;
}

namespace {

struct slot_t {
  std::atomic<uintptr_t> base{0};
  std::atomic<size_t> size{0};
  std::atomic<bool> faulted{false};
};

constexpr int slot_count = 64;  // one view per plug-in instance in a host, and the driver's
slot_t slots[slot_count];
struct sigaction previous{};
std::once_flag installed;
std::mutex slots_mutex;  // between registrations; the handler takes no lock

void on_bus_error(int sig, siginfo_t* info, void* context) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(info->si_addr);
  for (slot_t& s : slots) {
    const uintptr_t b = s.base.load(std::memory_order_acquire);
    const size_t n = s.size.load(std::memory_order_acquire);
    if (b == 0 || a < b || a - b >= n) continue;
    // mmap is a plain system call here: safe in a handler. Zero pages keep the mapping's
    // protection, so the faulting instruction succeeds when it runs again.
    shm_guard_remap(reinterpret_cast<void*>(b), n, -1);
    s.faulted.store(true, std::memory_order_release);
    return;
  }
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) return previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    return previous.sa_handler(sig);
  }
  // The default action: the faulting instruction runs again without this handler.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGBUS, &dfl, nullptr);
}

void install() {
  struct sigaction sa{};
  sa.sa_sigaction = on_bus_error;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGBUS, &sa, &previous);
}

}  // namespace

int shm_guard_add(void* base, size_t size) {
  std::call_once(installed, install);
  std::lock_guard lock(slots_mutex);
  for (int i = 0; i < slot_count; ++i) {
    if (slots[i].base.load() != 0) continue;
    slots[i].faulted.store(false);
    slots[i].size.store(size, std::memory_order_release);
    slots[i].base.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
    return i;
  }
  return -1;
}

void shm_guard_remove(int slot) {
  if (slot < 0 || slot >= slot_count) return;
  std::lock_guard lock(slots_mutex);
  slots[slot].base.store(0, std::memory_order_release);
  slots[slot].size.store(0, std::memory_order_release);
}

bool shm_guard_take_fault(int slot) {
  if (slot < 0 || slot >= slot_count) return false;
  return slots[slot].faulted.exchange(false, std::memory_order_acq_rel);
}
