// OSPP.VBS /dstatus: the state and kind are one of their fixed words, every
// kept line is a trimmed line of the output, and valid UTF-8 stays valid.
#include <cstdint>
#include <string>

#include "collector/office/ospp_status.h"
#include "common/text.h"
#include "fuzz_support.h"

using namespace quilmor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view output = fuzz::as_text(data, size);
  // All later checks read this one parse result, through the state, type and details that are
  // derived from it.
  const OsppStatus status = parse_ospp_dstatus(output);
  const std::string state = ospp_license_state(status);
  FUZZ_REQUIRE(state == "LICENCIADO" || state == "PERIODO_GRACIA" ||
                   state == "NO_LICENCIADO",
               "licence state " + state);
  const std::string type = ospp_license_type(status);
  FUZZ_REQUIRE(type == "VOLUMEN_MAK" || type == "VOLUMEN_KMS" ||
                   type == "RETAIL_OEM" || type == "SUBSCRIPCION_M365" ||
                   type == "CORPORATIVO",
               "licence type " + type);
  const auto all_lines = lines(output);
  // Each kept line comes from a distinct line of the output, so there cannot be more kept lines
  // than lines.
  FUZZ_REQUIRE(status.kept_lines.size() <= all_lines.size(),
               "more kept lines than lines");
  for (const std::string& kept : status.kept_lines) {
    // A kept line is nonempty and already trimmed, and it must appear in the output as it stands.
    FUZZ_REQUIRE(trim(kept) == kept && !kept.empty(), "an untrimmed kept line");
    FUZZ_REQUIRE(contains(output, kept), "a kept line not in the output");
  }
  const auto details = ospp_details(status);
  // Details exist exactly when there is a kept line or a partial key.
  FUZZ_REQUIRE(details.has_value() ==
                   (!status.kept_lines.empty() || !status.partial_key.empty()),
               "details present without kept lines, or absent with them");
  // UTF-8 is required of the fields only when the output was valid UTF-8 to begin with.
  if (is_valid_utf8(output)) {
    FUZZ_REQUIRE(!details || is_valid_utf8(*details),
                 "details of invalid UTF-8");
    FUZZ_REQUIRE(is_valid_utf8(status.name) &&
                     is_valid_utf8(status.description) &&
                     is_valid_utf8(status.partial_key),
                 "a field of invalid UTF-8");
  }
  return 0;
}
