// What Office's licensing script prints for "cscript OSPP.VBS /dstatus",
// reduced to the licence state, kind and the lines worth keeping.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilmor {

struct OsppStatus {
  // Accumulated over every licence block: one licensed block is enough.
  bool licensed = false;
  bool grace = false;
  bool unlicensed = false;
  // The last block's values.
  std::string name;
  std::string description;
  std::string partial_key;
  // Status, name, description and last-five lines, trimmed, in order.
  std::vector<std::string> kept_lines;
};

// Only the script's English markers are matched, case-sensitive; output in
// another language or an error text matches nothing.
OsppStatus parse_ospp_dstatus(std::string_view output);

// "LICENCIADO", "PERIODO_GRACIA" or "NO_LICENCIADO"; with no status line
// recognised (no product key installed, say) "LICENCIADO".
std::string ospp_license_state(const OsppStatus& status);

// The kind named in the licence name and description: "VOLUMEN_MAK",
// "VOLUMEN_KMS", "RETAIL_OEM", "SUBSCRIPCION_M365" or "CORPORATIVO".
std::string ospp_license_type(const OsppStatus& status);

// The kept lines and the partial-key line joined with " | ", or absent
// when there is none.
std::optional<std::string> ospp_details(const OsppStatus& status);

}  // namespace quilmor
