#include "collector/security/bitlocker_protectors.h"

#include <cstddef>

#include "common/text.h"

namespace quilmor {
namespace {

constexpr std::size_t kPasswordGroups = 8;
constexpr std::size_t kGroupDigits = 6;
constexpr std::size_t kPasswordLength =
    kPasswordGroups * kGroupDigits + kPasswordGroups - 1;
// More than this many characters between "{" and "}" is a GUID, not a
// short brace pair such as "{0}".
constexpr std::size_t kMinIdentifierSpan = 30;

// Code points in text[from, to): UTF-8 lead bytes, so that an accented
// letter counts once.
std::size_t characters_between(std::string_view text, std::size_t from,
                               std::size_t to) {
  std::size_t count = 0;
  for (std::size_t i = from; i < to; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0u) != 0x80u) ++count;
  }
  return count;
}

std::optional<std::string> identifier_in(std::string_view line) {
  const std::size_t open = line.find('{');
  const std::size_t close = line.find('}');
  if (open == std::string_view::npos || close == std::string_view::npos ||
      close < open) {
    return std::nullopt;
  }
  if (characters_between(line, open, close) <= kMinIdentifierSpan) {
    return std::nullopt;
  }
  return std::string(line.substr(open, close - open + 1));
}

// The identifier is printed on the console and stored in the clear, the
// password only sealed: an identifier that spells the password (spaces
// aside) is not kept, so odd tool output cannot carry the secret into it.
void drop_identifier_holding_key(ProtectorCapture& capture) {
  if (!capture.key.empty() &&
      contains(without_spaces(capture.id), capture.key)) {
    capture.id.clear();
  }
}

}  // namespace

bool is_numerical_password(std::string_view text) {
  if (text.size() != kPasswordLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool separator = (i + 1) % (kGroupDigits + 1) == 0;
    if (separator ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) {
      return false;
    }
  }
  return true;
}

std::string without_spaces(std::string_view text) {
  return replace_all(text, " ", "");
}

ProtectorCapture parse_protector_listing(std::string_view output) {
  ProtectorCapture capture;
  bool seen_identifier = false;
  for (const std::string& raw : lines(output)) {
    const std::string_view line = trim(raw);
    if (auto id = identifier_in(line)) {
      capture.id = std::move(*id);
      seen_identifier = true;
    }
    std::string candidate = without_spaces(line);
    if (!is_numerical_password(candidate)) continue;
    capture.key = std::move(candidate);
    if (seen_identifier) break;
  }
  drop_identifier_holding_key(capture);
  return capture;
}

std::optional<ProtectorCapture> parse_powershell_key_line(
    std::string_view output) {
  const auto parts = split_at_first(trim(output), '|');
  if (!parts) return std::nullopt;
  std::string key = without_spaces(trim(parts->second));
  if (!is_numerical_password(key)) return std::nullopt;
  ProtectorCapture capture{std::string(trim(parts->first)), std::move(key)};
  drop_identifier_holding_key(capture);
  return capture;
}

}  // namespace quilmor
