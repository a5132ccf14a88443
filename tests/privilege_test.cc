/*
 * Checks that build_relaunch_parameters gives an empty string for no arguments and quotes only the
 * argument that holds spaces.
 */
#include "privilege.h"

#include <gtest/gtest.h>

namespace quilmor {
namespace {

TEST(RelaunchParameters, MatchTheShellConvention) {
  EXPECT_EQ(build_relaunch_parameters({}), "");
  EXPECT_EQ(build_relaunch_parameters({"--dry-run", "C:\\Audit Files\\run 1"}),
            "--dry-run \"C:\\Audit Files\\run 1\"");
}

}  // namespace
}  // namespace quilmor
