// What the _win32.cc files of this layer share: the system's header with
// its macros tamed, and the conversions between the layer's UTF-8 host
// paths and the system's UTF-16 ones. Included by those files alone.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The system's names that are macros and clash with this layer's own.
#undef DeleteFile
#undef CreateFile
#undef GetEnvironmentVariable

#include <string>
#include <string_view>

#include "platform/error_numbers.h"
#include "platform/native_handle.h"

namespace drovane::platform {

// UTF-8 to UTF-16, with '/' turned into the system's '\'; a path past
// the classic length limit in its extended, absolute form (\\?\).
std::wstring WidePath(std::string_view utf8);
// UTF-16 to UTF-8.
std::string Utf8(std::wstring_view wide);

// A HANDLE kept as an integer (native_handle.h) is one again here.
inline HANDLE ToHandle(NativeHandle handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}
inline NativeHandle FromHandle(HANDLE handle) { return reinterpret_cast<NativeHandle>(handle); }

// Maps GetLastError after a failed call to its error number, as
// ErrorNumberFromErrno does for errno.
int ErrorNumberFromWin32(DWORD error, OpKind op, const char* path = nullptr);
// The same for the error of the call that just failed.
inline int LastError(OpKind op, const std::string& path) {
  return ErrorNumberFromWin32(::GetLastError(), op, path.c_str());
}

}  // namespace drovane::platform
