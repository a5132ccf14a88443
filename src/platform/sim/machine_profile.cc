#include "platform/sim/machine_profile.h"

#include <sys/stat.h>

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
    return profile_error(file, std::string("\"") + key + "\" must be true or false");
  }
  target = it->get<bool>();
  return {};
}

Status read_fields(const json& document, MachineProfile& profile,
                   const std::string& file) {
  if (!document.is_object()) {
    return profile_error(file, "line 1: the document must be a JSON object");
  }
  if (Status s = read_bool(document, "elevated", profile.elevated, file); !s) return s;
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
      const bool valid_letter = letter.size() == 1 && std::isalpha(
          static_cast<unsigned char>(letter[0]));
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

}  // namespace

Result<MachineProfile> load_machine_profile(const std::string& root) {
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
    return profile_error(file, "line " + std::to_string(line_of(text, e.byte > 0 ? e.byte - 1 : 0)) +
                                   ": " + e.what());
  }
  if (Status s = read_fields(document, profile, file); !s) return s.error();
  return profile;
}

}  // namespace quilmor::sim
