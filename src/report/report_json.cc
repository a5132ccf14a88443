#include "report/report_json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/json_writer.h"
#include "report/report_fields.h"

// The writer walks the records as report_fields.h describes them; this file
// decides only how each form of value is written.

namespace quilmor {
namespace {

class FieldWriter {
 public:
  explicit FieldWriter(JsonWriter& w) : w_(w) {}

  template <class T>
  void field(std::string_view key, const T& value) {
    w_.key(key);
    scalar(value);
  }

  template <class R>
  void object(std::string_view key, const R& record) {
    w_.key(key);
    write_object(record);
  }

  template <class T>
  void list(std::string_view key, const std::vector<T>& items) {
    w_.key(key);
    w_.begin_array();
    for (const T& item : items) element(item);
    w_.end_array();
  }

  template <class R>
  void object_or_null(std::string_view key, const std::optional<R>& record) {
    w_.key(key);
    if (record) {
      write_object(*record);
    } else {
      w_.null();
    }
  }

  void always_null(std::string_view key) {
    w_.key(key);
    w_.null();
  }

  template <class R>
  void write_object(const R& record) {
    w_.begin_object();
    json_fields(record, *this);
    w_.end_object();
  }

 private:
  // Each scalar member type of the report has exactly one overload; the
  // deleted catch-all stops a changed member type from being converted
  // silently into another JSON type.
  template <class T>
  void scalar(const T&) = delete;
  void scalar(const std::string& value) { w_.string(value); }
  void scalar(std::uint64_t value) { w_.u64(value); }
  void scalar(std::uint32_t value) { w_.u64(value); }
  void scalar(std::int64_t value) { w_.i64(value); }
  void scalar(std::int32_t value) { w_.i64(value); }
  void scalar(float value) { w_.f32(value); }
  void scalar(bool value) { w_.boolean(value); }
  template <class T>
  void scalar(const std::optional<T>& value) {
    if (value) {
      scalar(*value);
    } else {
      w_.null();
    }
  }

  void element(const std::string& text) { w_.string(text); }
  template <class R>
  void element(const R& record) {
    write_object(record);
  }

  JsonWriter& w_;
};

std::string encode(const AuditReport& report, JsonLayout layout) {
  JsonWriter writer(layout);
  FieldWriter fields(writer);
  fields.write_object(report);
  return writer.take();
}

}  // namespace

std::string to_json_pretty(const AuditReport& report) {
  return encode(report, JsonLayout::kPretty);
}

std::string to_json_compact(const AuditReport& report) {
  return encode(report, JsonLayout::kCompact);
}

}  // namespace quilmor
