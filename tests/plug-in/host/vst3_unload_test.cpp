// The Tarnel module loaded, used and unloaded twice in one process through its bare entry points,
// as a host without JUCE does, the first time with the editor open in a window of the test's own.
// The instance plays the test driver's device through the installed feeder (Program Files\Veltrona\
// Tarnel), and the driver asks for a reset meanwhile, so that the feeder client's threads all have
// work. After each unload no thread the module started is left, the parent window has its own
// procedure back, and no window of the process calls into the module's old address range; an
// unload that joins a thread under the loader lock never returns and ends the test.
#include <windows.h>

#include <psapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include "tests/feeder/asio/asio_feeder_peer.h"
#include "tests/feeder/asio/asio_test_config.h"
#include "tests/plug-in/win/message_pump.h"
#include "tests/plug-in/win/thread_names.h"

using namespace Steinberg;

namespace {

const char* const driver_name = "Tarnel Test Loopback";

std::wstring exe_folder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L'\\'));
}

std::wstring module_file() { return exe_folder() + L"\\VST3\\Tarnel.vst3\\Contents\\x86_64-win\\Tarnel.vst3"; }

std::wstring product_file(const wchar_t* name) {
  wchar_t folder[MAX_PATH] = {};
  if (::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) return {};
  return std::wstring(folder) + L"\\Veltrona\\Tarnel\\" + name;
}

struct range_t {
  uintptr_t begin = 0, end = 0;
  bool holds(LONG_PTR p) const { return uintptr_t(p) >= begin && uintptr_t(p) < end; }
};

// Calls `fn` with each thread of this process, opened for queries; answers how many there are.
template <class F>
int for_each_thread(F&& fn) {
  int n = 0;
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = ::Thread32First(snap, &entry); ok; ok = ::Thread32Next(snap, &entry)) {
    if (entry.th32OwnerProcessID != ::GetCurrentProcessId()) continue;
    ++n;
    if (HANDLE thread = ::OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID)) {
      fn(thread);
      ::CloseHandle(thread);
    }
  }
  ::CloseHandle(snap);
  return n;
}

int thread_count() {
  return for_each_thread([](HANDLE) {});
}

// Where each thread of the process started, by module file and name; a thread that started in the
// unloaded module's range fails the test.
std::string thread_starts(const range_t& module) {
  using query_t = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
  static const auto query = reinterpret_cast<query_t>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
  std::string text;
  for_each_thread([&](HANDLE thread) {
    void* start = nullptr;
    if (query) query(thread, 9 /* ThreadQuerySetWin32StartAddress */, &start, sizeof start, nullptr);
    if (module.holds(reinterpret_cast<LONG_PTR>(start))) ADD_FAILURE() << "a thread started in the unloaded module is left";
    HMODULE m = nullptr;
    char file[MAX_PATH] = "?";
    if (::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<LPCSTR>(start), &m))
      ::GetModuleFileNameA(m, file, MAX_PATH);
    text += std::string(" [") + file + " '" + thread_name(thread) + "']";
  });
  return text;
}

// The threads the module names; none of them may outlive it.
std::vector<std::string> our_thread_names() {
  std::vector<std::string> ours;
  for (const auto& name : thread_names())
    if (name.rfind("adm", 0) == 0 || name.rfind("ad_", 0) == 0 || name.rfind("vl", 0) == 0) ours.push_back(name);
  return ours;
}

template <class T>
struct held_t {
  T* p = nullptr;
  ~held_t() { reset(); }
  void reset() {
    if (p != nullptr) p->release();
    p = nullptr;
  }
};

template <class F>
F entry(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// The test's own parent window, whose procedure the editor must leave as it found it.
LRESULT CALLBACK parent_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return ::DefWindowProcW(window, message, wparam, lparam);
}

HWND make_parent() {
  static const ATOM atom = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &parent_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"vst3_unload_test_parent";
    return ::RegisterClassW(&wc);
  }();
  return ::CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(atom)), L"host", WS_OVERLAPPEDWINDOW,
                           20, 20, 1200, 900, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
}

// Answers the plug-in's "Font error" box (no font family of its choice under wine) as a user would.
struct font_box_answer_t {
  std::atomic<bool> stop{false};
  std::thread watcher{[this] {
    while (!stop) {
      if (HWND box = ::FindWindowW(L"#32770", L"Font error")) ::PostMessageW(box, WM_COMMAND, IDOK, 0);
      ::Sleep(50);
    }
  }};
  ~font_box_answer_t() {
    stop = true;
    watcher.join();
  }
};

