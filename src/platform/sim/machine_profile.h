// machine.json of a simulated machine: the facts no other profile file
// holds. Every field is optional; the defaults describe an elevated PC.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/civil_time.h"
#include "platform/result.h"

namespace quilmor::sim {

struct MachineProfile {
  std::string root;  // the profile folder, as given
  bool elevated = true;
  bool uac_accepts = true;
  bool executable_path_known = true;
  // Drive letter (upper case) to folder; C defaults to drive_c.
  std::map<char, std::string> drives;
  std::uint64_t tick_count_ms = 0;
  // System variables every process of the machine starts with
  // (COMPUTERNAME, ProgramData, ...). A variable the caller already set
  // keeps the caller's value.
  std::map<std::string, std::string> environment;

  struct MemoryStatus {
    std::uint64_t total_phys = 0;
    std::uint64_t avail_phys = 0;
  };
  // Absent when machine.json says null: the memory-status call fails.
  std::optional<MemoryStatus> memory = MemoryStatus{};

  struct Volume {
    std::string name;
    std::string drive_type = "fixed";
    std::string label;
    std::string filesystem = "NTFS";
    std::vector<std::string> mount_paths;
    std::uint64_t total_bytes = 0;
    std::uint64_t free_bytes = 0;
    bool info_readable = true;
    bool openable = true;
    bool size_readable = true;
  };
  std::vector<Volume> volumes;
  // "volumes": null makes the enumeration fail.
  bool volume_enumeration_fails = false;

  // Where the sim clock starts; the host's wall clock when absent.
  std::optional<UtcTime> now_utc;
  // Write times to give files when the profile loads (git keeps none).
  struct FileTime {
    std::string path;  // Windows path
    UtcTime instant;
    std::size_t line = 0;  // in machine.json, for complaints
  };
  std::vector<FileTime> file_times;
  // Entries listed as reparse points with this tag (Windows path to tag),
  // whether or not they are links on the host.
  std::vector<std::pair<std::string, std::uint32_t>> link_tags;

  // Registry keys that refuse to open, folders that refuse to list, files
  // that refuse deletion; as Windows texts.
  std::vector<std::string> denied_registry_keys;
  std::vector<std::string> denied_paths;
  std::vector<std::string> denied_deletes;
  // Paths that cannot be examined (the metadata call fails).
  std::vector<std::string> denied_examine;
};

// Reads <root>/machine.json (absent means all defaults). A malformed file
// is an error whose message names the file and the line. Relative file
// times count from "now_utc", or from `wall_clock` when it is absent.
Result<MachineProfile> load_machine_profile(const std::string& root,
                                            const UtcTime& wall_clock);

}  // namespace quilmor::sim
