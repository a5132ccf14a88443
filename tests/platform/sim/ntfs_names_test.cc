/*
 * Checks sim::ntfs_accepts_name. Ordinary, dotted, tilde, braced and non-ASCII names pass, and so
 * does DEL. Empty, "." and "..", path separators, colons, wildcard and redirection characters,
 * quotes and control characters fail.
 */
#include "platform/sim/ntfs_names.h"

#include <gtest/gtest.h>

#include <string>

namespace quilmor {
namespace {

TEST(NtfsNames, RefusesWhatNoWindowsEntryCanBeCalled) {
  using namespace std::string_literals;
  const std::string accepted[] = {
      "a.tmp", "NTUSER.DAT", "Carpeta con espacios", "ÑANDÚ.log", "a.b.c",
      ".hidden", "...", "x\x7f"s, "~$doc.docx", "{GUID-1}"};
  for (const std::string& name : accepted) {
    EXPECT_TRUE(sim::ntfs_accepts_name(name)) << name;
  }
  // The s suffix keeps the NUL inside "nul\0byte"; a plain literal would end the name at it.
  const std::string refused[] = {
      "", ".", "..", "a\\b", "..\\..\\etc", "a/b", "C:", "file:stream",
      "a*", "a?", "\"q\"", "<x>", "a|b", "line\nfeed", "cr\r", "esc\x1b[2J",
      "nul\0byte"s, "\x1f"};
  for (const std::string& name : refused) {
    EXPECT_FALSE(sim::ntfs_accepts_name(name)) << name;
  }
}

}  // namespace
}  // namespace quilmor