void pump_for(DWORD ms) {
  const DWORD until = ::GetTickCount() + ms;
  win_test::pump_until([&] { return static_cast<LONG>(::GetTickCount() - until) >= 0; });
}

// Every window of this process (top-level, message-only, and their children) whose own or class
// procedure lies in `r`.
struct window_scan_t {
  range_t r;
  std::vector<std::wstring> found;
  void note(HWND w) {
    if (!r.holds(::GetWindowLongPtrW(w, GWLP_WNDPROC)) && !r.holds(::GetClassLongPtrW(w, GCLP_WNDPROC))) return;
    wchar_t name[128] = {};
    ::GetClassNameW(w, name, 128);
    found.emplace_back(name);
  }
  void check(HWND top) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(top, &pid);
    if (pid != ::GetCurrentProcessId()) return;
    note(top);
    ::EnumChildWindows(top, [](HWND c, LPARAM self) { reinterpret_cast<window_scan_t*>(self)->note(c); return TRUE; },
                       reinterpret_cast<LPARAM>(this));
  }
  void scan() {
    ::EnumWindows([](HWND w, LPARAM self) { reinterpret_cast<window_scan_t*>(self)->check(w); return TRUE; },
                  reinterpret_cast<LPARAM>(this));
    for (HWND w = ::FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); w != nullptr;
         w = ::FindWindowExW(HWND_MESSAGE, w, nullptr, nullptr))
      check(w);
  }
};

// The plug-in's own chunk (8 bytes of little-endian length, then its JSON) in a stream of the host.
class chunk_stream_t final : public IBStream {
 public:
  explicit chunk_stream_t(const std::string& json) : m_data(8, '\0') {
    for (int i = 0; i < 8; ++i) m_data[size_t(i)] = char((json.size() >> (8 * i)) & 0xFF);
    m_data += json;
  }
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    if (FUnknownPrivate::iidEqual(iid, IBStream_iid) || FUnknownPrivate::iidEqual(iid, FUnknown_iid)) {
      *obj = this;
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return 1; }  // on the test's stack
  uint32 PLUGIN_API release() override { return 1; }
  tresult PLUGIN_API read(void* buffer, int32 bytes, int32* read) override {
    const size_t n = std::min(m_data.size() - m_at, size_t(std::max(bytes, 0)));
    std::memcpy(buffer, m_data.data() + m_at, n);
    m_at += n;
    if (read) *read = int32(n);
    return kResultOk;
  }
  tresult PLUGIN_API write(void*, int32, int32*) override { return kNotImplemented; }
  tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override {
    const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? int64(m_at) : int64(m_data.size());
    const int64 to = base + pos;
    if (to < 0 || to > int64(m_data.size())) return kInvalidArgument;
    m_at = size_t(to);
    if (result) *result = to;
    return kResultOk;
  }
  tresult PLUGIN_API tell(int64* pos) override {
    if (pos) *pos = int64(m_at);
    return kResultOk;
  }

 private:
  std::string m_data;
  size_t m_at = 0;
};

// Opens the editor in `parent`, lets it paint, closes it.
void open_editor(Vst::IComponent* component, IPluginFactory* factory, HWND parent) {
  TUID controller_cid{};
  ASSERT_EQ(component->getControllerClassId(controller_cid), kResultOk);
  held_t<Vst::IEditController> controller;
  ASSERT_EQ(factory->createInstance(controller_cid, Vst::IEditController_iid, reinterpret_cast<void**>(&controller.p)),
            kResultOk);
  ASSERT_EQ(controller.p->initialize(nullptr), kResultOk);
  held_t<Vst::IConnectionPoint> component_cp, controller_cp;
  component->queryInterface(Vst::IConnectionPoint_iid, reinterpret_cast<void**>(&component_cp.p));
  controller.p->queryInterface(Vst::IConnectionPoint_iid, reinterpret_cast<void**>(&controller_cp.p));
  ASSERT_NE(component_cp.p, nullptr);
  ASSERT_NE(controller_cp.p, nullptr);
  component_cp.p->connect(controller_cp.p);
  controller_cp.p->connect(component_cp.p);
  {
    font_box_answer_t font_box;
    held_t<IPlugView> view;
    view.p = controller.p->createView(Vst::ViewType::kEditor);
    ASSERT_NE(view.p, nullptr);
    ASSERT_EQ(view.p->isPlatformTypeSupported(kPlatformTypeHWND), kResultTrue);
    ASSERT_EQ(view.p->attached(parent, kPlatformTypeHWND), kResultOk);
    ::ShowWindow(parent, SW_SHOW);
    pump_for(2000);
    EXPECT_NE(::GetWindow(parent, GW_CHILD), nullptr) << "the editor made no window in the parent";
    EXPECT_EQ(view.p->removed(), kResultOk);
    view.reset();
    pump_for(300);
  }
  controller_cp.p->disconnect(component_cp.p);
  component_cp.p->disconnect(controller_cp.p);
  EXPECT_EQ(controller.p->terminate(), kResultOk);
}

