/*
 * Converts between UTF-8 and UTF-16 and reads the byte-order mark of a text file. decode_utf8_char
 * is the one UTF-8 reader: both UTF-8 to UTF-16 conversions step through the text by the length it
 * reports. Both UTF-16 to UTF-8 conversions share convert_utf16 and differ only in what an
 * unpaired surrogate does. append_utf8 and append_utf16 each write one code point and form the
 * output side of every conversion.
 */
#include "common/unicode.h"

namespace quilmor {
namespace {

bool is_high_surrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// A high surrogate followed by a low one becomes one code point; every other surrogate is
// unpaired. Strict mode stops at the first unpaired one and reports its unit index. Lossy mode
// writes U+FFFD for it and goes on, so in lossy mode a result is always returned.
std::optional<std::string> convert_utf16(std::u16string_view units, bool lossy,
                                         std::size_t* bad_at) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    if (is_high_surrogate(unit) && i + 1 < units.size() &&
        is_low_surrogate(units[i + 1])) {
      // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      append_utf8(out,
                  0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      if (!lossy) {
        if (bad_at != nullptr) *bad_at = i;
        return std::nullopt;
      }
      append_utf8(out, kReplacementCharacter);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace

// Well-formed sequences:
//   00..7F
//   C2..DF 80..BF
//   E0 A0..BF 80..BF  |  E1..EC, EE..EF 80..BF 80..BF  |  ED 80..9F 80..BF
//   F0 90..BF 80..BF 80..BF  |  F1..F3 80..BF x3  |  F4 80..8F 80..BF 80..BF
Utf8Char decode_utf8_char(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t cp = 0;
  // E0 needs a second byte of at least A0 and F0 one of at least 90, which rules out overlong
  // forms. ED stops at 9F, which excludes surrogates, and F4 stops at 8F, which keeps the result
  // at or below U+10FFFF.
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0Fu;
    if (lead == 0xE0) second_min = 0xA0;
    if (lead == 0xED) second_max = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07u;
    if (lead == 0xF0) second_min = 0x90;
    if (lead == 0xF4) second_max = 0x8F;
  } else {
    // C0, C1, F5 to FF and a lone continuation byte are invalid by themselves, one byte long.
    return {kReplacementCharacter, 1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char minimum = i == 1 ? second_min : 0x80;
    const unsigned char maximum = i == 1 ? second_max : 0xBF;
    if (pos + i >= text.size() || byte(pos + i) < minimum ||
        byte(pos + i) > maximum) {
      // The reported length is the count of bytes accepted so far, the maximal subpart: F1 80 80
      // at the end of the text gives length 3, so the next read starts after all three.
      return {kReplacementCharacter, i, false};
    }
    cp = (cp << 6) | (byte(pos + i) & 0x3Fu);
  }
  return {cp, length, true};
}

void append_utf8(std::string& out, char32_t cp) {
  const auto put = [&](char32_t bits) {
    out.push_back(static_cast<char>(static_cast<unsigned char>(bits)));
  };
  // For example U+20AC gives E2 82 AC.
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
}

void append_utf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
    return;
  }
  // For example U+1F600 minus 0x10000 is 0xF600, which gives D83D and DE00.
  cp -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  return *convert_utf16(units, /*lossy=*/true, nullptr);
}

std::optional<std::string> utf16_to_utf8(std::u16string_view units,
                                         std::size_t* bad_at) {
  return convert_utf16(units, /*lossy=*/false, bad_at);
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8_char(text, pos);
    // An invalid sequence arrives as U+FFFD with its maximal-subpart length, so each one becomes a
    // single replacement unit.
    append_utf16(out, c.code_point);
    pos += c.length;
  }
  return out;
}

std::optional<std::u16string> utf8_to_utf16_strict(std::string_view text,
                                                   std::size_t* bad_at) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8_char(text, pos);
    if (!c.valid) {
      if (bad_at != nullptr) *bad_at = pos;
      return std::nullopt;
    }
    append_utf16(out, c.code_point);
    pos += c.length;
  }
  return out;
}

ByteOrderMark byte_order_mark(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return ByteOrderMark::kUtf8;
  if (bytes.substr(0, 2) == "\xFF\xFE") return ByteOrderMark::kUtf16Le;
  if (bytes.substr(0, 2) == "\xFE\xFF") return ByteOrderMark::kUtf16Be;
  return ByteOrderMark::kNone;
}

std::u16string utf16le_units(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // The first byte of each pair is the low half, so 41 00 gives 0x0041.
  for (std::size_t k = 0; k + 1 < bytes.size(); k += 2) {
    units.push_back(
        static_cast<char16_t>(static_cast<unsigned char>(bytes[k]) |
                              (static_cast<unsigned char>(bytes[k + 1]) << 8)));
  }
  return units;
}

}  // namespace quilmor
