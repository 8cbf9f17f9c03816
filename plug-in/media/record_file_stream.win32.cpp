/*
 * Creates a recording as a new file through the Win32 API and writes to it until the object goes.
 * `create` hands the open handle to the object as an `intptr_t`; the destructor closes it.
 * `setPosition` and `write` move `m_position` along with the system's file pointer, and on failure
 * leave the reason in `m_error`.
 */
#include "plug-in/media/record_file_stream.h"

#include <windows.h>

#include <algorithm>
#include <iterator>

namespace {
juce::String last_error_text() {
  const DWORD code = ::GetLastError();
  wchar_t text[256] = {};
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                   static_cast<DWORD>(std::size(text)), nullptr);
  // A code without a system text is still reported by its number; the 64-bit cast keeps a large
  // DWORD positive.
  return n > 0 ? juce::String(text).trim() : "error " + juce::String(static_cast<juce::int64>(code));
}

HANDLE handle_of(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

bool record_name_taken(juce::File const& file) {
  // The attributes of a link are its own: a dangling one is found as well. A name that cannot be
  // looked at is left to the creation, which fails with the reason.
  return ::GetFileAttributesW(file.getFullPathName().toWideCharPointer()) != INVALID_FILE_ATTRIBUTES;
}

std::unique_ptr<record_file_stream_t> record_file_stream_t::create(juce::File const& file, bool& taken,
                                                                   juce::String& error) {
  taken = false;
  // CREATE_NEW fails for any existing name; a reparse point (a link) is never followed.
  HANDLE h = ::CreateFileW(file.getFullPathName().toWideCharPointer(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    // Only a name collision sets `taken`, which sends `record_take_open` on to another name; any
    // other failure ends its attempts.
    taken = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
    error = last_error_text();
    return nullptr;
  }
  return std::unique_ptr<record_file_stream_t>(new record_file_stream_t(reinterpret_cast<intptr_t>(h)));
}

record_file_stream_t::~record_file_stream_t() { ::CloseHandle(handle_of(m_handle)); }

bool record_file_stream_t::setPosition(juce::int64 position) {
  LARGE_INTEGER to;
  to.QuadPart = position;
  if (!::SetFilePointerEx(handle_of(m_handle), to, nullptr, FILE_BEGIN)) {
    m_error = last_error_text();
    return false;
  }
  m_position = position;
  return true;
}

bool record_file_stream_t::write(void const* data, size_t bytes) {
  auto const* p = static_cast<char const*>(data);
  while (bytes > 0) {
    // WriteFile counts in 32 bits, so a larger buffer goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes calls of 1, 1 and 0.5 GiB when each is written whole.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle_of(m_handle), p, chunk, &written, nullptr)) {
      m_error = last_error_text();
      return false;
    }
    // A successful call that wrote nothing would leave `bytes` unchanged and the loop without an
    // end.
    if (written == 0) {
      m_error = "the disk took nothing";
      return false;
    }
    p += written;
    bytes -= written;
    // Counted per piece, so that after a later piece fails the position still includes what was
    // written before it.
    m_position += written;
  }
  return true;
}
