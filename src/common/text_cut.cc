#include "common/text_cut.h"

namespace quilmor {
namespace {

bool starts_character(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

}  // namespace

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (const char byte : text) {
    if (starts_character(byte)) ++count;
  }
  return count;
}

std::string cut_text(std::string_view text, TextLimit limit) {
  // The byte count alone settles the common case without a walk: a text
  // has no more characters than bytes.
  if (text.size() <= limit.bytes &&
      (text.size() <= limit.characters ||
       count_characters(text) <= limit.characters)) {
    return std::string(text);
  }
  if (limit.characters < 1 || limit.bytes < kCutMark.size()) return {};
  const std::size_t keep_characters = limit.characters - 1;
  const std::size_t keep_bytes = limit.bytes - kCutMark.size();
  // The end of the start kept: the last character boundary at or before
  // keep_bytes that leaves at most keep_characters characters before it.
  std::size_t end = 0;
  std::size_t seen = 0;
  for (std::size_t i = 0; i <= text.size() && i <= keep_bytes; ++i) {
    if (i < text.size() && !starts_character(text[i])) continue;
    if (seen > keep_characters) break;
    end = i;
    ++seen;
  }
  std::string cut(text.substr(0, end));
  cut += kCutMark;
  return cut;
}

}  // namespace quilmor
