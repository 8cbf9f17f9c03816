#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <string>
#include <vector>

#include "shared/time_utc.h"
#include "shared/time_utc.win32.h"
#include "tests/plug-in/win/engine_win/plugin_stub.h"

namespace {

std::wstring module_path(HMODULE module) {
  std::wstring path(4096, L'\0');
  path.resize(GetModuleFileNameW(module, path.data(), DWORD(path.size())));
  return path;
}

std::wstring own_folder() {
  std::wstring path = module_path(nullptr);
  return path.substr(0, path.rfind(L'\\') + 1);
}

bool same_path(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

void remove_tree(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..")
        continue;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        remove_tree(folder + name + L"\\");
      else
        DeleteFileW((folder + name).c_str());
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

// Unloads every libsoxr.dll of the process, so that each case starts with none.
void unload_all_soxr() {
  for (int i = 0; i < 64; ++i) {
    HMODULE m = GetModuleHandleW(L"libsoxr.dll");
    if (!m)
      return;
    FreeLibrary(m);
  }
}

// One case's folders: a product folder of its own under Program Files (the real product folder may
// hold the real library, and other test programs run beside this one) and a scratch folder.
class engine_win : public testing::Test {
 protected:
  void SetUp() override {
    const std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"_" +
                             std::to_wstring(testing::UnitTest::GetInstance()->random_seed()) + L"_" +
                             std::to_wstring(++s_serial);
    wchar_t program_files[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, program_files, CSIDL_PROGRAM_FILES, FALSE));
    m_sub_folder = L"\\Veltrona\\Tarnel ewt " + tag + L"\\";
    CreateDirectoryW((std::wstring(program_files) + L"\\Veltrona").c_str(), nullptr);
    m_product = std::wstring(program_files) + m_sub_folder;
    ASSERT_TRUE(CreateDirectoryW(m_product.c_str(), nullptr));
    wchar_t temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    m_scratch = std::wstring(temp) + L"tarnel_ewt_" + tag + L"\\";
    ASSERT_TRUE(CreateDirectoryW(m_scratch.c_str(), nullptr));
    ASSERT_EQ(GetModuleHandleW(L"libsoxr.dll"), nullptr);
  }

  void TearDown() override {
    if (m_plugin)
      FreeLibrary(m_plugin);
    unload_all_soxr();
    remove_tree(m_scratch);
    remove_tree(m_product);
  }

  // A folder under the scratch folder (made as needed, name relative with a trailing backslash).
  std::wstring folder(const std::wstring& relative) {
    std::wstring path = m_scratch;
    for (size_t at = 0; at < relative.size();) {
      const size_t slash = relative.find(L'\\', at);
      path += relative.substr(at, slash - at + 1);
      CreateDirectoryW(path.c_str(), nullptr);
      at = slash + 1;
    }
    return path;
  }

  static void put_soxr(const std::wstring& folder) {
    ASSERT_TRUE(CopyFileW((own_folder() + EWT_SOXR_FILE).c_str(), (folder + L"libsoxr.dll").c_str(), FALSE));
  }

  // Loads a fresh copy of the test plug-in from `folder`, aimed at this case's product folder.
  void load_plugin(const std::wstring& folder) {
    const std::wstring path = folder + EWT_PLUGIN_FILE;
    ASSERT_TRUE(CopyFileW((own_folder() + EWT_PLUGIN_FILE).c_str(), path.c_str(), FALSE));
    m_plugin = LoadLibraryW(path.c_str());
    ASSERT_NE(m_plugin, nullptr) << "GLE " << GetLastError();
    ASSERT_TRUE(same_path(module_path(m_plugin), path));
    fn<ewp_set_sub_folder_fn>("ewp_set_sub_folder")(m_sub_folder.c_str());
  }

  template <class F>
  F fn(const char* name) {
    auto f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m_plugin, name)));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }

  HMODULE load(const char* name) { return fn<ewp_load_fn>("ewp_load")(name); }

  static inline int s_serial = 0;
  std::wstring m_sub_folder, m_product, m_scratch;
  HMODULE m_plugin = nullptr;
};

