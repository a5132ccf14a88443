// Report values reshaped for the columns they are stored in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/audit_report.h"

namespace quilmor {

// The snapshot time: the first 19 characters of the RFC 3339 stamp with the
// "T" made a space ("2025-03-14T09:26:53.589+00:00" -> "2025-03-14 09:26:53").
std::string snapshot_time(std::string_view timestamp_utc);

// The first 10 characters (a year-month-day date), or absent when the text
// has fewer. Characters are UTF-8 code points: a cut inside one would leave
// a text the server refuses.
std::optional<std::string> date_prefix(std::string_view text);

// The first address of the first adapter; later adapters are not consulted.
std::optional<std::string> reporting_ip(
    const std::vector<NetworkAdapter>& network);

// Gigabytes of 2^30 bytes with exactly one decimal, nearest tenth, an exact
// half to the even digit ("15.0", "0.2" for a quarter gigabyte).
std::string gb_text(std::uint64_t bytes);
// Bytes in gigabytes, in 64-bit floating point.
double to_gb(std::uint64_t bytes);

}  // namespace quilmor
