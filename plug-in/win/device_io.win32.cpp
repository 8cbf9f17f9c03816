/*
 * Locates a driver's device interface through SetupDi and sends control requests to it over one
 * file handle. The handle is set by open, used by ioctl and closed by the destructor, so open must
 * have succeeded before the first request.
 */
#include "plug-in/win/device_io.win32.h"

#include <windows.h>
#include <setupapi.h>

#include <string>
#include <vector>

namespace {

class device_io_t final : public device_io_it {
 public:
  ~device_io_t() override {
    // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null, so this one test covers
    // both a failed open and none at all.
    if (m_device != INVALID_HANDLE_VALUE) ::CloseHandle(m_device);
  }

  bool open(const GUID& interface_class) override {
    const std::wstring path = first_interface_path(interface_class);
    if (path.empty()) return false;
    m_device = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return m_device != INVALID_HANDLE_VALUE;
  }

  bool ioctl(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size) override {
    DWORD returned = 0;
    // Without an OVERLAPPED the system requires a place for the byte count, so one is passed
    // although the count is dropped.
    return ::DeviceIoControl(m_device, code, const_cast<void*>(in), in_size, out, out_size, &returned, nullptr) != 0;
  }

 private:
  // The device path of the class's first present interface; empty when there is none. The list is
  // destroyed on every path.
  static std::wstring first_interface_path(const GUID& interface_class) {
    HDEVINFO list = ::SetupDiGetClassDevsW(&interface_class, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE) return {};
    std::wstring path;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    if (::SetupDiEnumDeviceInterfaces(list, nullptr, &interface_class, 0, &data)) {
      DWORD size = 0;
      ::SetupDiGetDeviceInterfaceDetailW(list, &data, nullptr, 0, &size, nullptr);
      // The sizing call above fails by design and only fills in size, in bytes; if it could not,
      // size is still 0 and is rejected here.
      if (size >= sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
        // DWORD elements keep the detail record aligned.
        std::vector<DWORD> storage((size + sizeof(DWORD) - 1) / sizeof(DWORD));
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        // The fixed structure's size, not the buffer's: SetupDi rejects any other value.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (::SetupDiGetDeviceInterfaceDetailW(list, &data, detail, size, nullptr, nullptr)) path = detail->DevicePath;
      }
    }
    ::SetupDiDestroyDeviceInfoList(list);
    return path;
  }

  HANDLE m_device = INVALID_HANDLE_VALUE;
};

}  // namespace

std::unique_ptr<device_io_it> device_io_create() { return std::make_unique<device_io_t>(); }
