#include "platform/sim/machine_profile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace quilmor::sim {
namespace {

using nlohmann::json;

std::size_t line_of(const std::string& text, std::size_t byte_offset) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < byte_offset && i < text.size(); ++i) {
    if (text[i] == '\n') ++line;
  }
  return line;
}

Error profile_error(const std::string& file, const std::string& detail) {
  return Error{ErrorKind::kInvalid, file + ": " + detail};
}

bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Applies one optional boolean member.
Status read_bool(const json& object, const char* key, bool& target,
                 const std::string& file) {
  const auto it = object.find(key);
  if (it == object.end()) return {};
  if (!it->is_boolean()) {
    return profile_error(file,
                         std::string("\"") + key + "\" must be true or false");
  }
  target = it->get<bool>();
  return {};
}

Status read_fields(const json& document, MachineProfile& profile,
                   const std::string& file) {
  if (!document.is_object()) {
    return profile_error(file, "line 1: the document must be a JSON object");
  }
  if (Status s = read_bool(document, "elevated", profile.elevated, file); !s)
    return s;
  if (Status s = read_bool(document, "executable_path_known",
                           profile.executable_path_known, file);
      !s) {
    return s;
  }
  if (const auto uac = document.find("uac"); uac != document.end()) {
    if (*uac != "accept" && *uac != "refuse") {
      return profile_error(file, "\"uac\" must be \"accept\" or \"refuse\"");
    }
    profile.uac_accepts = *uac == "accept";
  }
  if (const auto drives = document.find("drives"); drives != document.end()) {
    if (!drives->is_object()) {
      return profile_error(file, "\"drives\" must be an object");
    }
    for (const auto& [letter, folder] : drives->items()) {
      const bool valid_letter =
          letter.size() == 1 &&
          std::isalpha(static_cast<unsigned char>(letter[0]));
      if (!valid_letter || !folder.is_string()) {
        return profile_error(
            file, "\"drives\" maps one drive letter to a folder text");
      }
      profile.drives[static_cast<char>(std::toupper(
          static_cast<unsigned char>(letter[0])))] = folder.get<std::string>();
    }
  }
  return {};
}

Status read_u64(const json& object, const char* key, std::uint64_t& target,
                const std::string& file) {
  const auto it = object.find(key);
  if (it == object.end()) return {};
  if (!it->is_number_unsigned()) {
    return profile_error(file, std::string("\"") + key +
                                   "\" must be a whole number of zero or more");
  }
  target = it->get<std::uint64_t>();
  return {};
}

Status read_text(const json& object, const char* key, std::string& target,
                 const std::string& file) {
  const auto it = object.find(key);
  if (it == object.end()) return {};
  if (!it->is_string()) {
    return profile_error(file, std::string("\"") + key + "\" must be a text");
  }
  target = it->get<std::string>();
  return {};
}

Status read_texts(const json& object, const char* key,
                  std::vector<std::string>& target, const std::string& file) {
  const auto it = object.find(key);
  if (it == object.end()) return {};
  const bool all_text =
      it->is_array() && std::all_of(it->begin(), it->end(), [](const json& v) {
        return v.is_string();
      });
  if (!all_text) {
    return profile_error(
        file, std::string("\"") + key + "\" must be a list of texts");
  }
  target = it->get<std::vector<std::string>>();
  return {};
}

Status read_memory(const json& document, MachineProfile& profile,
                   const std::string& file) {
  const auto it = document.find("memory");
  if (it == document.end()) return {};
  if (it->is_null()) {
    profile.memory.reset();
    return {};
  }
  if (!it->is_object()) {
    return profile_error(file, "\"memory\" must be an object or null");
  }
  MachineProfile::MemoryStatus status;
  if (Status s = read_u64(*it, "total_phys", status.total_phys, file); !s)
    return s;
  if (Status s = read_u64(*it, "avail_phys", status.avail_phys, file); !s)
    return s;
  profile.memory = status;
  return {};
}

Status read_volume(const json& item, MachineProfile::Volume& v,
                   const std::string& file) {
  static const char* const kDriveTypes[] = {"fixed", "removable", "remote",
                                            "cdrom", "ramdisk",   "unknown"};
  if (!item.is_object()) {
    return profile_error(file, "every entry of \"volumes\" must be an object");
  }
  for (const Status& s :
       {read_text(item, "name", v.name, file),
        read_text(item, "drive_type", v.drive_type, file),
        read_text(item, "label", v.label, file),
        read_text(item, "filesystem", v.filesystem, file),
        read_texts(item, "mount_paths", v.mount_paths, file),
        read_u64(item, "total_bytes", v.total_bytes, file),
        read_u64(item, "free_bytes", v.free_bytes, file),
        read_bool(item, "info_readable", v.info_readable, file),
        read_bool(item, "openable", v.openable, file),
        read_bool(item, "size_readable", v.size_readable, file)}) {
    if (!s) return s;
  }
  if (std::find(std::begin(kDriveTypes), std::end(kDriveTypes), v.drive_type) ==
      std::end(kDriveTypes)) {
    return profile_error(file,
                         "unknown \"drive_type\" \"" + v.drive_type + "\"");
  }
  return {};
}

