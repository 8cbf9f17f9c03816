// Thread naming on Windows: SetThreadDescription where kernel32 has it, else the debugger's
// thread-naming exception, raised and swallowed at once (nothing happens without a debugger).
#include <windows.h>

#include <atomic>

#include "shared/ipc/pipe_name.win32.h"
#include "shared/threading_utils.h"
#include "shared/threading_utils.win32.h"
#include "shared/lgr.h"
#include <avrt.h>

namespace shared {

namespace {
using set_description_t = HRESULT(WINAPI*)(HANDLE, PCWSTR);

std::atomic<bool> g_hide_description{false};
std::atomic<uint32_t> g_raised{0};

set_description_t set_description() {
  static const set_description_t fn = [] {
    HMODULE k = ::GetModuleHandleW(L"kernel32.dll");
    return k ? reinterpret_cast<set_description_t>(reinterpret_cast<void*>(::GetProcAddress(k, "SetThreadDescription")))
             : nullptr;
  }();
  return g_hide_description ? nullptr : fn;
}

#pragma pack(push, 8)
struct thread_name_info_t {
  DWORD type;         // 0x1000
  LPCSTR name;        // UTF-8
  DWORD thread_id;    // -1: the calling thread
  DWORD flags;
};
#pragma pack(pop)

LONG WINAPI swallow(EXCEPTION_POINTERS* info) {
  return info->ExceptionRecord->ExceptionCode == 0x406D1388 ? EXCEPTION_CONTINUE_EXECUTION : EXCEPTION_CONTINUE_SEARCH;
}

void raise_thread_name(const std::string& name) {
  thread_name_info_t info{0x1000, name.c_str(), DWORD(-1), 0};
  // mingw has no __try: a vectored handler continues past this one exception code.
  PVOID handler = ::AddVectoredExceptionHandler(1, swallow);
  ::RaiseException(0x406D1388, 0, sizeof info / sizeof(ULONG_PTR), reinterpret_cast<const ULONG_PTR*>(&info));
  if (handler) ::RemoveVectoredExceptionHandler(handler);
  ++g_raised;
}
}  // namespace

void set_thread_name(const std::string& name) {
  if (auto fn = set_description()) {
    fn(::GetCurrentThread(), ipc::utf8_to_wide(name).c_str());
    return;
  }
  raise_thread_name(name);
}

void set_thread_name_hide_description(bool hide) { g_hide_description = hide; }
uint32_t set_thread_name_raised_count() { return g_raised; }

}  // namespace shared

namespace shared {

namespace {
HANDLE WINAPI system_join(const wchar_t* task, DWORD* index) { return ::AvSetMmThreadCharacteristicsW(task, index); }
int WINAPI system_revert(HANDLE handle) { return ::AvRevertMmThreadCharacteristics(handle); }

std::atomic<mmcss_join_fn_t> g_join{nullptr};
std::atomic<mmcss_revert_fn_t> g_revert{nullptr};

// The calling thread's membership in the multimedia class; left when the thread ends.
struct mmcss_record_t {
  bool set = false;
  DWORD task_index = 0;
  HANDLE handle = nullptr;
  ~mmcss_record_t() {
    if (!handle) return;
    mmcss_revert_fn_t revert = g_revert.load();
    (revert ? revert : &system_revert)(handle);
  }
};
thread_local mmcss_record_t t_mmcss;
}  // namespace

// The three durations have no meaning for the multimedia class scheduler: the thread joins the
// "Pro Audio" task once. A refusal leaves it at its normal priority, silently.
void raise_thread_priority(double, double, double) {
  if (t_mmcss.set) return;
  t_mmcss.set = true;
  mmcss_join_fn_t join = g_join.load();
  if (!join) join = &system_join;
  t_mmcss.handle = join(L"Pro Audio", &t_mmcss.task_index);
}

void set_mmcss_join_for_tests(mmcss_join_fn_t fn) { g_join = fn; }
void set_mmcss_revert_for_tests(mmcss_revert_fn_t fn) { g_revert = fn; }

}  // namespace shared
