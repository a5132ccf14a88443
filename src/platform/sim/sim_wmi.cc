#include "platform/sim/sim_wmi.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "common/text.h"
#include "platform/sim/wmi_class_file.h"

namespace quilmor::sim {
namespace {

// Namespaces are a few levels deep; far more means a folder loop.
constexpr int kMaxFolderDepth = 32;

namespace fs = std::filesystem;

Error file_error(const fs::path& path, ErrorKind kind,
                 const std::string& detail) {
  return Error{kind, path.string() + ": " + detail};
}

Status read_bytes(const fs::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  if (in) content << in.rdbuf();
  if (!in || in.bad())
    return file_error(path, ErrorKind::kIo, "cannot be read");
  bytes = std::move(content).str();
  return {};
}

bool has_json_extension(const fs::path& path) {
  return ascii_iequals(path.extension().string(), ".json");
}

// Loads one namespace folder and, below it, the namespaces it contains.
Status load_folder(const fs::path& folder, const std::string& key, int depth,
                   SimNamespaces& namespaces) {
  if (depth > kMaxFolderDepth) {
    return file_error(folder, ErrorKind::kInvalid,
                      "namespace folders nested too deeply");
  }
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) return file_error(folder, ErrorKind::kIo, ec.message());
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path() < b.path(); });

  for (const fs::directory_entry& entry : entries) {
    const fs::path& path = entry.path();
    if (entry.is_directory(ec)) {
      const std::string child_key = (key.empty() ? "" : key + "\\") +
                                    ascii_lower(path.filename().string());
      namespaces[child_key];
      if (Status s = load_folder(path, child_key, depth + 1, namespaces); !s)
        return s;
      continue;
    }
    if (entry.is_regular_file(ec) && !key.empty() &&
        ascii_iequals(path.extension().string(), ".stall")) {
      SimClass& marked = namespaces[key][ascii_lower(path.stem().string())];
      if (marked.file.empty()) marked.file = path.string();
      marked.stalls = true;
      continue;
    }
    if (!entry.is_regular_file(ec) || !has_json_extension(path)) continue;
    if (key.empty()) {
      return file_error(path, ErrorKind::kInvalid,
                        "a class file belongs in a namespace folder such as "
                        "wmi/ROOT/CIMV2");
    }
    std::string bytes;
    if (Status s = read_bytes(path, bytes); !s) return s;
    auto instances = read_class_file(bytes);
    if (!instances)
      return file_error(path, ErrorKind::kInvalid, instances.error().message);
    const std::string class_key = ascii_lower(path.stem().string());
    SimNamespace& classes = namespaces[key];
    if (const auto earlier = classes.find(class_key);
        earlier != classes.end() && !earlier->second.stalls) {
      return file_error(
          path, ErrorKind::kInvalid,
          "the class is already defined by " + earlier->second.file);
    }
    SimClass& loaded_class = classes[class_key];
    loaded_class.file = path.string();
    loaded_class.instances = std::move(instances).value();
  }
  return {};
}

}  // namespace

Result<SimNamespaces> load_sim_wmi_classes(const std::string& profile_root) {
  const fs::path root = fs::path(profile_root) / "wmi";
  std::error_code ec;
  const fs::file_status status = fs::status(root, ec);
  SimNamespaces namespaces;
  if (status.type() == fs::file_type::not_found) return namespaces;
  if (ec) return file_error(root, ErrorKind::kIo, ec.message());
  if (status.type() != fs::file_type::directory) {
    return file_error(root, ErrorKind::kInvalid, "must be a folder");
  }
  if (Status s = load_folder(root, "", 0, namespaces); !s) return s.error();
  return namespaces;
}

Result<std::unique_ptr<Wmi>> load_sim_wmi(const std::string& profile_root,
                                          const WaitLimitSource& limits) {
  auto namespaces = load_sim_wmi_classes(profile_root);
  if (!namespaces) return namespaces.error();
  return std::unique_ptr<Wmi>(
      std::make_unique<SimWmi>(std::move(namespaces).value(), limits));
}

}  // namespace quilmor::sim