// One round: load, an instance set up, activated and processed (the editor open when `parent`),
// everything undone, unloaded. Returns the module's address range while it was loaded.
range_t round_trip(HWND parent) {
  range_t range;
  HMODULE module = ::LoadLibraryW(module_file().c_str());
  EXPECT_NE(module, nullptr);
  if (module == nullptr) return range;
  MODULEINFO info{};
  ::GetModuleInformation(::GetCurrentProcess(), module, &info, sizeof info);
  range.begin = reinterpret_cast<uintptr_t>(info.lpBaseOfDll);
  range.end = range.begin + info.SizeOfImage;
  using init_t = bool(PLUGIN_API*)();
  using factory_t = IPluginFactory*(PLUGIN_API*)();
  auto init_dll = entry<init_t>(module, "InitDll");
  auto exit_dll = entry<init_t>(module, "ExitDll");
  auto get_factory = entry<factory_t>(module, "GetPluginFactory");
  EXPECT_TRUE(init_dll && exit_dll && get_factory);
  if (init_dll && exit_dll && get_factory) {
    EXPECT_TRUE(init_dll());
    [&] {
      held_t<IPluginFactory> factory;
      factory.p = get_factory();
      ASSERT_NE(factory.p, nullptr);
      PClassInfo cls{};
      int32 i = 0;
      for (; i < factory.p->countClasses(); ++i)
        if (factory.p->getClassInfo(i, &cls) == kResultOk && std::strcmp(cls.category, kVstAudioEffectClass) == 0) break;
      ASSERT_LT(i, factory.p->countClasses());
      held_t<Vst::IComponent> component;
      ASSERT_EQ(factory.p->createInstance(cls.cid, Vst::IComponent_iid, reinterpret_cast<void**>(&component.p)), kResultOk);
      ASSERT_EQ(component.p->initialize(nullptr), kResultOk);
      held_t<Vst::IAudioProcessor> processor;
      component.p->queryInterface(Vst::IAudioProcessor_iid, reinterpret_cast<void**>(&processor.p));
      ASSERT_NE(processor.p, nullptr);
      // The test driver's device on both external paths: the instance starts it through the feeder.
      const std::string device = std::string("ASIO: ") + driver_name;
      chunk_stream_t state("{\"ext_input_dev_name\":\"" + device + "\",\"ext_input_dev_ch_type\":\"Stereo\","
                           "\"ext_input_dev_channels\":\"Input 1-2\",\"ext_output_dev_name\":\"" + device +
                           "\",\"ext_output_dev_ch_type\":\"Stereo\",\"ext_output_dev_channels\":\"Output 1-2\"}");
      EXPECT_EQ(component.p->setState(&state), kResultOk);
      Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, 512, 48000.0};
      EXPECT_EQ(processor.p->setupProcessing(setup), kResultOk);
      EXPECT_EQ(component.p->setActive(true), kResultOk);
      std::vector<float> in_l(512, 0.1f), in_r(512, 0.1f), out_l(512), out_r(512);
      float* ins[] = {in_l.data(), in_r.data()};
      float* outs[] = {out_l.data(), out_r.data()};
      Vst::AudioBusBuffers in_bus{}, out_bus{};
      in_bus.numChannels = out_bus.numChannels = 2;
      in_bus.channelBuffers32 = ins;
      out_bus.channelBuffers32 = outs;
      Vst::ProcessData data{};
      data.processMode = Vst::kRealtime;
      data.symbolicSampleSize = Vst::kSample32;
      data.numSamples = 512;
      data.numInputs = data.numOutputs = 1;
      data.inputs = &in_bus;
      data.outputs = &out_bus;
      Vst::ProcessContext context{};  // a playing transport
      context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid;
      context.sampleRate = 48000.0;
      context.tempo = 120.0;
      data.processContext = &context;
      // About a second of blocks, the message thread dispatching between them.
      for (int block = 0; block < 100; ++block) {
        EXPECT_EQ(processor.p->process(data), kResultOk);
        context.projectTimeSamples += 512;
        pump_for(10);
      }
      if (parent != nullptr) open_editor(component.p, factory.p, parent);
      EXPECT_EQ(component.p->setActive(false), kResultOk);
      EXPECT_EQ(component.p->terminate(), kResultOk);
    }();
    exit_dll();
  }
  // The watchdog runs before the unload: a thread that starts during it waits for the loader lock.
  HANDLE unloaded = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE watching = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread watchdog([unloaded, watching] {
    ::SetEvent(watching);
    if (::WaitForSingleObject(unloaded, 30000) == WAIT_OBJECT_0) return;
    std::printf("FreeLibrary has not returned after 30 s: the library's detach waits for a thread\n");
    std::fflush(stdout);
    ::TerminateProcess(::GetCurrentProcess(), 3);
  });
  ::WaitForSingleObject(watching, INFINITE);
  ::CloseHandle(watching);
  EXPECT_TRUE(::FreeLibrary(module));
  // Under wine the module keeps a few references taken while an instance lived (three, none of
  // them a load of ours): they are given back so that the library really unloads and its detach,
  // under the loader lock, runs here.
  int kept = 0;
  while (kept < 16 && ::GetModuleHandleW(module_file().c_str()) != nullptr && ::FreeLibrary(module)) ++kept;
  std::printf("references kept by the process after the host's FreeLibrary: %d\n", kept);
  ::SetEvent(unloaded);
  watchdog.join();
  ::CloseHandle(unloaded);
  return range;
}

}  // namespace