Status read_volumes_and_denials(const json& document, MachineProfile& profile,
                                const std::string& file) {
  if (const auto volumes = document.find("volumes");
      volumes != document.end() && volumes->is_null()) {
    profile.volume_enumeration_fails = true;
  } else if (volumes != document.end()) {
    if (!volumes->is_array()) {
      return profile_error(file, "\"volumes\" must be a list or null");
    }
    for (const json& item : *volumes) {
      MachineProfile::Volume volume;
      if (Status s = read_volume(item, volume, file); !s) return s;
      profile.volumes.push_back(std::move(volume));
    }
  }
  const auto deny = document.find("deny");
  if (deny == document.end()) return {};
  if (!deny->is_object())
    return profile_error(file, "\"deny\" must be an object");
  for (const Status& s :
       {read_texts(*deny, "registry", profile.denied_registry_keys, file),
        read_texts(*deny, "paths", profile.denied_paths, file),
        read_texts(*deny, "delete", profile.denied_deletes, file),
        read_texts(*deny, "examine", profile.denied_examine, file)}) {
    if (!s) return s;
  }
  return {};
}

// "now_utc" and "file_times"; relative file times count from now_utc, or
// from the host's clock when the profile pins none.
Status read_times(const json& document, MachineProfile& profile,
                  const std::string& file, const UtcTime& wall_clock) {
  if (const auto now = document.find("now_utc"); now != document.end()) {
    const auto parsed = now->is_string()
                            ? parse_rfc3339(now->get<std::string>())
                            : std::nullopt;
    if (!parsed) {
      return profile_error(file,
                           "\"now_utc\" must be an RFC 3339 date-time text");
    }
    profile.now_utc = *parsed;
  }
  const auto times = document.find("file_times");
  if (times == document.end()) return {};
  if (!times->is_object()) {
    return profile_error(file, "\"file_times\" must map paths to times");
  }
  const UtcTime base = profile.now_utc.value_or(wall_clock);
  for (const auto& [path, when] : times->items()) {
    const std::string text = when.is_string() ? when.get<std::string>() : "";
    std::optional<UtcTime> instant = parse_rfc3339(text);
    if (const auto offset = parse_offset_seconds(text)) {
      instant = UtcTime{base.seconds + *offset, base.nanoseconds};
    }
    if (!instant) {
      return profile_error(file, "\"file_times\" \"" + path +
                                     "\": a time such as \"-3h\", \"+1d\" "
                                     "or an RFC 3339 date-time");
    }
    profile.file_times.emplace_back(path, *instant);
  }
  return {};
}

Status read_links(const json& document, MachineProfile& profile,
                  const std::string& file) {
  const auto links = document.find("links");
  if (links == document.end()) return {};
  if (!links->is_object()) {
    return profile_error(file, "\"links\" must map paths to {\"tag\": ...}");
  }
  for (const auto& [path, link] : links->items()) {
    const auto tag = link.is_object() ? link.find("tag") : link.end();
    std::uint32_t value = 0;
    bool ok = link.is_object() && tag != link.end() && tag->is_string();
    if (ok) {
      const std::string text = tag->get<std::string>();
      ok = text.size() > 2 && text.size() <= 10 && text[0] == '0' &&
           (text[1] == 'x' || text[1] == 'X') &&
           text.find_first_not_of("0123456789abcdefABCDEF", 2) ==
               std::string::npos;
      if (ok) value = static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
    }
    if (!ok) {
      return profile_error(file, "\"links\" \"" + path +
                                     "\": \"tag\" must be a hexadecimal "
                                     "text such as \"0xA000000C\"");
    }
    profile.link_tags.emplace_back(path, value);
  }
  return {};
}

}  // namespace

Result<MachineProfile> load_machine_profile(const std::string& root,
                                            const UtcTime& wall_clock) {
  if (!is_directory(root)) {
    return Error{ErrorKind::kNotFound,
                 root + ": the machine profile folder does not exist"};
  }
  MachineProfile profile;
  profile.root = root;
  profile.drives['C'] = "drive_c";
  const std::string file = root + "/machine.json";
  std::ifstream in(file, std::ios::binary);
  if (!in) return profile;
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  json document;
  try {
    document = json::parse(text);
  } catch (const json::parse_error& e) {
    return profile_error(
        file, "line " +
                  std::to_string(line_of(text, e.byte > 0 ? e.byte - 1 : 0)) +
                  ": " + e.what());
  }
  if (Status s = read_fields(document, profile, file); !s) return s.error();
  if (Status s =
          read_u64(document, "tick_count_ms", profile.tick_count_ms, file);
      !s) {
    return s.error();
  }
  if (Status s = read_memory(document, profile, file); !s) return s.error();
  if (const auto vars = document.find("environment"); vars != document.end()) {
    const bool all_text =
        vars->is_object() &&
        std::all_of(vars->begin(), vars->end(),
                    [](const json& v) { return v.is_string(); });
    if (!all_text) {
      return profile_error(file, "\"environment\" must map names to texts");
    }
    for (const auto& [name, value] : vars->items()) {
      profile.environment[name] = value.get<std::string>();
    }
  }
  if (Status s = read_volumes_and_denials(document, profile, file); !s) {
    return s.error();
  }
  if (Status s = read_times(document, profile, file, wall_clock); !s) {
    return s.error();
  }
  if (Status s = read_links(document, profile, file); !s) return s.error();
  return profile;
}

}  // namespace quilmor::sim
