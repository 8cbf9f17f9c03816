/*
 * Defines C library entry points under their own symbols, so that calls bound to them arrive here
 * first, tick an atomic counter if the calling thread has opted in, and are then passed on. A test
 * points `watched` at a mutex, raises `t_on` on the thread under examination and reads the
 * counters afterwards. Heap calls go on to glibc's `__libc_` entries, the others through a pointer
 * that `probe::next` looks up on first use. The counters are shared by the whole program and
 * nothing here resets them, so a test has to zero them or compare before and after.
 */
#pragma once
// What an audio thread does that can block it, counted from outside the code under test: heap
// calls (every malloc family entry, so JUCE's own heap blocks count too), file-system calls, and
// waits on one watched mutex that another thread held. Counting is on only on the thread that set
// `probe::t_on`. Include in exactly one source of a test program: it replaces those functions of
// the C library for the whole program and forwards them.

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>

namespace probe {

// Per thread and off at first, so the test's other threads allocate and open files without
// disturbing the counts.
inline thread_local bool t_on = false;
inline std::atomic<long> heap_calls{0};
inline std::atomic<long> file_calls{0};
inline std::atomic<long> mutex_waits{0};
// Null matches no mutex. The lock path reads this relaxed, so set it before the probed thread
// starts locking.
inline std::atomic<pthread_mutex_t*> watched{nullptr};

inline void heap() {
  if (t_on) heap_calls.fetch_add(1, std::memory_order_relaxed);
}
// Ticks before the call is forwarded, so a failing call counts as well. Reads through an open
// descriptor are not counted, since `read` is not replaced.
inline void file() {
  if (t_on) file_calls.fetch_add(1, std::memory_order_relaxed);
}
// The C library's own function; resolved once, without a guarded static (the guard could lock).
template <class F>
F next(std::atomic<F>& slot, char const* name) {
  F f = slot.load(std::memory_order_acquire);
  if (f == nullptr) {
    // RTLD_NEXT searches the objects after this one, which skips the replacement defined here; a
    // plain lookup could find it again and recurse. Two threads racing here both store the same
    // address, so no lock is needed.
    f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    slot.store(f, std::memory_order_release);
  }
  return f;
}

}  // namespace probe

