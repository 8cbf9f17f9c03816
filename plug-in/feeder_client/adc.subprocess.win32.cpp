/*
 * Starts the feeder executable as a child process and talks to it through two one-way pipes.
 * adm_subprocess_launch gathers everything in one context: first the pipes, then the job, the
 * inherited-handle list and the suspended process, which is resumed after the job assignment. An
 * early return leaves the clean-up to the destructors of the locals and of the context.
 * adm_event_sink_start then builds the JSON endpoint on the context's two pipe ends, so it needs a
 * launched context. The pipe counter and the test path are shared by all launches in the module.
 */
#include "plug-in/feeder_client/adc.subprocess.win32.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "plug-in/feeder_client/adc.namespace.h"
#include "shared/ipc/cmd_json_endpoint.h"
#include "shared/lgr.h"

#ifndef TARNEL_FEEDER_CLIENT_MIDI
// Only the pipe names depend on this here: a build that does not define it gets names without the
// midi part.
#define TARNEL_FEEDER_CLIENT_MIDI 0
#endif

ADC_NAMESPACE_BEGIN

namespace {
constexpr uint32_t area = 0x1000008;
std::atomic<uint32_t> g_pipe_sequence{0};
std::mutex g_test_path_mutex;
std::wstring g_test_path;

// Resets the caller's variable, so a second call on it does nothing. Both null and
// INVALID_HANDLE_VALUE count as empty, since Win32 calls report failure with either.
void close_if(HANDLE& h) {
  if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  h = INVALID_HANDLE_VALUE;
}
}  // namespace

adm_subprocess_cx_t::~adm_subprocess_cx_t() {
  // The endpoint was built on both pipe handles, so this reference to it goes before they are
  // closed.
  control_endpoint.reset();
  close_if(control_write);
  close_if(control_read);
  close_if(process);
  close_if(job);
}

std::wstring adm_anonymous_pipe_name(uint32_t sequence) {
  // For process 4242 and sequence 7 the name ends in 4242.7, or in 4242.midi.7 for the MIDI
  // variant.
  return L"\\\\.\\pipe\\com.veltrona.anonymous." + std::to_wstring(::GetCurrentProcessId()) +
         (TARNEL_FEEDER_CLIENT_MIDI ? L".midi." : L".") + std::to_wstring(sequence);
}

void adm_subprocess_set_feeder_path_for_tests(const std::wstring& path) {
  std::lock_guard lk(g_test_path_mutex);
  g_test_path = path;
}

std::wstring find_tarnel_feeder() {
  std::wstring path;
  {
    // Copied under the lock, so the file check and the logging below run without holding it.
    std::lock_guard lk(g_test_path_mutex);
    path = g_test_path;
  }
  if (path.empty()) {
    wchar_t folder[MAX_PATH] = {};
    if (::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, folder) == S_OK)
      path = folder;
    else
      path = L"C:\\Program Files";
    path += L"\\Veltrona\\Tarnel\\tarnel-feeder.exe";
  }
  if (!::PathFileExistsW(path.c_str())) {
    lgr(0x1002009, lgr_lod_death,
        "adc.subprocess.win32, find_tarnel_feeder - tarnel-feeder.exe not found at path: %S everything will likely "
        "crash soon",
        path.c_str());
    const std::wstring text =
        L"adc.subprocess.win32, find_tarnel_feeder, crash is coming: tarnel-feeder.exe not found at path: " + path;
    ::OutputDebugStringW(text.c_str());
  }
  return path;
}

