/*
 * Writes one event to the Application log: the source is registered and deregistered on each call,
 * EventType picks the log's type (information by default), and the UTF-8 text goes in as the only
 * UTF-16 string.
 */
#include "platform/win32/win_event_log.h"

#include <string>

#include "platform/win32/wide.h"
#include "platform/win32/windows_api.h"

namespace quilmor::win32 {

bool report_event(EventType type, std::uint32_t id, std::string_view text) {
  HANDLE source = RegisterEventSourceW(nullptr, kEventSource);
  if (source == nullptr) return false;
  WORD kind = EVENTLOG_INFORMATION_TYPE;
  if (type == EventType::kWarning) kind = EVENTLOG_WARNING_TYPE;
  if (type == EventType::kError) kind = EVENTLOG_ERROR_TYPE;
  const std::wstring wide = to_wide(text);
  LPCWSTR strings[] = {wide.c_str()};
  const BOOL written =
      ReportEventW(source, kind, 0, id, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
  return written != FALSE;
}

}  // namespace quilmor::win32
