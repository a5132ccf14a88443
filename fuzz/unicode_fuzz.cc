// UTF-8 / UTF-16 conversion and case mapping, with ICU as the oracle:
// lossy decoding replaces each maximal subpart as ICU does, the strict forms
// refuse exactly what ICU refuses, and to_lower / to_upper map each code
// point as ICU's full mapping of that code point alone.
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/text.h"
#include "common/unicode.h"
#include "fuzz_support.h"
#include "support/icu_reference.h"

using namespace quilmor;

namespace {

// ICU's UTF-8 to UTF-16 with U+FFFD for each maximal subpart.
std::u16string icu_utf16_lossy(std::string_view bytes) {
  // The buffer holds one UTF-16 unit per input byte plus one. A valid one-, two- or three-byte
  // sequence becomes one unit, a four-byte sequence two, and each invalid subpart of one to three
  // bytes one U+FFFD, so the result never outgrows the input length.
  std::vector<UChar> units(bytes.size() + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(
      units.data(), static_cast<int32_t>(units.size()), &length, bytes.data(),
      static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
  // Any ICU failure stops the run as a fuzzer failure instead of comparing against a partial
  // result.
  if (U_FAILURE(status)) fuzz::fail("ICU refused the conversion");
  return std::u16string(reinterpret_cast<const char16_t*>(units.data()),
                        static_cast<std::size_t>(length));
}

// ICU's UTF-16 to UTF-8 conversion is the oracle here: its success or failure decides whether the
// units are well-formed.
bool icu_utf16_is_well_formed(std::u16string_view units) {
  // Three bytes per unit bound the output. A BMP unit needs at most three bytes, and a surrogate
  // pair of two units needs four, so a short buffer is never the reason for a failure.
  std::vector<char> out(units.size() * 3 + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length,
              reinterpret_cast<const UChar*>(units.data()),
              static_cast<int32_t>(units.size()), &status);
  return U_SUCCESS(status);
}

// Valid characters mapped one by one, invalid bytes copied.
std::string icu_case_text(std::string_view text, bool upper) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    // Each step consumes c.length bytes, valid or not, so the loop always advances and ends at
    // text.size().
    const Utf8Char c = decode_utf8_char(text, pos);
    if (c.valid) {
      const std::string mapped = testing::icu_case(c.code_point, upper);
      // testing::icu_case reports a failure through this prefix in its returned text, not through
      // a separate status.
      if (mapped.starts_with("<ICU error")) {
        fuzz::fail("ICU refused a case mapping");
      }
      out += mapped;
    } else {
      // An invalid sequence is copied byte for byte, so the reference keeps exactly the bytes that
      // the case mappings must leave alone.
      out.append(text.substr(pos, c.length));
    }
    pos += c.length;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);

  // UTF-8 in.
  const std::u16string lossy = utf8_to_utf16(bytes);
  // The two must agree unit for unit, so each maximal invalid subpart becomes one U+FFFD. For
  // example, the bytes E2 82 41 give U+FFFD and then 'A'.
  FUZZ_REQUIRE(lossy == icu_utf16_lossy(bytes),
               "utf8_to_utf16 replaces differently from ICU");
  const std::string round = utf16_to_utf8_lossy(lossy);
  FUZZ_REQUIRE(is_valid_utf8(round), "lossy decoding gave invalid UTF-8");
  // Decoding straight to UTF-8 must give the same text as going through UTF-16 and back.
  FUZZ_REQUIRE(round == decode_utf8_lossy(bytes),
               "decode_utf8_lossy and the UTF-16 round trip differ");
  const bool valid = is_valid_utf8(bytes);
  std::size_t bad_at = 0;
  // bad_at is only checked when the strict conversion refuses the input.
  const auto strict = utf8_to_utf16_strict(bytes, &bad_at);
  FUZZ_REQUIRE(strict.has_value() == valid,
               "utf8_to_utf16_strict and is_valid_utf8 disagree");
  if (strict) {
    // Valid input must convert strictly to what the lossy path gives, and the round trip must
    // return the input unchanged.
    FUZZ_REQUIRE(*strict == lossy && round == bytes,
                 "valid UTF-8 does not round-trip");
  } else {
    // bad_at must mark the first invalid sequence: everything before it is valid UTF-8, and the
    // sequence starting there is not.
    FUZZ_REQUIRE(bad_at < bytes.size() &&
                     is_valid_utf8(bytes.substr(0, bad_at)) &&
                     !decode_utf8_char(bytes, bad_at).valid,
                 "bad_at is not the first invalid sequence");
  }
  for (const bool upper : {false, true}) {
    // Both mappings of the same bytes are compared against the per-code-point ICU reference.
    const std::string mapped = upper ? to_upper(bytes) : to_lower(bytes);
    FUZZ_REQUIRE(
        mapped == icu_case_text(bytes, upper),
        upper ? "to_upper differs from ICU" : "to_lower differs from ICU");
  }

  // The same bytes as UTF-16LE units.
  const std::u16string units = utf16le_units(bytes);
  // These units can hold unpaired surrogates, yet the lossy conversion must still produce valid
  // UTF-8.
  const std::string from16 = utf16_to_utf8_lossy(units);
  FUZZ_REQUIRE(is_valid_utf8(from16), "utf16_to_utf8_lossy gave invalid UTF-8");
  std::size_t unpaired_at = 0;
  const auto from16_strict = utf16_to_utf8(units, &unpaired_at);
  // The strict conversion may refuse exactly the unit sequences that ICU refuses.
  FUZZ_REQUIRE(from16_strict.has_value() == icu_utf16_is_well_formed(units),
               "utf16_to_utf8 and ICU disagree on well-formed UTF-16");
  if (from16_strict) {
    // A well-formed sequence must convert the same way strictly and lossily, and convert back to
    // the same units.
    FUZZ_REQUIRE(*from16_strict == from16 && utf8_to_utf16(from16) == units,
                 "well-formed UTF-16 does not round-trip");
  } else {
    // unpaired_at must point at a surrogate unit, and all units before it must be well-formed by
    // ICU's judgement.
    FUZZ_REQUIRE(unpaired_at < units.size() &&
                     U16_IS_SURROGATE(units[unpaired_at]) &&
                     icu_utf16_is_well_formed(
                         std::u16string_view(units).substr(0, unpaired_at)),
                 "bad_at is not the first unpaired surrogate");
  }
  return 0;
}
