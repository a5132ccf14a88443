/*
 * Checks mark_bitlocker_volumes, which sets bitlocker_encrypted on a storage's logical volumes
 * from the SecurityInfo bitlocker_enabled flag. With BitLocker off, a mark set earlier is left as
 * it is.
 */
#include <gtest/gtest.h>

#include "collector/storage/storage.h"

namespace quilmor {
namespace {

// Letter text that starts with C in either case is marked when BitLocker is on, including a folder
// mount under C. D:, an empty letter, and any volume with BitLocker off stay unmarked.
TEST(MarkBitlockerVolumes, OnlyCVolumesAndOnlyWithBitlockerOn) {
  const struct {
    const char* letter;
    bool bitlocker_on;
    bool marked;
  } cases[] = {
      {"C:", true, true},           {"c:", true, true},  // upper-cased before
                                                         // the test
      {"C:\\Mounts\\", true, true},  // any mount text that begins with C
      {"D:", true, false},          {"", true, false},  {"C:", false, false},
  };
  for (const auto& c : cases) {
    // Each case gets a new StorageInfo, so no mark carries over from one case to the next.
    StorageInfo storage;
    storage.logical_volumes.push_back({});
    storage.logical_volumes.back().letter = c.letter;
    SecurityInfo security;
    security.bitlocker_enabled = c.bitlocker_on;
    mark_bitlocker_volumes(storage, security);
    EXPECT_EQ(storage.logical_volumes.back().bitlocker_encrypted, c.marked)
        << c.letter << (c.bitlocker_on ? " on" : " off");
  }
}

TEST(MarkBitlockerVolumes, OffLeavesAnEarlierMarkAlone) {
  StorageInfo storage;
  storage.logical_volumes.push_back({});
  storage.logical_volumes.back().letter = "D:";
  storage.logical_volumes.back().bitlocker_encrypted = true;
  // A default SecurityInfo has BitLocker off. The expectation shows that off does not clear a mark
  // set before the call.
  mark_bitlocker_volumes(storage, SecurityInfo{});
  EXPECT_TRUE(storage.logical_volumes.back().bitlocker_encrypted);
}

}  // namespace
}  // namespace quilmor
