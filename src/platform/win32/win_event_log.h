// The agent's events in the Windows Application log: one per run, under
// the source the package registers
// (HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Quilmor agent,
// whose EventMessageFile is the exe: its message table, src/quilmor-events.mc,
// shows each event's one string as it is).
#pragma once

#include <cstdint>
#include <string_view>

namespace quilmor::win32 {

inline constexpr const wchar_t* kEventSource = L"Quilmor agent";

enum class EventType { kInformation, kWarning, kError };

// Writes one event with `text` (UTF-8) as its only string. Returns whether
// the log took it; a refusal costs nothing else.
bool report_event(EventType type, std::uint32_t id, std::string_view text);

}  // namespace quilmor::win32
