#pragma once
// shared::co_initialize_guard_t: COM initialised (single-threaded apartment) on the constructing
// thread for the guard's lifetime. Destroy it on the same thread.
namespace shared {
class co_initialize_guard_t {
 public:
  co_initialize_guard_t();
  ~co_initialize_guard_t();
  co_initialize_guard_t(const co_initialize_guard_t&) = delete;
  co_initialize_guard_t& operator=(const co_initialize_guard_t&) = delete;
  bool initialized() const { return m_initialized; }

 private:
  bool m_initialized = false;  // S_OK or S_FALSE: this guard uninitialises
};
}  // namespace shared
