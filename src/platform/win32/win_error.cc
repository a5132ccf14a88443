/*
 * Turns Win32 codes, HRESULTs and NTSTATUS values into an Error with a kind and a message. Each
 * public function gets a kind through kind_of and the system text through system_message, then
 * adds the raw number in parentheses, or uses the number alone when the system has no text. An
 * NTSTATUS is first mapped to a Win32 code, which supplies both its text and, in most cases, its
 * kind.
 */
#include "platform/win32/win_error.h"

#include <cstdio>
#include <string>

#include "platform/win32/nt_api.h"
#include "platform/win32/wide.h"

namespace quilmor::win32 {
namespace {

// Any code not listed here, success and unknown values included, falls through to kIo.
ErrorKind kind_of(std::uint32_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_ENVVAR_NOT_FOUND:
    case ERROR_NOT_READY:
      return ErrorKind::kNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return ErrorKind::kAlreadyExists;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_WRITE_PROTECT:
      return ErrorKind::kAccessDenied;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
      return ErrorKind::kInvalid;
    default:
      return ErrorKind::kIo;
  }
}

// FormatMessageW's text without the line break it ends with; empty when
// the system has no message for the code.
std::string system_message(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  // A zero length means the system has no text for the code; the buffer FormatMessageW allocated
  // is freed with LocalFree whenever it was set.
  if (length != 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  // Trailing periods and spaces are trimmed too, so "Text.\r\n" becomes "Text" before a number is
  // appended.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' ||
                           text.back() == L' ' || text.back() == L'.')) {
    text.pop_back();
  }
  return from_wide_lossy(text);
}

std::string hex_code(std::uint32_t code) {
  char buffer[16];
  // Eight hex digits with leading zeros, so 0x1F prints as "0x0000001F"; those 10 characters and
  // the NUL fit the 16-byte buffer.
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(code));
  return buffer;
}

}  // namespace

Error error_from_win32(std::uint32_t code) {
  std::string message = system_message(code);
  const std::string number = "error " + std::to_string(code);
  // Code 5 with system text T gives "T (error 5)"; with no text, just "error 5".
  message = message.empty() ? number : message + " (" + number + ")";
  return Error{kind_of(code), std::move(message)};
}

// Must run right after the failing call, before anything else on this thread can reset the last
// error.
Error last_error() { return error_from_win32(GetLastError()); }

Error error_from_hresult(std::int32_t hresult) {
  const auto code = static_cast<std::uint32_t>(hresult);
  // Win32 errors wrapped as HRESULTs keep their kind.
  const bool wrapped_win32 = (code & 0xFFFF'0000u) == 0x8007'0000u;
  // On a match only the low 16 bits are classed, so 0x80070002 gets kind_of(2); any other HRESULT
  // is kIo, while its text is still looked up under the full value.
  const ErrorKind kind =
      wrapped_win32 ? kind_of(code & 0xFFFFu) : ErrorKind::kIo;
  std::string message = system_message(code);
  const std::string number = "HRESULT " + hex_code(code);
  message = message.empty() ? number : message + " (" + number + ")";
  return Error{kind, std::move(message)};
}

Error error_from_ntstatus(std::int32_t status) {
  const auto ntstatus = static_cast<NTSTATUS>(status);
  const std::uint32_t code = RtlNtStatusToDosError(ntstatus);
  // Text and, apart from these two statuses, the kind come from the mapped Win32 code; only the
  // number shown is the NTSTATUS itself.
  const bool wrong_kind =
      ntstatus == nt::kFileIsADirectory || ntstatus == nt::kNotADirectory;
  std::string message = system_message(code);
  const std::string number =
      "NTSTATUS " + hex_code(static_cast<std::uint32_t>(status));
  message = message.empty() ? number : message + " (" + number + ")";
  return Error{wrong_kind ? ErrorKind::kInvalid : kind_of(code),
               std::move(message)};
}

}  // namespace quilmor::win32
