/*
 * Resolves an ANSI file name to a loaded module by building two full paths and trying them in
 * order. The product's sub-folder under Program Files comes first, and the folder of the module
 * holding this code is tried only when the first gives no module. The sub-folder and the path
 * function are process-wide; the setters below replace them.
 */
#include "plug-in/win/product_library.win32.h"

#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <string>

#include "shared/lgr.h"

namespace {

wchar_t g_sub_folder[MAX_PATH] = L"\\Veltrona\\Tarnel\\";
std::atomic<module_file_name_fn_t> g_module_file_name{nullptr};

// The longest path Windows names, in UTF-16 units with its terminator.
constexpr DWORD max_path_units = 32768;

HMODULE load_from_product_folder(const std::wstring& name) {
  wchar_t program_files[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, program_files, CSIDL_PROGRAM_FILES, FALSE)) {
    lgr_err(lgr_area_audio, "product_library_load, SHGetSpecialFolderPathW failed, GLE: %lu", GetLastError());
    return nullptr;
  }
  const std::wstring folder = std::wstring(program_files) + g_sub_folder;
  const std::wstring path = folder + name;
  // LOAD_LIBRARY_SEARCH_USER_DIRS looks up the library's own dependencies in folders added this
  // way, so the folder must be added before the load. It is removed right after because the list
  // belongs to the whole host process. With a null cookie the load is still tried.
  DLL_DIRECTORY_COOKIE cookie = AddDllDirectory(folder.c_str());
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_USER_DIRS);
  if (cookie)
    RemoveDllDirectory(cookie);
  return module;
}

// The full path of the module that holds this code; empty when it cannot be read whole.
std::wstring own_module_path() {
  HMODULE self = nullptr;
  // An address inside this code identifies its module. The reference count stays unchanged, so
  // there is no handle to release.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&own_module_path), &self)) {
    lgr_err(lgr_area_audio, "product_library_load, GetModuleHandleExA failed, GLE: %lu", GetLastError());
    return {};
  }
  module_file_name_fn_t file_name = g_module_file_name.load(std::memory_order_acquire);
  if (!file_name)
    file_name = GetModuleFileNameW;
  // GetModuleFileNameW cuts a path that does not fit and answers the buffer's size: grow until the
  // answer is shorter than the buffer.
  std::wstring path;
  // The sizes run 260, 520, 1040 and so on up to 16640; the next doubling, 33280, is capped at
  // 32768, which is the last try.
  for (DWORD size = MAX_PATH;; size = std::min(size * 2, max_path_units)) {
    path.assign(size, L'\0');
    const DWORD n = file_name(self, path.data(), size);
    if (n == 0) {
      lgr_err(lgr_area_audio, "product_library_load, GetModuleFileNameW failed, GLE: %lu", GetLastError());
      return {};
    }
    if (n < size) {
      path.resize(n);
      return path;
    }
    if (size == max_path_units)
      break;
  }
  lgr_err(lgr_area_audio, "product_library_load, the plug-in's path does not fit in %lu units", max_path_units);
  return {};
}

HMODULE load_beside_plugin(const std::wstring& name) {
  std::wstring path = own_module_path();
  const size_t slash = path.rfind(L'\\');
  if (slash == std::wstring::npos)
    return nullptr;
  // Keeps the backslash: "C:\a\p.dll" has its last one at index 4 and is cut to the 5 units
  // "C:\a\".
  path.resize(slash + 1);
  path += name;
  return LoadLibraryW(path.c_str());
}

}  // namespace

void product_library_set_sub_folder(const wchar_t* sub_folder) {
  // wcsncpy writes no terminator when the text fills its limit, so the last unit is set by hand.
  wcsncpy(g_sub_folder, sub_folder ? sub_folder : L"", MAX_PATH - 1);
  g_sub_folder[MAX_PATH - 1] = L'\0';
}

void product_library_set_module_file_name_for_tests(module_file_name_fn_t fn) {
  g_module_file_name.store(fn, std::memory_order_release);
}

HMODULE product_library_load(const char* name) {
  try {
    wchar_t wide[MAX_PATH] = {};
    if (!name || !MultiByteToWideChar(CP_ACP, 0, name, -1, wide, MAX_PATH)) {
      lgr_err(lgr_area_audio, "product_library_load, MultiByteToWideChar failed, GLE: %lu", GetLastError());
      return nullptr;
    }
    if (HMODULE module = load_from_product_folder(wide))
      return module;
    return load_beside_plugin(wide);
  } catch (...) {
    // The delay-load helper that runs this cannot take an exception.
    return nullptr;
  }
}