bool create_pipe_overlapped(HANDLE* read_end, HANDLE* write_end, SECURITY_ATTRIBUTES* sa, uint32_t size) {
  // The sequence is per module: another module of this client in the process (the other variant,
  // or this one loaded again) may hold the same name, so a taken name moves on to the next number.
  std::wstring name;
  HANDLE server = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 64 && server == INVALID_HANDLE_VALUE; ++attempt) {
    name = adm_anonymous_pipe_name(++g_pipe_sequence);
    // FILE_FLAG_FIRST_PIPE_INSTANCE makes the call fail when the name exists, instead of adding an
    // instance to somebody else's pipe.
    server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, size,
                                size, 0, sa);
    const DWORD err = server == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    // Success (err is 0) and errors unrelated to a taken name both leave the loop here. Otherwise
    // the code is put back as the last error, so the log after 64 taken names still shows it.
    if (err != ERROR_PIPE_BUSY && err != ERROR_ACCESS_DENIED) break;
    ::SetLastError(err);
  }
  if (server == INVALID_HANDLE_VALUE) {
    lgr_err(area, "create_pipe_overlapped, CreateNamedPipeW error, GLE: %u", unsigned(::GetLastError()));
    return false;
  }
  OVERLAPPED ov{};
  bool pending = false;
  // Issued before the client opens the pipe, so the overlapped connect normally reports
  // ERROR_IO_PENDING. ERROR_PIPE_CONNECTED also counts as success, with nothing left to wait for.
  if (!::ConnectNamedPipe(server, &ov)) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_IO_PENDING) {
      pending = true;
    } else if (err != ERROR_PIPE_CONNECTED) {
      lgr_err(area, "create_pipe_overlapped, ConnectNamedPipe error, GLE: %u", unsigned(err));
      ::CloseHandle(server);
      return false;
    }
  }
  // A pending connect still refers to ov on this stack frame. It is cancelled and waited for
  // before the function returns, or the system could write into memory that is no longer ov.
  auto abandon = [&] {
    if (pending) {
      DWORD got = 0;
      ::CancelIoEx(server, &ov);
      ::GetOverlappedResult(server, &ov, &got, TRUE);
    }
    ::CloseHandle(server);
  };
  HANDLE client = ::CreateFileW(name.c_str(), GENERIC_READ, 0, sa, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (client == INVALID_HANDLE_VALUE) {
    lgr_err(area, "create_pipe_overlapped, CreateFileW error, GLE: %u", unsigned(::GetLastError()));
    abandon();
    return false;
  }
  // ov carries no event, so the system signals the server handle itself on completion. That is
  // unambiguous because no other I/O runs on the handle yet.
  if (pending && ::WaitForSingleObject(server, INFINITE) != WAIT_OBJECT_0) {
    lgr_err(area, "create_pipe_overlapped, WaitForSingleObject error, GLE: %u", unsigned(::GetLastError()));
    ::CloseHandle(client);
    abandon();
    return false;
  }
  *read_end = client;
  *write_end = server;
  return true;
}

namespace {
// The attribute list that names the only handles the child inherits.
struct handle_list_t {
  std::vector<uint8_t> storage;
  // The attribute list keeps a pointer to this array, not a copy, so the object must stay alive
  // and in place until the list is deleted.
  HANDLE handles[2];
  LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data()); }
  bool make(HANDLE a, HANDLE b) {
    // The first call is expected to fail: without a buffer it only reports the bytes needed for
    // one attribute.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0) return false;
    storage.assign(size, 0);
    if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size)) {
      // Emptied so that the destructor does not delete a list that was never initialised.
      storage.clear();
      return false;
    }
    handles[0] = a;
    handles[1] = b;
    return ::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr,
                                       nullptr);
  }
  ~handle_list_t() {
    if (!storage.empty()) ::DeleteProcThreadAttributeList(list());
  }
};
}  // namespace

