/*
 * Parses the texts the users collector reads from WMI: a member name out of a group-user path, a
 * profile's last-use date measured against today, and the account names to leave out. Only
 * profile_last_use uses the private helpers, which check byte boundaries and read a signed year.
 */
#include "collector/users/user_rules.h"

#include "common/civil_time.h"
#include "common/decimal.h"
#include "common/text.h"

namespace quilmor {
namespace {

// A position at or past the end counts as a boundary; otherwise any byte that is not a 10xxxxxx
// continuation byte starts a character.
bool is_char_boundary(std::string_view text, std::size_t at) {
  return at >= text.size() ||
         (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// An optional sign, then digits only.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // A sign alone or a second sign gives none: "-+5" is refused here, although
  // parse_unsigned_decimal would accept the "+5" left after the first sign.
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  const auto magnitude = parse_unsigned_decimal(text, 9999);
  if (!magnitude) return std::nullopt;
  const auto value = static_cast<std::int64_t>(*magnitude);
  return negative ? -value : value;
}

}  // namespace

std::optional<std::string> admin_member_name(std::string_view part_component) {
  constexpr std::string_view kMarker = "Name=\"";
  const std::size_t marker = part_component.find(kMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  const std::string_view rest = part_component.substr(marker + kMarker.size());
  const std::size_t quote = rest.find('"');
  if (quote == std::string_view::npos) return std::nullopt;
  return to_lower(rest.substr(0, quote));
}

std::optional<LastUse> profile_last_use(std::string_view text,
                                        std::int64_t today) {
  if (text.size() < 14) return std::nullopt;
  // WMI writes ASCII digits; a text cut inside a character has no date.
  for (const std::size_t cut : {4u, 6u, 8u}) {
    if (!is_char_boundary(text, cut)) return std::nullopt;
  }
  // Each field falls back on its own: a year of "abcd" with "0311" after it gives 2020-03-11,
  // while a month "13" parses but then fails is_real_date.
  const std::int64_t year = parse_signed(text.substr(0, 4)).value_or(2020);
  const auto month = parse_unsigned_decimal(text.substr(4, 2), 99);
  const auto day = parse_unsigned_decimal(text.substr(6, 2), 99);
  const CivilDate date{year, static_cast<unsigned>(month.value_or(1)),
                       static_cast<unsigned>(day.value_or(1))};
  if (!is_real_date(date)) return std::nullopt;
  return LastUse{format_civil_date(date), today - days_from_civil(date)};
}

bool is_excluded_account(std::string_view name) {
  return name.starts_with("DefaultAccount") ||
         name.starts_with("WDAGUtilityAccount");
}

}  // namespace quilmor
