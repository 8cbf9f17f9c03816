// The device manager of the ASIO layer: the registry's list of drivers under
// HKLM\software\asio, one context per class id, device ids that outlive a driver's absence, the
// default devices. [main thread] unless a line says otherwise.
#include <objbase.h>

#include <algorithm>

#include "feeder/asio/ad_cx.win32.h"
#include "feeder/asio/device_lock.h"
#include "shared/wide_to_ascii.win32.h"

namespace {

// Keeps the device list in step with the registry and hands out devices from it. Enumeration drops
// contexts whose class id has gone, adds contexts for new ones and leaves the rest untouched, so
// pointers held by callers stay current across calls. Ids sit in tables that enumeration does not
// shrink. The list, the ids and the host hooks each have their own lock, and what is needed for
// slow or outside calls is copied under it first.
bool clsid_empty(const CLSID& c) {
  static const CLSID zero{};
  return std::memcmp(&c, &zero, sizeof c) == 0;
}

std::string utf8_of(const wchar_t* text, int units) {
  if (units <= 0) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, units, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::string clsid_text(const CLSID& clsid) {
  wchar_t text[40];
  if (::StringFromGUID2(clsid, text, 40) <= 0) return {};
  return wide_to_ascii(text);
}

driver_entry_t read_driver_entry(HKEY parent, const wchar_t* key_name) {
  driver_entry_t entry;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(parent, key_name, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  alignas(wchar_t) BYTE buffer[512];
  DWORD size = 510;  // room for a terminator after whatever the value holds
  if (::RegQueryValueExW(key, L"clsid", nullptr, nullptr, buffer, &size) != ERROR_SUCCESS || size == 0) {
    ::RegCloseKey(key);
    return {};
  }
  auto* text = reinterpret_cast<wchar_t*>(buffer);
  // A registry string may lack its terminator, so one is written after the returned length. At the
  // limit of 510 bytes it lands at index 255, the last element.
  text[std::min<DWORD>(size, 510) / sizeof(wchar_t)] = L'\0';
  if (::CLSIDFromString(text, &entry.clsid) != NOERROR) {
    ::RegCloseKey(key);
    return {};
  }
  size = 512;
  if (::RegQueryValueExW(key, L"description", nullptr, nullptr, buffer, &size) == ERROR_SUCCESS && size > 0) {
    // The value may fill the buffer without a terminator: only the returned length is read.
    int units = static_cast<int>(std::min<DWORD>(size, 512) / sizeof(wchar_t));
    if (units > 0 && text[units - 1] == L'\0') --units;
    entry.name = utf8_of(text, units);
  }
  // A description that is missing, empty or too long for the buffer leaves the name empty, and the
  // key's own name stands in.
  if (entry.name.empty()) entry.name = utf8_of(key_name, static_cast<int>(wcslen(key_name)));
  ::RegCloseKey(key);
  return entry;
}

std::map<CLSID, driver_entry_t, clsid_less_t> enum_asio_drivers() {
  std::map<CLSID, driver_entry_t, clsid_less_t> out;
  HKEY key = nullptr;
  if (::RegOpenKeyW(HKEY_LOCAL_MACHINE, L"software\\asio", &key) != ERROR_SUCCESS) return out;
  wchar_t name[256];
  for (DWORD index = 0; ::RegEnumKeyW(key, index, name, 256) == ERROR_SUCCESS; ++index) {
    driver_entry_t entry = read_driver_entry(key, name);
    // A key that could not be read comes back as an empty entry and is skipped by its zero class
    // id.
    if (clsid_empty(entry.clsid)) continue;
    out.emplace(entry.clsid, std::move(entry));  // of two keys with one class id the first wins
  }
  ::RegCloseKey(key);
  return out;
}

void update_device_list(const std::shared_ptr<adm_cx_t>& adm) {
  auto found = enum_asio_drivers();
  std::vector<std::shared_ptr<ad_cx_t>> dropped;
  {
    std::unique_lock lock(adm->devices_lock);
    for (auto it = adm->devices.begin(); it != adm->devices.end();) {
      // erase returns 1 for a driver that is still registered and also takes it out of found, so
      // what remains there after the loop is exactly the new drivers.
      if (found.erase(it->first)) {
        ++it;
        continue;
      }
      if (adm->default_input.lock() == it->second) adm->default_input.reset();
      if (adm->default_output.lock() == it->second) adm->default_output.reset();
      dropped.push_back(std::move(it->second));
      it = adm->devices.erase(it);
    }
  }
  // The list's references are released outside devices_lock, so tearing down a context does not
  // hold up readers of the list.
  dropped.clear();
  std::vector<std::shared_ptr<ad_cx_t>> added;
  for (auto& [clsid, entry] : found) {
    auto ad = std::make_shared<ad_cx_t>();
    ad->clsid = clsid;
    ad->name = entry.name;
    ad->adm = adm;
    added.push_back(std::move(ad));
  }
  std::unique_lock lock(adm->devices_lock);
  for (auto& ad : added) adm->devices.emplace(ad->clsid, ad);
}

uint32_t adm_dev_id_of(adm_cx_t& adm, const CLSID& clsid) {
  {
    std::shared_lock lock(adm.dev_ids_lock);
    if (auto it = adm.dev_ids.find(clsid); it != adm.dev_ids.end()) return it->second;
  }
  std::unique_lock lock(adm.dev_ids_lock);
  // Another thread may have added the id between the two locks. Without this second lookup one
  // class id could use up two ids.
  if (auto it = adm.dev_ids.find(clsid); it != adm.dev_ids.end()) return it->second;
  const uint32_t id = adm.next_dev_id++;
  adm.dev_ids.emplace(clsid, id);
  adm.dev_clsids.emplace(id, clsid);
  return id;
}

adm_cx_t::adm_cx_t() {
  const HRESULT hr = ::CoInitialize(nullptr);
  // S_OK and S_FALSE both count as success and both must be balanced by CoUninitialize. A thread
  // already in another apartment mode gives a negative code and must not be balanced.
  com_initialized = hr >= 0;
  main_thread = ::GetCurrentThreadId();
}

adm_cx_t::~adm_cx_t() {
  // Devices go first because they can hold driver COM objects, which must be released before COM
  // is closed on this thread.
  devices.clear();
  dev_ids.clear();
  dev_clsids.clear();
  default_input.reset();
  default_output.reset();
  if (com_initialized) ::CoUninitialize();
}

std::shared_ptr<adm_cx_t> adm_create() {
  static std::shared_ptr<adm_cx_t> adm = std::make_shared<adm_cx_t>();
  return adm;
}

void adm_subscribe(const std::shared_ptr<adm_cx_t>& adm, audio_device_change_it* subscriber) {
  if (adm && subscriber) adm->subscribers.subscribe(subscriber);
}

void adm_unsubscribe(const std::shared_ptr<adm_cx_t>& adm, audio_device_change_it* subscriber) {
  if (adm && subscriber) adm->subscribers.unsubscribe(subscriber);
}

std::vector<std::shared_ptr<ad_cx_t>> adm_enum(const std::shared_ptr<adm_cx_t>& adm, bool) {
  if (!adm) return {};
  update_device_list(adm);
  std::vector<std::shared_ptr<ad_cx_t>> out;
  {
    std::shared_lock lock(adm->devices_lock);
    for (auto& [clsid, ad] : adm->devices) out.push_back(ad);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    // Names compare as unsigned bytes, so a UTF-8 name that starts with 0xC3 sorts after one that
    // starts with z (0x7A); signed char would put it first. Equal names keep class id order.
    return std::lexicographical_compare(a->name.begin(), a->name.end(), b->name.begin(), b->name.end(),
                                        [](char x, char y) { return uint8_t(x) < uint8_t(y); });
  });
  return out;
}

// The choice sticks while that device stays listed, even if a new driver sorts earlier. With no
// devices the result is null and the next call enumerates again.
std::shared_ptr<ad_cx_t> adm_default_device(const std::shared_ptr<adm_cx_t>& adm, bool input) {
  if (!adm) return {};
  {
    std::shared_lock lock(adm->devices_lock);
    if (auto live = (input ? adm->default_input : adm->default_output).lock()) return live;
  }
  auto list = adm_enum(adm, input);
  std::shared_ptr<ad_cx_t> result = list.empty() ? nullptr : list.front();
  std::unique_lock lock(adm->devices_lock);
  (input ? adm->default_input : adm->default_output) = result;
  return result;
}

// Does not enumerate. An id stays known after its driver has gone, and the second lookup then
// gives null.
std::shared_ptr<ad_cx_t> adm_find_device(const std::shared_ptr<adm_cx_t>& adm, uint32_t dev_id) {
  if (!adm) return {};
  CLSID clsid{};
  {
    std::shared_lock lock(adm->dev_ids_lock);
    auto it = adm->dev_clsids.find(dev_id);
    if (it == adm->dev_clsids.end()) return {};
    clsid = it->second;
  }
  std::shared_lock lock(adm->devices_lock);
  auto it = adm->devices.find(clsid);
  return it == adm->devices.end() ? nullptr : it->second;
}

uint32_t ad_dev_id(const std::shared_ptr<ad_cx_t>& ad) {
  if (!ad) return 0;
  auto adm = ad->adm.lock();
  return adm ? adm_dev_id_of(*adm, ad->clsid) : 0;
}

std::shared_ptr<adm_cx_t> ad_manager(const std::shared_ptr<ad_cx_t>& ad) { return ad ? ad->adm.lock() : nullptr; }

std::string ad_instance_uid(const std::shared_ptr<ad_cx_t>& ad) { return ad ? clsid_text(ad->clsid) : std::string(); }

void adm_set_host(const std::shared_ptr<adm_cx_t>& adm, adm_host_t host) {
  if (!adm) return;
  std::lock_guard lock(adm->host_mutex);
  adm->host = std::move(host);
}

void adm_post(const std::shared_ptr<adm_cx_t>& adm, std::function<void()> task) {
  std::function<void(std::function<void()>)> post;
  {
    std::lock_guard lock(adm->host_mutex);
    // The hook is copied and used outside host_mutex. Without a hook the task runs on the calling
    // thread, and a task such as request_resync takes that mutex itself.
    post = adm->host.post;
  }
  if (post)
    post(std::move(task));
  else
    task();
}

void adm_shutdown(const std::shared_ptr<adm_cx_t>& adm) {
  if (!adm) return;
  std::vector<std::shared_ptr<ad_cx_t>> all;
  {
    std::shared_lock lock(adm->devices_lock);
    for (auto& [clsid, ad] : adm->devices) all.push_back(ad);
  }
  for (auto& ad : all) {
    device_writer_t writer(ad->device_lock, ad->gate_mutex, ad->reconfig_pending);
    // ad_stop_int leaves the callback list alone, so it is emptied here; otherwise a later
    // ad_start with the same callback would be refused.
    ad->callbacks.clear();
    ad_stop_int(ad);
  }
}
