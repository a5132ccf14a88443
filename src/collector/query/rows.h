// Row helpers the collectors share: the first row of a query and the value
// forms WMI delivers for the same property on different machines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collector/query/wmi.h"

namespace quilmor {

// The first row of a single-instance class, or absent when the query fails
// or finds nothing (the two are alike for every caller).
std::optional<WmiRow> first_row(WmiHandle& wmi, std::string_view wql);

// The property trimmed of white space when it is a text; absent otherwise.
std::optional<std::string> trimmed_text(const WmiRow& row,
                                        std::string_view name);

// The property trimmed when it is a text, `fallback` otherwise.
std::string text_or(const WmiRow& row, std::string_view name,
                    std::string_view fallback);

// An unsigned number, or a text in the unsigned decimal form (optional "+",
// digits only) that fits 64 bits; absent otherwise.
std::optional<std::uint64_t> u64_from_number_or_text(const WmiRow& row,
                                                     std::string_view name);

// The text elements of a list in order (other kinds skipped, texts kept as
// they are), a single text as a list of one, and an empty list otherwise.
std::vector<std::string> text_list(const WmiRow& row, std::string_view name);

// A CIM date-time ("20230515000000.000000+000") as "2023-05-15": bytes 1-4,
// 5-6 and 7-8 joined by hyphens, the rest dropped, nothing validated. A text
// shorter than 8 bytes, or whose cut points fall inside a character, is
// returned unchanged.
std::string cim_date_to_ymd(std::string_view text);

}  // namespace quilmor