std::shared_ptr<adm_subprocess_cx_t> adm_subprocess_launch() {
  auto cx = std::make_shared<adm_subprocess_cx_t>();
  // No end is made inheritable: another thread of the host may start a process that inherits
  // every inheritable handle at any moment, and a copy of an end there keeps the pipe open after
  // one side has gone. The child's two ends become inheritable just before the launch, which
  // names them as the only handles to pass.
  HANDLE child_in = INVALID_HANDLE_VALUE, child_out = INVALID_HANDLE_VALUE;
  // The plug-in never keeps the child's ends, whatever happens below.
  struct child_ends_t {
    HANDLE& in;
    HANDLE& out;
    // The members are references, so ends already closed after CreateProcessW read as
    // INVALID_HANDLE_VALUE and are skipped.
    ~child_ends_t() {
      close_if(in);
      close_if(out);
    }
  } child_ends{child_in, child_out};

  // The directions cross: the child reads the client end of the first pipe and writes the server
  // end of the second, while the context keeps the opposite ends.
  if (!create_pipe_overlapped(&child_in, &cx->control_write, nullptr, 0x4000) ||
      !create_pipe_overlapped(&cx->control_read, &child_out, nullptr, 0x4000)) {
    lgr_err(area, "adm_subprocess_launch CreatePipe failed, GLE: %u", unsigned(::GetLastError()));
    return {};
  }
  cx->job = ::CreateJobObjectW(nullptr, nullptr);
  if (!cx->job) {
    cx->job = INVALID_HANDLE_VALUE;
    lgr_err(area, "adm_subprocess_launch CreateJobObjectW failed, GLE: %u", unsigned(::GetLastError()));
    return {};
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  // On 64-bit Windows this is 64 bytes of basic limits, 48 of I/O counters and 32 of memory
  // limits. A 32-bit build has a smaller structure and stops here.
  static_assert(sizeof limits == 144);
  if (!::SetInformationJobObject(cx->job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    lgr_err(area, "adm_subprocess_launch SetInformationJobObject failed, GLE: %u", unsigned(::GetLastError()));
    return {};
  }
  handle_list_t inherited;
  if (!inherited.make(child_in, child_out)) {
    lgr_err(area, "adm_subprocess_launch, the inherited-handle list failed, GLE: %u", unsigned(::GetLastError()));
    return {};
  }
  STARTUPINFOEXW si{};
  // The size of the extended structure goes together with EXTENDED_STARTUPINFO_PRESENT below; both
  // are needed for the attribute list to be used.
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_PREVENTPINNING;
  si.StartupInfo.hStdInput = child_in;
  si.StartupInfo.hStdOutput = child_out;
  si.StartupInfo.hStdError = INVALID_HANDLE_VALUE;
  si.lpAttributeList = inherited.list();
  cx->executable_path = find_tarnel_feeder();
  // Being on the list is not enough: CreateProcessW also requires each listed handle to be
  // inheritable.
  if (!::SetHandleInformation(child_in, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) ||
      !::SetHandleInformation(child_out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    lgr_err(area, "adm_subprocess_launch SetHandleInformation failed, GLE: %u", unsigned(::GetLastError()));
    return {};
  }
  PROCESS_INFORMATION pi{};
  const BOOL created = ::CreateProcessW(cx->executable_path.c_str(), nullptr, nullptr, nullptr, TRUE,
                                        HIGH_PRIORITY_CLASS | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                        nullptr, &si.StartupInfo, &pi);
  // Saved at once, because the CloseHandle calls below may replace the last error.
  const DWORD create_error = ::GetLastError();
  // The child now has its own copies. While the plug-in held these, its remaining ends would not
  // see the pipe break when the child exits.
  close_if(child_in);
  close_if(child_out);
  if (!created) {
    lgr_err(area, "adm_subprocess_launch, CreateProcessW cannot create process: %S, GLE: %u",
            cx->executable_path.c_str(), unsigned(create_error));
    return {};
  }
  cx->process = pi.hProcess;
  cx->process_id = pi.dwProcessId;
  // Done while the child is suspended, so it cannot run code or start processes before it belongs
  // to the job.
  if (!::AssignProcessToJobObject(cx->job, pi.hProcess))
    lgr_err(area, "adm_subprocess_launch, AssignProcessToJobObject GLE: %u", unsigned(::GetLastError()));
  const DWORD resumed = ::ResumeThread(pi.hThread);
  const DWORD resume_error = ::GetLastError();
  ::CloseHandle(pi.hThread);
  // ResumeThread returns the previous suspend count, 1 here, or 0xFFFFFFFF on failure. A child
  // that cannot be resumed is ended explicitly, and the context closes its process handle.
  if (resumed == 0xFFFFFFFF) {
    lgr_err(area, "adm_subprocess_launch, ResumeThread GLE: %u", unsigned(resume_error));
    ::TerminateProcess(pi.hProcess, 1);
    return {};
  }
  return cx;
}

std::shared_ptr<ipc::cmd_json_endpoint_t> adm_event_sink_start(const std::shared_ptr<adm_subprocess_cx_t>& cx,
                                                               ipc::cmd_endpoint_sink_it* sink) {
  // The sink matters only on the first call; later calls ignore theirs. The check takes no lock:
  // adm_attach_feeder calls this while the context is still local to it.
  if (!cx->control_endpoint) {
    cx->control_endpoint = std::make_shared<ipc::cmd_json_endpoint_t>(cx->control_read, cx->control_write, sink);
    cx->control_endpoint->run_on_thread("adm_event_sink");
  }
  return cx->control_endpoint;
}

ADC_NAMESPACE_END
