#pragma once
// IPolicyConfig: the system's audio policy object, which reads and sets an endpoint's shared-mode
// device format. The interface is not in the platform headers; the table below gives its class and
// interface ids and the slot order of the methods used (the unused slots keep their places).
#include <windows.h>
#include <mmreg.h>
#include <unknwn.h>

// {870AF99C-171D-4F9E-AF0D-E63DF40C2BC9}
inline constexpr CLSID CLSID_tarnel_PolicyConfig = {0x870AF99C, 0x171D, 0x4F9E, {0xAF, 0x0D, 0xE6, 0x3D, 0xF4, 0x0C, 0x2B, 0xC9}};
// {F8679F50-850A-41CF-9C72-430F290290C8}
inline constexpr IID IID_tarnel_IPolicyConfig = {0xF8679F50, 0x850A, 0x41CF, {0x9C, 0x72, 0x43, 0x0F, 0x29, 0x02, 0x90, 0xC8}};

struct IPolicyConfig : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE unused_slot_3(void*) = 0;
  // The endpoint's format; the caller frees it with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE GetDeviceFormat(PCWSTR endpoint_id, BOOL use_default, WAVEFORMATEX** format) = 0;
  virtual HRESULT STDMETHODCALLTYPE unused_slot_5(PCWSTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDeviceFormat(PCWSTR endpoint_id, WAVEFORMATEX* endpoint_format,
                                                    WAVEFORMATEX* mix_format) = 0;
};
