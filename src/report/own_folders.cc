#include "report/own_folders.h"

#include <algorithm>

#include "common/text.h"
#include "common/windows_path.h"

namespace quilmor {
namespace {

// Windows compares paths without regard to case; a trailing separator
// names the same folder.
std::string comparable(std::string_view path) {
  std::string text = ascii_lower(path);
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  while (text.size() > 3 && text.back() == '\\') text.pop_back();
  return text;
}

}  // namespace

std::string quilmor_folder(Environment& env) {
  const std::string base = env.get("ProgramData").value_or("C:\\ProgramData");
  return join_path(base, "Quilmor");
}

std::string writable_folder_warning(const std::string& path) {
  return "[!] La carpeta " + path +
         " del agente admite cambios de usuarios sin privilegios de "
         "administrador: sus archivos podrían ser alterados. Restrinja sus "
         "permisos a los administradores y SYSTEM.";
}

OwnFolders::OwnFolders(FileSystem& fs, Console& console, std::string root)
    : fs_(fs), console_(console), root_(std::move(root)) {}

Status OwnFolders::create(const std::string& path) {
  if (Status made = fs_.create_private_directories(path); !made) return made;
  check(path);
  return {};
}

void OwnFolders::check(const std::string& path) {
  // The folder and, when it lies below the root, each folder above it up
  // to the root.
  std::vector<std::string> chain;
  std::string folder = path;
  const std::string root = comparable(root_);
  while (true) {
    while (folder.size() > 3 &&
           (folder.back() == '\\' || folder.back() == '/')) {
      folder.pop_back();
    }
    chain.push_back(folder);
    const std::string here = comparable(folder);
    if (here.size() <= root.size() || !here.starts_with(root) ||
        here[root.size()] != '\\') {
      break;
    }
    folder.erase(folder.find_last_of("\\/"));
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const std::string key = comparable(*it);
    if (std::find(checked_.begin(), checked_.end(), key) != checked_.end()) {
      continue;
    }
    checked_.push_back(key);
    const auto writable = fs_.writable_by_users(*it);
    if (writable && *writable) console_.err(writable_folder_warning(*it));
  }
}

}  // namespace quilmor
