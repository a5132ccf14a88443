#include "report/report_reader.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/decimal.h"
#include "common/text.h"
#include "report/json_reader.h"
#include "report/report_fields.h"
#include "report/report_json.h"

// The reader walks the records as report_fields.h describes them; the
// final re-encoding check, not the walk, decides whether the document was
// read exactly.

namespace quilmor {
namespace {

// The members of one object. A member that is missing or of another type
// marks the whole read as failed; reading goes on so the code stays flat.
class FieldReader {
 public:
  FieldReader(const JsonValue& object, bool& ok) : object_(object), ok_(ok) {}

  template <class T>
  void field(std::string_view key, T& out) {
    read(find(key), out);
  }

  template <class R>
  void object(std::string_view key, R& out) {
    read_object(find(key), out);
  }

  template <class T>
  void list(std::string_view key, std::vector<T>& out) {
    const JsonValue* v = find(key);
    if (!v || v->kind != JsonValue::Kind::kArray) return fail();
    out.clear();
    for (const JsonValue& item : v->items) element(item, out.emplace_back());
  }

  template <class R>
  void object_or_null(std::string_view key, std::optional<R>& out) {
    const JsonValue* v = find(key);
    if (v && v->kind == JsonValue::Kind::kNull) return out.reset();
    out.emplace();
    read_object(v, *out);
  }

  void always_null(std::string_view key) {
    const JsonValue* v = find(key);
    if (!v || v->kind != JsonValue::Kind::kNull) fail();
  }

 private:
  template <class R>
  void read_object(const JsonValue* v, R& out) {
    if (!v || v->kind != JsonValue::Kind::kObject) return fail();
    FieldReader inner(*v, ok_);
    json_fields(out, inner);
  }

  const JsonValue* find(std::string_view key) const {
    return object_.member(key);
  }
  void fail() { ok_ = false; }

  // One overload per scalar member type, as in the writer; `v` is null when
  // the key is missing.
  template <class T>
  void read(const JsonValue*, T&) = delete;
  void read(const JsonValue* v, std::string& out) {
    if (v && v->kind == JsonValue::Kind::kString) {
      out = v->text;
    } else {
      fail();
    }
  }
  void read(const JsonValue* v, bool& out) {
    if (v && v->kind == JsonValue::Kind::kBool) {
      out = v->boolean;
    } else {
      fail();
    }
  }
  void read(const JsonValue* v, float& out) {
    if (v && v->kind == JsonValue::Kind::kNull) {
      // The writer's form of a value that was not finite.
      out = std::numeric_limits<float>::quiet_NaN();
      return;
    }
    if (!v || v->kind != JsonValue::Kind::kNumber) return fail();
    const char* first = v->text.data();
    const char* last = first + v->text.size();
    const auto [end, ec] = std::from_chars(first, last, out);
    if (ec != std::errc() || end != last) fail();
  }
  template <class T>
  requires(std::is_integral_v<T> &&
           !std::is_same_v<T, bool>) void read(const JsonValue* v, T& out) {
    if (!v || v->kind != JsonValue::Kind::kNumber) return fail();
    if (const auto n = integer<T>(v->text)) {
      out = *n;
    } else {
      fail();
    }
  }
  template <class T>
  void read(const JsonValue* v, std::optional<T>& out) {
    if (v && v->kind == JsonValue::Kind::kNull) return out.reset();
    out.emplace();
    read(v, *out);
  }

  void element(const JsonValue& item, std::string& out) { read(&item, out); }
  template <class R>
  void element(const JsonValue& item, R& out) {
    read_object(&item, out);
  }

  template <class T>
  static std::optional<T> integer(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative) {
      if (!std::is_signed_v<T>) return std::nullopt;
      text.remove_prefix(1);
    }
    // A leading "+" is no JSON; the decimal parser would accept it.
    if (text.starts_with('+')) return std::nullopt;
    using U = std::make_unsigned_t<T>;
    const std::uint64_t max =
        negative ? static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1
                 : static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    const auto magnitude = parse_unsigned_decimal(text, max);
    if (!magnitude) return std::nullopt;
    if (!negative) return static_cast<T>(*magnitude);
    return static_cast<T>(static_cast<U>(0) - static_cast<U>(*magnitude));
  }

  const JsonValue& object_;
  bool& ok_;
};

}  // namespace

Result<AuditReport> report_from_json(std::string_view text) {
  auto document = parse_json(text);
  if (!document) return document.error();
  const Error not_a_report{ErrorKind::kInvalid,
                           "el documento no es un informe de auditoría"};
  // The reader takes string bytes as they are and the writer copies them
  // back unchanged, so the re-encoding check below cannot catch a damaged
  // byte inside a text; JSON is UTF-8, and anything else is no report.
  if (!is_valid_utf8(text)) return not_a_report;
  if (document->kind != JsonValue::Kind::kObject) return not_a_report;
  bool ok = true;
  AuditReport report;
  FieldReader fields(*document, ok);
  json_fields(report, fields);
  // Exactly the stored document, or nothing: a report that would be stored
  // with any value changed (an unknown key, a number out of range, a
  // rounded float) is refused rather than stored differently.
  if (!ok || to_json_compact(report) != strip_json_space(text)) {
    return not_a_report;
  }
  return report;
}

}  // namespace quilmor