TEST_F(engine_win, product_folder_first_then_beside_the_plugin) {
  // Both copies: the product folder's.
  const std::wstring beside = folder(L"both\\");
  put_soxr(m_product);
  put_soxr(beside);
  load_plugin(beside);
  HMODULE m = load("libsoxr.dll");
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(same_path(module_path(m), m_product + L"libsoxr.dll")) << module_path(m).c_str();
  FreeLibrary(m);
  ASSERT_EQ(GetModuleHandleW(L"libsoxr.dll"), nullptr);

  // Only beside the plug-in: the second attempt.
  ASSERT_TRUE(DeleteFileW((m_product + L"libsoxr.dll").c_str()));
  m = load("libsoxr.dll");
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(same_path(module_path(m), beside + L"libsoxr.dll")) << module_path(m).c_str();
  FreeLibrary(m);

  // Neither: null, and nothing of that name is loaded.
  ASSERT_TRUE(DeleteFileW((beside + L"libsoxr.dll").c_str()));
  EXPECT_EQ(load("libsoxr.dll"), nullptr);
  EXPECT_EQ(GetModuleHandleW(L"libsoxr.dll"), nullptr);
}

TEST_F(engine_win, plugin_path_of_200_units_loads) {
  const std::wstring plugin_name = EWT_PLUGIN_FILE;
  const size_t base = m_scratch.size() + plugin_name.size();
  ASSERT_LT(base + 10, 200u);
  // Segments of at most 60 units, so that every folder name stays a legal length.
  std::wstring relative;
  size_t left = 200 - base;
  while (left > 0) {
    const size_t n = std::min<size_t>(left, 61);
    relative += std::wstring(n - 1, L'd') + L"\\";
    left -= n;
  }
  const std::wstring deep = folder(relative);
  ASSERT_EQ(deep.size() + plugin_name.size(), 200u);
  put_soxr(deep);
  load_plugin(deep);
  HMODULE m = load("libsoxr.dll");
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(same_path(module_path(m), deep + L"libsoxr.dll"));
}

