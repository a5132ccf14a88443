// machine.json: a refused file is a usage error naming the file and the
// line (never an exception or an abort); an accepted one keeps its
// invariants.
#include <cstdint>
#include <string>

#include "common/text.h"
#include "fuzz_support.h"
#include "platform/sim/machine_profile.h"

using namespace quilmor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // Each run overwrites the same machine.json in the one scratch folder, so no earlier input is
  // left behind for the loader to see.
  const std::string& root = fuzz::scratch_folder();
  const std::string file = root + "/machine.json";
  fuzz::write_file(file, fuzz::as_text(data, size));
  // A fixed wall clock makes the outcome depend on the input bytes alone.
  const UtcTime wall_clock{1'765'000'000, 0};
  const auto profile = sim::load_machine_profile(root, wall_clock);
  if (!profile) {
    FUZZ_REQUIRE(profile.error().kind == ErrorKind::kInvalid,
                 "a refused machine.json is not kInvalid");
    // The message has to begin with the full path written above, followed by ": line N: " with N
    // of 1 or more.
    FUZZ_REQUIRE(fuzz::names_a_line(profile.error().message, file),
                 "the error names no line: " + profile.error().message);
    return 0;
  }
  for (const auto& [letter, folder] : profile->drives) {
    FUZZ_REQUIRE(letter >= 'A' && letter <= 'Z',
                 std::string("drive letter ") + letter);
    FUZZ_REQUIRE(is_valid_utf8(folder), "a drive folder of invalid UTF-8");
  }
  for (const auto& [name, value] : profile->environment) {
    FUZZ_REQUIRE(is_valid_utf8(name) && is_valid_utf8(value),
                 "an environment variable of invalid UTF-8");
  }
  for (const auto& time : profile->file_times) {
    FUZZ_REQUIRE(time.line >= 1, "a file time without its line");
    // Nanoseconds below one billion keep each instant in a single form, with whole seconds carried
    // into the seconds field.
    FUZZ_REQUIRE(time.instant.nanoseconds < 1'000'000'000,
                 "a file time of a billion nanoseconds or more");
  }
  if (profile->now_utc) {
    FUZZ_REQUIRE(profile->now_utc->nanoseconds < 1'000'000'000,
                 "now_utc of a billion nanoseconds or more");
  }
  return 0;
}
