#pragma once
// com_ref_t<T>: releases one COM reference at the end of a scope.

template <typename T>
struct com_ref_t {
  T* p = nullptr;
  com_ref_t() = default;
  explicit com_ref_t(T* taken) : p(taken) {}
  com_ref_t(const com_ref_t&) = delete;
  com_ref_t& operator=(const com_ref_t&) = delete;
  ~com_ref_t() {
    if (p) p->Release();
  }
  T** out() { return &p; }
};
