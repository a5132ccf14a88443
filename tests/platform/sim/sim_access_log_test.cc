// The simulated file system's access log stays bounded however many files
// a cleanup deletes and however long their paths are, and still counts
// every call.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/sim/sim_file_system.h"
#include "support/temp_dir.h"

namespace quilmor {
namespace {

TEST(SimAccessLog, KeepsTheLatestCallsWithinItsBoundsAndCountsThemAll) {
  testing::TempDir dir;
  sim::MachineProfile profile;
  profile.root = dir.str();
  profile.drives['C'] = "drive_c";
  // Fourteen levels of 250-character names: each logged path is some
  // 3.5 KiB, so 3,000 deletions would keep over 10 MiB of paths.
  std::string machine_path = "C:\\";
  std::filesystem::path host = dir.path() / "drive_c";
  for (int level = 0; level < 14; ++level) {
    const std::string name(250, static_cast<char>('a' + level));
    host /= name;
    machine_path += (level > 0 ? "\\" : "") + name;
  }
  std::filesystem::create_directories(host);
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream(host / ("f" + std::to_string(i) + ".tmp")) << "x";
  }

  sim::SimFileSystem fs(profile);
  auto folder = fs.open_folder(machine_path);
  ASSERT_TRUE(folder.ok()) << folder.error().message;
  const auto always = [](const DirectoryEntry&) { return true; };
  for (int i = 0; i < kFiles; ++i) {
    const auto deleted =
        folder.value()->delete_file_if("f" + std::to_string(i) + ".tmp", always);
    ASSERT_TRUE(deleted.ok() && deleted->deleted) << i;
  }
  EXPECT_FALSE(folder.value()->remove_folder("missing").ok());

  const std::vector<sim::FileAccess> log = fs.access_log();
  std::size_t bytes = 0;
  for (const sim::FileAccess& access : log) bytes += access.path.size();
  EXPECT_LE(bytes, sim::kAccessLogPathBytes);
  EXPECT_LE(log.size(), sim::kAccessLogEntries);
  ASSERT_GE(log.size(), 2u);
  // The latest calls are the ones kept, in order.
  EXPECT_EQ(log.back(),
            (sim::FileAccess{sim::FileAccess::Operation::kRemove,
                             machine_path + "\\missing", false}));
  EXPECT_EQ(log[log.size() - 2].path,
            machine_path + "\\f" + std::to_string(kFiles - 1) + ".tmp");
  EXPECT_EQ(fs.access_counts(),
            (sim::AccessCounts{kFiles, 1, 1, kFiles + 1 - log.size()}));
}

}  // namespace
}  // namespace quilmor
