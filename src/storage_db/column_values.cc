#include "storage_db/column_values.h"

#include <charconv>

namespace quilmor {
namespace {

// The first `count` code points, or absent when there are fewer.
std::optional<std::string_view> utf8_prefix(std::string_view text,
                                            std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Every byte that is not a continuation byte starts a code point.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  if (seen == count) return text;
  return std::nullopt;
}

}  // namespace

std::string snapshot_time(std::string_view timestamp_utc) {
  std::string text(utf8_prefix(timestamp_utc, 19).value_or(timestamp_utc));
  for (char& c : text) {
    if (c == 'T') c = ' ';
  }
  return text;
}

std::optional<std::string> date_prefix(std::string_view text) {
  const auto prefix = utf8_prefix(text, 10);
  if (!prefix) return std::nullopt;
  return std::string(*prefix);
}

std::optional<std::string> reporting_ip(
    const std::vector<NetworkAdapter>& network) {
  if (network.empty() || network.front().ip_addresses.empty()) {
    return std::nullopt;
  }
  return network.front().ip_addresses.front();
}

double to_gb(std::uint64_t bytes) {
  return static_cast<double>(bytes) / 1073741824.0;
}

std::string gb_text(std::uint64_t bytes) {
  // to_chars rounds the exact binary value correctly, ties to even, and
  // never uses the locale's decimal separator.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer,
                                    to_gb(bytes), std::chars_format::fixed, 1);
  return std::string(buffer, result.ptr);
}

}  // namespace quilmor
