// The JSON writer: any valid UTF-8 key and string, written compact, parses
// back equal with a strict parser; format_f32 reads back as the same float
// through strtof for every finite bit pattern.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/text.h"
#include "fuzz_support.h"
#include "report/json_writer.h"

using namespace quilmor;

namespace {

void check_f32(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  const std::string text = format_f32(value);
  if (!std::isfinite(value)) {
    FUZZ_REQUIRE(text == "null", "a non-finite float written as " + text);
    return;
  }
  char* end = nullptr;
  const float back = std::strtof(text.c_str(), &end);
  std::uint32_t back_bits;
  std::memcpy(&back_bits, &back, sizeof back_bits);
  FUZZ_REQUIRE(end == text.c_str() + text.size() && back_bits == bits,
               "format_f32 gave " + text + ", which reads back otherwise");
  FUZZ_REQUIRE(nlohmann::json::accept(text), text + " is not a JSON number");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider in(data, size);
  check_f32(in.ConsumeIntegral<std::uint32_t>());

  // Pairs of texts, made valid UTF-8 where they are not.
  std::vector<std::pair<std::string, std::string>> members;
  while (in.remaining_bytes() > 0 && members.size() < 16) {
    std::string key = in.ConsumeRandomLengthString(64);
    std::string value = in.ConsumeRandomLengthString(256);
    if (!is_valid_utf8(key)) key = decode_utf8_lossy(key);
    if (!is_valid_utf8(value)) value = decode_utf8_lossy(value);
    members.emplace_back(std::move(key), std::move(value));
  }
  const float number = in.ConsumeFloatingPoint<float>();

  // An array of one-member objects, so repeated keys stay apart.
  JsonWriter writer(JsonLayout::kCompact);
  nlohmann::json expected = nlohmann::json::array();
  writer.begin_array();
  for (const auto& [key, value] : members) {
    writer.begin_object();
    writer.key(key);
    writer.string(value);
    writer.end_object();
    expected.push_back(nlohmann::json::object({{key, value}}));
  }
  writer.f32(number);
  writer.end_array();
  const std::string& text = writer.text();
  FUZZ_REQUIRE(is_valid_utf8(text), "the writer gave invalid UTF-8");
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    fuzz::fail(std::string("strict parser refused the output: ") + e.what());
  }
  FUZZ_REQUIRE(parsed.is_array() && parsed.size() == members.size() + 1,
               "the array came back with another length");
  const nlohmann::json last = parsed.back();
  parsed.erase(parsed.size() - 1);
  FUZZ_REQUIRE(parsed == expected, "texts came back changed");
  // check_f32 holds the exact round trip; here the number only has to
  // stay a number inside a document.
  FUZZ_REQUIRE(std::isfinite(number) ? last.is_number() : last.is_null(),
               "a float came back as " + last.dump());
  return 0;
}
