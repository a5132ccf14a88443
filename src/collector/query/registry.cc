#include "collector/query/registry.h"

#include <limits>

namespace quilmor {
namespace {

// First buffer for value data and the name buffer for enumerations; nearly
// every value fits in one call.
constexpr std::size_t kFirstDataBuffer = 2048;
constexpr std::size_t kNameUnits = 2048;

// A value that keeps growing between the size answer and the next query is
// asked for again, but not forever.
constexpr int kMaxQueryAttempts = 8;

// The registry calls take buffer sizes as 32-bit numbers; a backend that
// asks for more is not answering sensibly and the value is treated as absent.
constexpr std::size_t kMaxDataBuffer =
    std::numeric_limits<std::uint32_t>::max();

// Stops an enumeration of a backend that never reports the end. Far above
// what any real key holds.
constexpr std::uint32_t kMaxEnumIndex = 1u << 20;

std::u16string units_of(const std::vector<std::uint8_t>& bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return units;
}

bool is_string_kind(std::uint32_t kind) {
  return kind == reg_type::kSz || kind == reg_type::kExpandSz ||
         kind == reg_type::kMultiSz;
}

// The text of a REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ value.
std::string decode_string_value(std::uint32_t kind,
                                const std::vector<std::uint8_t>& data) {
  std::u16string units = units_of(data);
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  if (kind == reg_type::kMultiSz) {
    for (char16_t& unit : units) {
      if (unit == u'\0') unit = u'\n';
    }
  }
  return utf16_to_utf8_lossy(units);
}

std::uint64_t little_endian(const std::vector<std::uint8_t>& data) {
  std::uint64_t number = 0;
  for (std::size_t i = data.size(); i > 0; --i) {
    number = (number << 8) | data[i - 1];
  }
  return number;
}

std::uint32_t big_endian32(const std::vector<std::uint8_t>& data) {
  std::uint32_t number = 0;
  for (std::uint8_t byte : data) number = (number << 8) | byte;
  return number;
}

// Next buffer size after a "more data" answer: what the registry asks for,
// or twice the last one when it asks for no more than it was given.
std::optional<std::size_t> next_buffer_size(std::size_t current,
                                            std::size_t required) {
  std::size_t next = required > current ? required : current * 2;
  if (next > kMaxDataBuffer) return std::nullopt;
  return next;
}

// Kind and data of one value, or absent on any error or an unknown kind.
std::optional<RegistryValue> query_raw(RegistryKey& key,
                                       std::string_view name) {
  std::size_t buffer = kFirstDataBuffer;
  for (int attempt = 0; attempt < kMaxQueryAttempts; ++attempt) {
    RegistryQueryResult r =
        key.registry().query_value(key.handle(), name, buffer);
    if (r.code == win_error::kSuccess) {
      if (r.type >= reg_type::kFirstUnknown) return std::nullopt;
      return RegistryValue{r.type, std::move(r.data)};
    }
    if (r.code != win_error::kMoreData) return std::nullopt;
    const auto next = next_buffer_size(buffer, r.required_size);
    if (!next) return std::nullopt;
    buffer = *next;
  }
  return std::nullopt;
}

const char* root_name(RegistryRoot root) {
  return root == RegistryRoot::kLocalMachine ? "HKEY_LOCAL_MACHINE"
                                             : "HKEY_CURRENT_USER";
}

}  // namespace

std::uint32_t registry_access_mask(RegistryView view) {
  switch (view) {
    case RegistryView::kView64:
      return kKeyRead | kKeyWow64_64;
    case RegistryView::kView32:
      return kKeyRead | kKeyWow64_32;
    case RegistryView::kNative:
      break;
  }
  return kKeyRead;
}

Result<RegistryKey> open_reg_key(Registry& registry, RegistryRoot root,
                                 std::string_view path, RegistryView view) {
  RegistryOpenResult r =
      registry.open_key(root, path, registry_access_mask(view));
  if (r.code == win_error::kSuccess && r.key) {
    return RegistryKey(registry, std::move(r.key));
  }
  const std::int32_t code =
      r.code == win_error::kSuccess ? win_error::kFileNotFound : r.code;
  ErrorKind kind = ErrorKind::kIo;
  if (code == win_error::kFileNotFound) kind = ErrorKind::kNotFound;
  if (code == win_error::kAccessDenied) kind = ErrorKind::kAccessDenied;
  std::string message = "cannot open registry key ";
  message += root_name(root);
  if (!path.empty()) {
    message += '\\';
    message += path;
  }
  message += " (error " + std::to_string(code) + ")";
  return Error{kind, std::move(message)};
}

std::optional<std::string> read_reg_string(RegistryKey& key,
                                           std::string_view name) {
  const auto value = query_raw(key, name);
  if (!value || !is_string_kind(value->kind)) return std::nullopt;
  return decode_string_value(value->kind, value->data);
}

std::optional<std::uint32_t> read_reg_dword(RegistryKey& key,
                                            std::string_view name) {
  const auto value = query_raw(key, name);
  if (!value || value->data.size() != 4) return std::nullopt;
  if (value->kind == reg_type::kDword) {
    return static_cast<std::uint32_t>(little_endian(value->data));
  }
  if (value->kind == reg_type::kDwordBigEndian)
    return big_endian32(value->data);
  return std::nullopt;
}

std::vector<std::string> enum_reg_subkey_names(RegistryKey& key) {
  std::vector<std::string> names;
  for (std::uint32_t index = 0; index < kMaxEnumIndex; ++index) {
    RegistryEnumKeyResult r =
        key.registry().enum_key(key.handle(), index, kNameUnits);
    if (r.code == win_error::kNoMoreItems) break;
    if (r.code != win_error::kSuccess) continue;
    if (auto name = utf16_to_utf8(r.name)) names.push_back(std::move(*name));
  }
  return names;
}

std::vector<std::pair<std::string, RegistryValue>> enum_reg_values(
    RegistryKey& key) {
  std::vector<std::pair<std::string, RegistryValue>> values;
  std::size_t buffer = kFirstDataBuffer;
  for (std::uint32_t index = 0; index < kMaxEnumIndex; ++index) {
    RegistryEnumValueResult r;
    for (int attempt = 0; attempt < kMaxQueryAttempts; ++attempt) {
      r = key.registry().enum_value(key.handle(), index, kNameUnits, buffer);
      if (r.code != win_error::kMoreData) break;
      // "More data" with a size that already fits means the name is the
      // part that does not fit; the name buffer is fixed, so the value is
      // skipped.
      if (r.required_size <= buffer || r.required_size > kMaxDataBuffer) break;
      buffer = r.required_size;
    }
    if (r.code == win_error::kNoMoreItems) break;
    if (r.code != win_error::kSuccess) continue;
    if (r.type >= reg_type::kFirstUnknown) continue;
    auto name = utf16_to_utf8(r.name);
    if (!name) continue;
    values.emplace_back(std::move(*name),
                        RegistryValue{r.type, std::move(r.data)});
  }
  return values;
}

Result<std::string> reg_value_to_text(const RegistryValue& value) {
  if (is_string_kind(value.kind)) {
    return decode_string_value(value.kind, value.data);
  }
  if (value.kind == reg_type::kDword || value.kind == reg_type::kQword) {
    const std::size_t width = value.kind == reg_type::kDword ? 4 : 8;
    if (value.data.size() != width) {
      return Error{ErrorKind::kInvalid,
                   "registry number of " + std::to_string(value.data.size()) +
                       " bytes, expected " + std::to_string(width)};
    }
    return std::to_string(little_endian(value.data));
  }
  std::string text = "[";
  for (std::size_t i = 0; i < value.data.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(value.data[i]);
  }
  text += ']';
  return text;
}

std::string decode_utf16le(const std::vector<std::uint8_t>& bytes) {
  return utf16_to_utf8_lossy(units_of(bytes));
}

}  // namespace quilmor
