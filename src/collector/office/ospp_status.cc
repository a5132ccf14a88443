/*
 * Scans the dstatus output line by line, trimming each line and recognising it by its marker; a
 * recognised line updates the OsppStatus and is kept, and any other line is dropped. The three
 * summary functions then read that accumulated status: the state from the flags, the kind from the
 * last name and description, and the details from the kept lines.
 */
#include "collector/office/ospp_status.h"

#include <array>
#include <utility>

#include "common/text.h"

namespace quilmor {
namespace {

constexpr std::string_view kStatusMarker = "LICENSE STATUS:";
constexpr std::string_view kNameMarker = "LICENSE NAME:";
constexpr std::string_view kDescriptionMarker = "LICENSE DESCRIPTION:";
constexpr std::string_view kPartialKeyMarker =
    "Last 5 characters of installed product key:";

// The line without the marker anywhere in it, trimmed.
std::string after_marker(std::string_view line, std::string_view marker) {
  return std::string(trim(replace_all(line, marker, "")));
}

void read_status_word(std::string_view line, OsppStatus& status) {
  if (contains(line, "---LICENSED---")) {
    status.licensed = true;
  } else if (contains(line, "---GRACE---")) {
    status.grace = true;
  } else if (contains(line, "---NOT LICENSED---") ||
             contains(line, "---UNLICENSED---")) {
    status.unlicensed = true;
  }
}

}  // namespace

OsppStatus parse_ospp_dstatus(std::string_view output) {
  OsppStatus status;
  for (const std::string& raw : lines(output)) {
    const std::string_view line = trim(raw);
    // The status marker may sit anywhere in the line, while the name and description markers must
    // start it.
    if (contains(line, kStatusMarker)) {
      read_status_word(line, status);
    } else if (line.starts_with(kNameMarker)) {
      status.name = after_marker(line, kNameMarker);
    } else if (line.starts_with(kDescriptionMarker)) {
      status.description = after_marker(line, kDescriptionMarker);
    } else if (contains(line, kPartialKeyMarker)) {
      status.partial_key = after_marker(line, kPartialKeyMarker);
    } else {
      continue;
    }
    status.kept_lines.emplace_back(line);
  }
  return status;
}

std::string ospp_license_state(const OsppStatus& status) {
  // Flags are checked in precedence order, so output with one licensed block and one unlicensed
  // block reports "LICENCIADO".
  if (status.licensed) return "LICENCIADO";
  if (status.grace) return "PERIODO_GRACIA";
  if (status.unlicensed) return "NO_LICENCIADO";
  return "LICENCIADO";
}

std::string ospp_license_type(const OsppStatus& status) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6>
      kKinds = {{
          {"mak", "VOLUMEN_MAK"},
          {"kms", "VOLUMEN_KMS"},
          {"retail", "RETAIL_OEM"},
          {"oem", "RETAIL_OEM"},
          {"subscription", "SUBSCRIPCION_M365"},
          {"365", "SUBSCRIPCION_M365"},
      }};
  const std::string text = to_lower(status.name + " " + status.description);
  // The first fragment in table order wins: a name holding both "retail" and "365" gives
  // "RETAIL_OEM". The space in the joined text keeps a fragment from spanning the name and the
  // description.
  for (const auto& [fragment, kind] : kKinds) {
    if (contains(text, fragment)) return std::string(kind);
  }
  return "CORPORATIVO";
}

std::optional<std::string> ospp_details(const OsppStatus& status) {
  std::vector<std::string> parts = status.kept_lines;
  if (!status.partial_key.empty()) {
    // A partial key "ABCDE" adds "Clave parcial: *****-ABCDE" after the kept lines.
    parts.push_back("Clave parcial: *****-" + status.partial_key);
  }
  if (parts.empty()) return std::nullopt;
  return join(parts, " | ");
}

}  // namespace quilmor
