#pragma once
// Thread names of this process as the system keeps them (GetThreadDescription, looked up at run
// time: older kernels lack it and then every name reads "").
#include <windows.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "shared/text_convert.win32.h"

inline std::string thread_name(HANDLE thread) {
  using get_description_t = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  static const auto get = reinterpret_cast<get_description_t>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  PWSTR text = nullptr;
  if (!get || FAILED(get(thread, &text)) || !text) return {};
  std::string name = shared::to_utf8(text);
  ::LocalFree(text);
  return name;
}

inline std::string current_thread_name() { return thread_name(::GetCurrentThread()); }

// The names of this process's threads, read through a toolhelp snapshot.
inline std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return names;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = ::Thread32First(snap, &entry); ok; ok = ::Thread32Next(snap, &entry)) {
    if (entry.th32OwnerProcessID != ::GetCurrentProcessId()) continue;
    HANDLE thread = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
    if (!thread) continue;
    std::string name = thread_name(thread);
    if (!name.empty()) names.push_back(std::move(name));
    ::CloseHandle(thread);
  }
  ::CloseHandle(snap);
  return names;
}

inline int count_named(const std::string& name) {
  int n = 0;
  for (const auto& t : thread_names()) n += t == name;
  return n;
}
