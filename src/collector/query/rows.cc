#include "collector/query/rows.h"

#include "common/decimal.h"
#include "common/text.h"

namespace quilmor {
namespace {

bool is_character_boundary(std::string_view text, std::size_t pos) {
  return pos >= text.size() ||
         (static_cast<unsigned char>(text[pos]) & 0xC0u) != 0x80u;
}

}  // namespace

std::optional<WmiRow> first_row(WmiHandle& wmi, std::string_view wql) {
  auto rows = wmi_query(wmi, wql);
  if (!rows || rows->empty()) return std::nullopt;
  return std::move(rows.value().front());
}

std::optional<std::string> trimmed_text(const WmiRow& row,
                                        std::string_view name) {
  const auto text = wmi_text(row, name);
  if (!text) return std::nullopt;
  return std::string(trim(*text));
}

std::string text_or(const WmiRow& row, std::string_view name,
                    std::string_view fallback) {
  return trimmed_text(row, name).value_or(std::string(fallback));
}

std::optional<std::uint64_t> u64_from_number_or_text(const WmiRow& row,
                                                     std::string_view name) {
  if (const auto number = wmi_u64(row, name)) return number;
  if (const auto text = wmi_text(row, name)) {
    return parse_unsigned_decimal(*text, UINT64_MAX);
  }
  return std::nullopt;
}

std::vector<std::string> text_list(const WmiRow& row, std::string_view name) {
  std::vector<std::string> texts;
  const auto found = row.find(name);
  if (found == row.end()) return texts;
  const WmiValue& value = found->second;
  if (value.kind == WmiValue::Kind::kText) {
    texts.push_back(value.text);
  } else if (value.kind == WmiValue::Kind::kList) {
    for (const WmiValue& element : value.list) {
      if (element.kind == WmiValue::Kind::kText) texts.push_back(element.text);
    }
  }
  return texts;
}

std::string cim_date_to_ymd(std::string_view text) {
  if (text.size() < 8) return std::string(text);
  for (const std::size_t cut : {4u, 6u, 8u}) {
    if (!is_character_boundary(text, cut)) return std::string(text);
  }
  std::string date;
  date.reserve(10);
  date.append(text.substr(0, 4)).append("-");
  date.append(text.substr(4, 2)).append("-");
  date.append(text.substr(6, 2));
  return date;
}

}  // namespace quilmor
