/*
 * Checks a candidate entry name byte by byte and rejects it at the first unit that NTFS forbids.
 */
#include "platform/sim/ntfs_names.h"

namespace quilmor::sim {

bool ntfs_accepts_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    // The unsigned cast lets UTF-8 lead and continuation bytes (0x80 and up) pass.
    if (static_cast<unsigned char>(c) < 0x20) return false;
    switch (c) {
      case '\\':
      case '/':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        return false;
      default:
        break;
    }
  }
  return true;
}

}  // namespace quilmor::sim
