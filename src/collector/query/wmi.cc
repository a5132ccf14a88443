#include "collector/query/wmi.h"

#include <utility>

namespace quilmor {
namespace {

const WmiValue* find(const WmiRow& row, std::string_view name) {
  const auto it = row.find(name);
  return it == row.end() ? nullptr : &it->second;
}

}  // namespace

std::optional<WmiHandle> open_wmi_connection(Platform& platform,
                                             std::string_view wmi_namespace) {
  std::unique_ptr<WmiService> service = platform.wmi.connect(wmi_namespace);
  if (!service) return std::nullopt;
  return WmiHandle(std::move(service));
}

Result<std::vector<WmiRow>> wmi_query(WmiHandle& wmi, std::string_view wql) {
  auto raw_rows = wmi.service().exec_query(wql);
  if (!raw_rows) return raw_rows.error();
  std::vector<WmiRow> rows;
  rows.reserve(raw_rows->size());
  for (const RawRow& raw_row : *raw_rows) {
    WmiRow row;
    for (const RawProperty& property : raw_row) {
      auto value = convert_wmi_value(property.cim_type, property.value);
      if (!value) {
        return Error{value.error().kind,
                     property.name + ": " + value.error().message};
      }
      row.insert_or_assign(property.name, std::move(value).value());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::string> wmi_text(const WmiRow& row, std::string_view name) {
  const WmiValue* value = find(row, name);
  if (value == nullptr || value->kind != WmiValue::Kind::kText) {
    return std::nullopt;
  }
  return value->text;
}

std::optional<std::uint64_t> wmi_u64(const WmiRow& row, std::string_view name) {
  const WmiValue* value = find(row, name);
  if (value == nullptr || value->kind != WmiValue::Kind::kUnsigned) {
    return std::nullopt;
  }
  return value->unsigned_value;
}

std::optional<bool> wmi_bool(const WmiRow& row, std::string_view name) {
  const WmiValue* value = find(row, name);
  if (value == nullptr || value->kind != WmiValue::Kind::kBoolean) {
    return std::nullopt;
  }
  return value->boolean;
}

}  // namespace quilmor
