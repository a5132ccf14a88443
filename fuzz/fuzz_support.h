// What the fuzz targets share. A property that fails aborts with a message,
// so libFuzzer keeps the input as a crash and prints the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quilmor::fuzz {

[[noreturn]] void fail(std::string_view what);

// The message is built only when the property fails.
#define FUZZ_REQUIRE(condition, message)              \
  do {                                                \
    if (!(condition)) ::quilmor::fuzz::fail(message); \
  } while (false)

// True when `message` starts with "<label>: line N: " for some N >= 1.
bool names_a_line(std::string_view message, std::string_view label);

// A folder of this process below the temporary folder, made on first use and
// removed at exit.
const std::string& scratch_folder();

// Replaces the file's content (creating its folders).
void write_file(const std::string& path, std::string_view bytes);

// The seconds since 1970-01-01T00:00:00Z of a UTC date and time, by the C
// library (timegm), independent of the agent's calendar code. Absent when the
// date or time does not exist: timegm carries a field out of its range into
// the next one, so such a time does not come back from gmtime_r as it went in.
std::optional<std::int64_t> utc_instant(std::int64_t year, int month, int day,
                                        int hour = 0, int minute = 0,
                                        int second = 0);

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace quilmor::fuzz
