// The directory-size walk and the cleanup on a simulated C: set beside the
// tools that do the same work on the same tree: du for the sizes, find
// -delete for the deletions. Prints each time and the ratio; one run.
//
//   build/bench/quilmor_disk_bench [folder]   (default: the system temp)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cleanup/cleanup.h"
#include "collector/query/dir_size.h"
#include "platform/sim/sim_platform.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// files spread over 20 x 20 folders, the walk's own depth of 3 levels.
std::uint64_t make_tree(const fs::path& top, int files, const char* suffix) {
  std::uint64_t bytes = 0;
  const int per_folder = files / 400;
  for (int a = 0; a < 20; ++a) {
    for (int b = 0; b < 20; ++b) {
      const fs::path folder =
          top / ("d" + std::to_string(a)) / ("e" + std::to_string(b));
      fs::create_directories(folder);
      for (int i = 0; i < per_folder; ++i) {
        const std::string name =
            (folder / ("f" + std::to_string(i) + suffix)).string();
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::ftruncate(fd, 100 + i) != 0) std::abort();
        ::close(fd);
        bytes += static_cast<std::uint64_t>(100 + i);
      }
    }
  }
  return bytes;
}

double seconds_of(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::abort();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path base =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const fs::path root =
      base / ("quilmor-disk-bench-" + std::to_string(::getpid()));
  const fs::path temp = root / "drive_c" / "Windows" / "Temp";
  fs::create_directories(temp);

  auto machine = quilmor::sim::load_sim_machine(root.string());
  if (!machine)
    return std::fprintf(stderr, "%s\n", machine.error().message.c_str()), 1;
  quilmor::Platform& platform = machine.value()->platform();

  // Sizes: 200,000 files.
  const std::uint64_t made = make_tree(temp, 200'000, ".dat");
  const std::string du =
      "du -sb --apparent-size '" + temp.string() + "' >/dev/null";
  (void)seconds_of(du);  // both walks start from a warm cache
  const double du_s = seconds_of(du);
  const auto walk_start = Clock::now();
  const std::uint64_t measured =
      quilmor::dir_size(platform.fs, "C:\\Windows\\Temp", 4);
  const double walk_s =
      std::chrono::duration<double>(Clock::now() - walk_start).count();
  std::printf("dir_size  200000 files: %.3f s (%llu bytes, %s)\n", walk_s,
              static_cast<unsigned long long>(measured),
              measured == made ? "exact" : "WRONG");
  std::printf("du -sb    200000 files: %.3f s\n", du_s);
  std::printf("ratio dir_size / du: %.2f\n\n", walk_s / du_s);
  fs::remove_all(temp);

  // Cleanup: 100,000 eligible files, then the same tree again for find.
  fs::create_directories(temp);
  (void)make_tree(temp, 100'000, ".tmp");
  const auto clean_start = Clock::now();
  const quilmor::CleanReport report =
      quilmor::run_cleanup(platform, "MANUAL_CLI", false);
  const double clean_s =
      std::chrono::duration<double>(Clock::now() - clean_start).count();
  (void)make_tree(temp, 100'000, ".tmp");
  const double find_s =
      seconds_of("find '" + temp.string() + "' -type f -delete");
  std::printf("cleanup   100000 files: %.3f s (%u deleted)\n", clean_s,
              report.files_deleted);
  std::printf("find -delete 100000 files: %.3f s\n", find_s);
  std::printf("ratio cleanup / find: %.2f\n", clean_s / find_s);
  fs::remove_all(root);
  return 0;
}