extern "C" {
// glibc's direct heap entries. Going through dlsym instead could recurse, because dlsym may itself
// allocate.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

// Named by their symbols: the C library's headers may rename some of them.
void* probe_malloc(size_t n) __asm__("malloc");
void* probe_calloc(size_t n, size_t m) __asm__("calloc");
void* probe_realloc(void* p, size_t n) __asm__("realloc");
void* probe_memalign(size_t a, size_t n) __asm__("memalign");
void* probe_aligned_alloc(size_t a, size_t n) __asm__("aligned_alloc");
int probe_posix_memalign(void** out, size_t a, size_t n) __asm__("posix_memalign");
void probe_free(void* p) __asm__("free");
int probe_open(char const* path, int flags, ...) __asm__("open");
int probe_open64(char const* path, int flags, ...) __asm__("open64");
int probe_openat(int dir, char const* path, int flags, ...) __asm__("openat");
ssize_t probe_write(int fd, void const* data, size_t n) __asm__("write");
ssize_t probe_pwrite64(int fd, void const* data, size_t n, off_t at) __asm__("pwrite64");
int probe_close(int fd) __asm__("close");
int probe_fsync(int fd) __asm__("fsync");
int probe_ftruncate(int fd, off_t n) __asm__("ftruncate");
int probe_ftruncate64(int fd, off_t n) __asm__("ftruncate64");
int probe_unlink(char const* path) __asm__("unlink");
int probe_mutex_lock(pthread_mutex_t* m) __asm__("pthread_mutex_lock");

void* probe_malloc(size_t n) {
  probe::heap();
  return __libc_malloc(n);
}
void* probe_calloc(size_t n, size_t m) {
  probe::heap();
  return __libc_calloc(n, m);
}
void* probe_realloc(void* p, size_t n) {
  probe::heap();
  return __libc_realloc(p, n);
}
void* probe_memalign(size_t a, size_t n) {
  probe::heap();
  return __libc_memalign(a, n);
}
void* probe_aligned_alloc(size_t a, size_t n) {
  probe::heap();
  return __libc_memalign(a, n);
}
int probe_posix_memalign(void** out, size_t a, size_t n) {
  // `memalign` hands back a pointer, whereas this call returns an error number and delivers the
  // block through `out`, so a null result becomes ENOMEM.
  probe::heap();
  *out = __libc_memalign(a, n);
  return *out != nullptr ? 0 : ENOMEM;
}
// Forwarded without a tick: releasing memory leaves `heap_calls` unchanged.
void probe_free(void* p) { __libc_free(p); }

// `mode` stays 0 unless a bit of the creation flags is set, because without them the caller may
// have passed no further argument to read. Each expansion has its own `real` slot,
// constant-initialised and therefore free of a guard.
#define TARNEL_PROBE_OPEN(fn, symbol, ...)                                 \
  {                                                                        \
    mode_t mode = 0;                                                       \
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {                            \
      va_list ap;                                                          \
      va_start(ap, flags);                                                 \
      mode = static_cast<mode_t>(va_arg(ap, int));                         \
      va_end(ap);                                                          \
    }                                                                      \
    probe::file();                                                         \
    static std::atomic<fn> real{nullptr};                                  \
    return probe::next(real, symbol)(__VA_ARGS__, mode);                   \
  }
int probe_open(char const* path, int flags, ...) TARNEL_PROBE_OPEN(int (*)(char const*, int, ...), "open", path, flags)
int probe_open64(char const* path, int flags, ...) TARNEL_PROBE_OPEN(int (*)(char const*, int, ...), "open64", path, flags)
int probe_openat(int dir, char const* path, int flags, ...)
    TARNEL_PROBE_OPEN(int (*)(int, char const*, int, ...), "openat", dir, path, flags)
#undef TARNEL_PROBE_OPEN

#define TARNEL_PROBE_FORWARD(symbol, fn, ...)    \
  {                                              \
    probe::file();                               \
    static std::atomic<fn> real{nullptr};        \
    return probe::next(real, symbol)(__VA_ARGS__); \
  }
ssize_t probe_write(int fd, void const* data, size_t n) TARNEL_PROBE_FORWARD("write", ssize_t (*)(int, void const*, size_t), fd, data, n)
ssize_t probe_pwrite64(int fd, void const* data, size_t n, off_t at)
    TARNEL_PROBE_FORWARD("pwrite64", ssize_t (*)(int, void const*, size_t, off_t), fd, data, n, at)
int probe_close(int fd) TARNEL_PROBE_FORWARD("close", int (*)(int), fd)
int probe_fsync(int fd) TARNEL_PROBE_FORWARD("fsync", int (*)(int), fd)
int probe_ftruncate(int fd, off_t n) TARNEL_PROBE_FORWARD("ftruncate", int (*)(int, off_t), fd, n)
int probe_ftruncate64(int fd, off_t n) TARNEL_PROBE_FORWARD("ftruncate64", int (*)(int, off_t), fd, n)
int probe_unlink(char const* path) TARNEL_PROBE_FORWARD("unlink", int (*)(char const*), path)
#undef TARNEL_PROBE_FORWARD

int probe_mutex_lock(pthread_mutex_t* m) {
  static std::atomic<int (*)(pthread_mutex_t*)> real{nullptr};
  if (probe::t_on && m == probe::watched.load(std::memory_order_relaxed)) {
    // Tells a free mutex from a held one: if trylock succeeds, the lock is already taken and the
    // count stays put. If another thread holds it, `mutex_waits` goes up by one and the real call
    // below does the blocking.
    if (pthread_mutex_trylock(m) == 0) return 0;
    probe::mutex_waits.fetch_add(1, std::memory_order_relaxed);
  }
  return probe::next(real, "pthread_mutex_lock")(m);
}
}