// Behaves as GetModuleFileNameW for a path that needs `g_needed` units: a smaller buffer gets what
// fits and the answer "buffer full", as the system answers a cut path.
DWORD g_needed = 0;
std::vector<DWORD> g_sizes;
DWORD WINAPI file_name_needing(HMODULE module, LPWSTR buffer, DWORD size) {
  g_sizes.push_back(size);
  const DWORD n = GetModuleFileNameW(module, buffer, size);
  if (size < g_needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  return n;
}

TEST_F(engine_win, plugin_path_buffer_grows_and_a_cut_path_loads_nothing) {
  const std::wstring beside = folder(L"cut\\");
  put_soxr(beside);
  load_plugin(beside);
  fn<ewp_set_module_file_name_fn>("ewp_set_module_file_name")(file_name_needing);

  g_needed = 1000;
  g_sizes.clear();
  HMODULE m = load("libsoxr.dll");
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(same_path(module_path(m), beside + L"libsoxr.dll"));
  EXPECT_EQ(g_sizes, (std::vector<DWORD>{260, 520, 1040}));
  FreeLibrary(m);

  // The answer stays "cut" however large the buffer: even though the buffer holds the whole path,
  // nothing is loaded from it.
  g_needed = 0xffffffff;
  g_sizes.clear();
  EXPECT_EQ(load("libsoxr.dll"), nullptr);
  EXPECT_EQ(GetModuleHandleW(L"libsoxr.dll"), nullptr);
  ASSERT_FALSE(g_sizes.empty());
  EXPECT_EQ(g_sizes.back(), 32768u);
  fn<ewp_set_module_file_name_fn>("ewp_set_module_file_name")(nullptr);
}

TEST_F(engine_win, hook_answers_only_the_preload_of_libsoxr) {
  const std::wstring beside = folder(L"hook\\");
  put_soxr(beside);
  load_plugin(beside);
  PfnDliHook installed = nullptr, hook = nullptr;
  fn<ewp_hooks_fn>("ewp_hooks")(&installed, &hook);
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(installed, hook);

  DelayLoadInfo info{};
  info.cb = sizeof info;
  struct row_t {
    unsigned notification;
    const char* name;
  };
  const row_t nulls[] = {
      {dliStartProcessing, "libsoxr.dll"}, {dliNotePreGetProcAddress, "libsoxr.dll"},
      {dliFailLoadLib, "libsoxr.dll"},     {dliFailGetProc, "libsoxr.dll"},
      {dliNoteEndProcessing, "libsoxr.dll"}, {dliNotePreLoadLibrary, "kernel32.dll"},
      {dliNotePreLoadLibrary, "soxr.dll"}, {dliNotePreLoadLibrary, "libsoxr.dll.1"},
      {dliNotePreLoadLibrary, nullptr},
  };
  for (const row_t& r : nulls) {
    SCOPED_TRACE(testing::Message() << r.notification << " " << (r.name ? r.name : "(null)"));
    info.szDll = r.name;
    EXPECT_EQ(hook(r.notification, &info), nullptr);
    EXPECT_EQ(GetModuleHandleW(L"libsoxr.dll"), nullptr);
  }
  EXPECT_EQ(hook(dliNotePreLoadLibrary, nullptr), nullptr);

  // Any case of the name.
  info.szDll = "LibSoxr.DLL";
  const auto m = reinterpret_cast<HMODULE>(hook(dliNotePreLoadLibrary, &info));
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(same_path(module_path(m), beside + L"libsoxr.dll"));
}

TEST_F(engine_win, first_call_through_the_delay_load_thunk_takes_the_product_copy) {
  const std::wstring beside = folder(L"thunk\\");
  put_soxr(m_product);
  put_soxr(beside);
  load_plugin(beside);
  auto* soxr_module = static_cast<HMODULE>(fn<ewp_soxr_create_fn>("ewp_soxr_create")());
  ASSERT_NE(soxr_module, nullptr);
  EXPECT_TRUE(same_path(module_path(soxr_module), m_product + L"libsoxr.dll"));
  EXPECT_EQ(GetModuleHandleW(L"libsoxr.dll"), soxr_module);
}

TEST_F(engine_win, without_either_copy_the_resampler_is_unavailable_and_a_planted_copy_stays_unloaded) {
  const std::wstring plugin_folder = folder(L"alone\\");
  const std::wstring current = folder(L"current\\");
  put_soxr(current);
  wchar_t old_current[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, old_current);
  ASSERT_TRUE(SetCurrentDirectoryW(current.c_str()));
  load_plugin(plugin_folder);
  char log[4096] = {};
  const bool present = fn<ewp_probe_fn>("ewp_probe")(log, sizeof log);
  SetCurrentDirectoryW(old_current);
  EXPECT_FALSE(present);
  EXPECT_EQ(GetModuleHandleW(L"libsoxr.dll"), nullptr);
  const std::string text = log;
  const std::string line = "libsoxr.dll is neither in the product folder nor beside the plug-in";
  const size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find(line, at + 1), std::string::npos) << text;

  // Once it is beside the plug-in, the next processor finds it and keeps it loaded.
  put_soxr(plugin_folder);
  EXPECT_TRUE(fn<ewp_probe_fn>("ewp_probe")(log, sizeof log));
  const HMODULE m = GetModuleHandleW(L"libsoxr.dll");
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(same_path(module_path(m), plugin_folder + L"libsoxr.dll"));
}

// 1970-01-01 00:00:01 UTC as a file time (100 ns units since 1601).
void WINAPI one_second_after_1970(LPFILETIME ft) {
  const uint64_t t = 116444736000000000ull + 10000000ull;
  ft->dwLowDateTime = DWORD(t);
  ft->dwHighDateTime = DWORD(t >> 32);
}

TEST(time_utc, microseconds_since_1970_from_the_file_time) {
  shared::set_file_time_source_for_tests(one_second_after_1970);
  EXPECT_EQ(shared::time_utc_us(), 1000000);
  shared::set_file_time_source_for_tests(nullptr);
  // The system's clock agrees with the C library's to the second.
  const int64_t now_s = shared::time_utc_us() / 1000000;
  EXPECT_NEAR(double(now_s), double(time(nullptr)), 2.0);
}

}  // namespace
