// The backend's one translator from native failures to Error: the kind the
// callers branch on and the system's own message text.
#pragma once

#include <cstdint>

#include "platform/result.h"

namespace quilmor::win32 {

// A Win32 error code (GetLastError, LSTATUS).
Error error_from_win32(std::uint32_t code);
// The calling thread's GetLastError.
Error last_error();
// A COM HRESULT (WMI answers with these).
Error error_from_hresult(std::int32_t hresult);
// An NTSTATUS of the native calls: the kind of the Win32 code it stands
// for, except that "is a folder" and "is not a folder" are kInvalid (the
// wrong kind of entry, not a refused access).
Error error_from_ntstatus(std::int32_t status);

}  // namespace quilmor::win32
