// INTERIM, to be deleted when the plug-in's own delay-load hook and product library loader land:
// loads the delayed libsoxr.dll from the product's folder under Program Files, else from the
// plug-in's own folder, so that the first libsoxr call of a host process finds it.

#include <windows.h>

#include <delayimp.h>
#include <shlobj.h>

#include <string>

namespace {

HMODULE load_from(const std::wstring& folder, const wchar_t* name) {
  return LoadLibraryExW((folder + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

HMODULE load_soxr() {
  wchar_t program_files[MAX_PATH] = {};
  if (SHGetSpecialFolderPathW(nullptr, program_files, CSIDL_PROGRAM_FILES, FALSE)) {
    if (HMODULE m = load_from(std::wstring(program_files) + L"\\Veltrona\\Tarnel\\", L"libsoxr.dll")) return m;
  }
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&load_soxr), &self))
    return nullptr;
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(self, path.data(), DWORD(path.size()));
    if (n == 0) return nullptr;
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos) return nullptr;
  return load_from(path.substr(0, slash + 1), L"libsoxr.dll");
}

FARPROC WINAPI hook(unsigned notification, PDelayLoadInfo info) {
  if (notification != dliNotePreLoadLibrary || info == nullptr || info->szDll == nullptr) return nullptr;
  if (lstrcmpiA(info->szDll, "libsoxr.dll") != 0) return nullptr;
  return reinterpret_cast<FARPROC>(load_soxr());
}

}  // namespace

extern "C" {
PfnDliHook __pfnDliNotifyHook2 = hook;
}