TEST(vst3_unload, loaded_used_and_unloaded_twice_leaves_no_thread_and_no_window_procedure) {
  ASSERT_NE(::GetFileAttributesW(product_file(L"tarnel-feeder.exe").c_str()), INVALID_FILE_ATTRIBUTES)
      << "tarnel-feeder.exe is not installed in the prefix's Program Files\\Veltrona\\Tarnel (scripts/test mingw)";
  // The driver asks for a reset while it streams: the feeder reports the device changed, and the
  // client's delivery thread has work.
  const std::wstring driver_w(driver_name, driver_name + std::strlen(driver_name));
  asio_test::clear_registry();
  std::string config = asio_test::host_loopback_config(driver_name);
  config.insert(config.rfind('}'), ",\"message_after\":20,\"message\":\"reset\"");
  asio_test::register_driver(driver_w, test_asio_clsid_text(0), driver_w.c_str(), config);
  HWND parent = make_parent();
  ASSERT_NE(parent, nullptr);
  const LONG_PTR own_proc = ::GetWindowLongPtrW(parent, GWLP_WNDPROC);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const int before = thread_count();
    const range_t range = round_trip(round == 0 ? parent : nullptr);
    EXPECT_EQ(::GetModuleHandleW(module_file().c_str()), nullptr) << "the module is still loaded";
    EXPECT_EQ(::GetWindowLongPtrW(parent, GWLP_WNDPROC), own_proc);
    EXPECT_EQ(::GetWindow(parent, GW_CHILD), nullptr) << "a window of the editor is left in the parent";
    window_scan_t scan{range, {}};
    scan.scan();
    for (const auto& name : scan.found) ADD_FAILURE() << "a window of class " << shared::to_utf8(name.c_str())
                                                      << " still calls into the unloaded module";
    EXPECT_EQ(our_thread_names(), std::vector<std::string>{});
    // Wine's audio objects keep threads of their own (a notification thread, one of winmm's): the
    // count is printed, and the judgement is by name and by where each thread started.
    std::printf("round %d: threads before %d, after the unload %d:%s\n", round, before, thread_count(),
                thread_starts(range).c_str());
    pump_for(300);  // a message still queued for a window of the module would call into it now
  }
  ::DestroyWindow(parent);
  asio_test::clear_registry();
}
