// convert_wmi_value: any CIM type with any variant converts or fails with a
// message; what converts keeps the documented invariants (negative below
// zero, floats finite, texts valid UTF-8, integers within their CIM type).
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "collector/query/wmi.h"
#include "common/text.h"
#include "fuzz_support.h"

using namespace quilmor;

namespace {

// Half the runs pick one of these known types. The rest take any 32-bit number, so unknown types
// also reach convert_wmi_value.
constexpr std::uint32_t kCimTypes[] = {
    cim::kSint8,  cim::kUint8,  cim::kSint16,   cim::kUint16,
    cim::kSint32, cim::kUint32, cim::kSint64,   cim::kUint64,
    cim::kReal32, cim::kReal64, cim::kString,   cim::kBoolean,
    cim::kObject, cim::kChar16, cim::kDatetime, cim::kReference};

// Builds a random variant and fills only the field its type uses; types not listed carry no
// payload. Arrays get 0 to 6 elements each. Below depth 3 they nest further, and an array made at
// depth 3 stays empty.
RawVariant make_variant(FuzzedDataProvider& in, int depth) {
  RawVariant v;
  // Every integer from 0 to kVariant is cast to a VariantType, including any integer in that span
  // that names no enumerator.
  v.type = static_cast<VariantType>(in.ConsumeIntegralInRange<int>(
      0, static_cast<int>(VariantType::kVariant)));
  switch (v.type) {
    case VariantType::kBstr:
      v.text = in.ConsumeRandomLengthString(64);
      break;
    case VariantType::kI1:
      v.signed_value = in.ConsumeIntegral<std::int8_t>();
      break;
    case VariantType::kI2:
      v.signed_value = in.ConsumeIntegral<std::int16_t>();
      break;
    case VariantType::kI4:
      v.signed_value = in.ConsumeIntegral<std::int32_t>();
      break;
    case VariantType::kI8:
    // kCy and kError carry a 64-bit signed payload, the same as kI8.
    case VariantType::kCy:
    case VariantType::kError:
      v.signed_value = in.ConsumeIntegral<std::int64_t>();
      break;
    case VariantType::kUi1:
      v.unsigned_value = in.ConsumeIntegral<std::uint8_t>();
      break;
    case VariantType::kUi2:
      v.unsigned_value = in.ConsumeIntegral<std::uint16_t>();
      break;
    case VariantType::kUi4:
      v.unsigned_value = in.ConsumeIntegral<std::uint32_t>();
      break;
    case VariantType::kUi8:
      v.unsigned_value = in.ConsumeIntegral<std::uint64_t>();
      break;
    case VariantType::kR4: {
      // Taking raw bits makes NaNs, infinities and subnormals as likely as ordinary numbers, which
      // exercises the finite check on kFloat.
      const std::uint32_t bits = in.ConsumeIntegral<std::uint32_t>();
      float f;
      static_assert(sizeof f == sizeof bits);
      __builtin_memcpy(&f, &bits, sizeof f);
      v.real_value = f;
      break;
    }
    case VariantType::kR8: {
      const std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
      __builtin_memcpy(&v.real_value, &bits, sizeof bits);
      break;
    }
    case VariantType::kBool:
      // All 16 bits are random, not only the usual true and false patterns.
      v.bool_bits = in.ConsumeIntegral<std::uint16_t>();
      break;
    case VariantType::kArray:
      if (depth < 3) {
        const int count = in.ConsumeIntegralInRange<int>(0, 6);
        for (int k = 0; k < count; ++k)
          v.elements.push_back(make_variant(in, depth + 1));
      }
      break;
    default:
      break;
  }
  return v;
}

// True only when the variant's own text and the text of every nested element are valid UTF-8.
bool texts_valid(const RawVariant& variant) {
  if (!is_valid_utf8(variant.text)) return false;
  for (const RawVariant& element : variant.elements)
    if (!texts_valid(element)) return false;
  return true;
}

// The inclusive bounds of an integer CIM type. min is 0 for unsigned types, and max is unsigned so
// that UINT64_MAX fits.
struct Range {
  bool is_signed;
  std::int64_t min;
  std::uint64_t max;
};

// Returns nullopt for every non-integer type, so only the eight integer types get range checks.
std::optional<Range> integer_range(std::uint32_t cim_type) {
  switch (cim_type) {
    case cim::kSint8:
      return Range{true, INT8_MIN, INT8_MAX};
    case cim::kUint8:
      return Range{false, 0, UINT8_MAX};
    case cim::kSint16:
      return Range{true, INT16_MIN, INT16_MAX};
    case cim::kUint16:
      return Range{false, 0, UINT16_MAX};
    case cim::kSint32:
      return Range{true, INT32_MIN, INT32_MAX};
    case cim::kUint32:
      return Range{false, 0, UINT32_MAX};
    case cim::kSint64:
      return Range{true, INT64_MIN, INT64_MAX};
    case cim::kUint64:
      return Range{false, 0, UINT64_MAX};
    default:
      return std::nullopt;
  }
}

// The decimal text form of an integer CIM type: digits, a minus sign for
// signed types only.
std::optional<WmiValue> reference_text_integer(const std::string& text,
                                               const Range& range) {
  // The reference accepts an optional minus sign, for signed types only, followed by one or more
  // decimal digits and nothing else. A plus sign, spaces or any other character refuse the text,
  // while leading zeros are accepted.
  std::size_t pos = 0;
  bool negative = false;
  if (range.is_signed && !text.empty() && text[0] == '-') {
    negative = true;
    pos = 1;
  }
  // An empty text, or a lone "-", is refused.
  if (pos == text.size()) return std::nullopt;
  // Stopping as soon as the magnitude passes 2^65 keeps the 128-bit accumulator far from overflow.
  // Any such value already exceeds every 64-bit bound, so long digit strings are refused however
  // long they are.
  unsigned __int128 magnitude = 0;
  for (; pos < text.size(); ++pos) {
    if (text[pos] < '0' || text[pos] > '9') return std::nullopt;
    magnitude = magnitude * 10 + static_cast<unsigned>(text[pos] - '0');
    if (magnitude > (static_cast<unsigned __int128>(1) << 65))
      return std::nullopt;
  }
  WmiValue out;
  // "-0" is not negative here; it falls through and is read as unsigned zero. The limit -(min+1)+1
  // equals |min| without overflowing int64. For sint8 that is 127+1 = 128, so "-128" is accepted
  // and "-129" refused.
  if (negative && magnitude != 0) {
    if (magnitude > static_cast<unsigned __int128>(-(range.min + 1)) + 1)
      return std::nullopt;
    out.kind = WmiValue::Kind::kNegative;
    // The negation is done in 128 bits before narrowing, so a magnitude of 2^63 for sint64 gives
    // INT64_MIN.
    out.negative_value =
        static_cast<std::int64_t>(-static_cast<__int128>(magnitude));
    return out;
  }
  const std::uint64_t max =
      range.is_signed ? static_cast<std::uint64_t>(range.max) : range.max;
  // For sint8 the positive limit is 127, so "128" is refused; for uint8 it is 255.
  if (magnitude > max) return std::nullopt;
  out.kind = WmiValue::Kind::kUnsigned;
  out.unsigned_value = static_cast<std::uint64_t>(magnitude);
  return out;
}

// element_type arrives with the array flag cleared, so arrays and their elements are checked
// against the same scalar type.
void check(const WmiValue& value, std::uint32_t element_type,
           const RawVariant& variant) {
  switch (value.kind) {
    case WmiValue::Kind::kNegative:
      FUZZ_REQUIRE(value.negative_value < 0, "kNegative of zero or more");
      break;
    case WmiValue::Kind::kFloat:
      FUZZ_REQUIRE(std::isfinite(value.float_value), "a kFloat not finite");
      break;
    case WmiValue::Kind::kText:
      // A kBstr whose own text is invalid UTF-8 may convert to invalid text. Valid UTF-8 output is
      // required only from valid BSTRs and from variants of other types.
      if (variant.type != VariantType::kBstr || is_valid_utf8(variant.text)) {
        FUZZ_REQUIRE(is_valid_utf8(value.text), "a text of invalid UTF-8");
      }
      break;
    // A list must come from an array of the same length, and each element is checked against its
    // own source element. The return skips the range checks below, which apply to scalars only.
    case WmiValue::Kind::kList:
      FUZZ_REQUIRE(variant.type == VariantType::kArray,
                   "a list from a variant that is no array");
      FUZZ_REQUIRE(value.list.size() == variant.elements.size(),
                   "a list of another length than its array");
      for (std::size_t k = 0; k < value.list.size(); ++k)
        check(value.list[k], element_type, variant.elements[k]);
      return;
    default:
      break;
  }
  // Range checks apply to every integer CIM type, whatever variant type supplied the value.
  const auto range = integer_range(element_type);
  if (!range) return;
  if (value.kind == WmiValue::Kind::kUnsigned) {
    FUZZ_REQUIRE(value.unsigned_value <= range->max,
                 "an integer above its CIM type's range");
  }
  if (value.kind == WmiValue::Kind::kNegative) {
    FUZZ_REQUIRE(range->is_signed && value.negative_value >= range->min,
                 "an integer below its CIM type's range");
  }
  // Integer text must be read exactly as the reference reads it: accepted only when the reference
  // accepts it, with the same kind and value. For example, "-5" under sint8 must give kNegative
  // -5, and "-5" under uint8 must have been refused.
  if (variant.type == VariantType::kBstr) {
    const auto expected = reference_text_integer(variant.text, *range);
    FUZZ_REQUIRE(expected.has_value(),
                 "accepted integer text \"" + variant.text + "\"");
    FUZZ_REQUIRE(expected->kind == value.kind &&
                     expected->unsigned_value == value.unsigned_value &&
                     expected->negative_value == value.negative_value,
                 "integer text \"" + variant.text + "\" read wrong");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider in(data, size);
  // One coin chooses between any 32-bit type number and a known CIM type; a second coin may add
  // the array flag.
  std::uint32_t cim_type = in.ConsumeBool()
                               ? in.ConsumeIntegral<std::uint32_t>()
                               : in.PickValueInArray(kCimTypes);
  if (in.ConsumeBool()) cim_type |= cim::kArrayFlag;
  const RawVariant variant = make_variant(in, 0);
  const auto value = convert_wmi_value(cim_type, variant);
  // A failure needs a non-empty message. Invalid UTF-8 in that message is tolerated only when some
  // text in the variant was itself invalid.
  if (!value) {
    FUZZ_REQUIRE(!value.error().message.empty(), "a failure without a message");
    // Messages quote the text at fault, so only valid texts promise a
    // valid message (COM's texts are always converted from UTF-16).
    FUZZ_REQUIRE(is_valid_utf8(value.error().message) || !texts_valid(variant),
                 "a message of invalid UTF-8");
    return 0;
  }
  const std::uint32_t element_type = cim_type & ~cim::kArrayFlag;
  check(*value, element_type, variant);
  return 0;
}
