#include "install_settings.h"

#include <algorithm>
#include <optional>

#include "common/text.h"
#include "common/windows_path.h"
#include "privilege.h"
#include "report/own_folders.h"

namespace quilmor {
namespace {

constexpr int kNotWritten = 4;

// The public key's name beside the .env.
constexpr const char* kCustodyPublicKeyName = "custody.pub.pem";

bool installable(std::string_view name) {
  const auto& names = installable_settings();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The line the .env gets for an assignment, when the loader reads it back
// as the same value.
std::optional<std::string> env_line(const EnvAssignment& assignment) {
  const std::string line = assignment.name + "=" + assignment.value;
  if (line.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  const auto parsed = parse_env_text(line);
  if (parsed.size() != 1 || parsed[0].value != assignment.value) {
    return std::nullopt;
  }
  return line;
}

// The arguments after the flag as assignments; an empty value is left out.
// Prints the reason and returns nothing on the first one refused.
std::optional<std::vector<EnvAssignment>> given_settings(
    Console& console, const std::vector<std::string>& arguments) {
  std::vector<EnvAssignment> given;
  const auto flag =
      std::find(arguments.begin(), arguments.end(), kInstallSettingsFlag);
  for (auto it = flag == arguments.end() ? flag : flag + 1;
       it != arguments.end(); ++it) {
    const std::size_t eq = it->find('=');
    const std::string name = it->substr(0, eq);
    if (eq == std::string::npos || !installable(name)) {
      console.err("[X] Ajuste no admitido en " +
                  std::string(kInstallSettingsFlag) + ": " + name +
                  " (se esperaba NOMBRE=valor con uno de: " +
                  join(installable_settings(), ", ") + ").");
      return std::nullopt;
    }
    EnvAssignment assignment{name, it->substr(eq + 1)};
    if (assignment.value.empty()) continue;
    if (!env_line(assignment)) {
      console.err("[X] El valor de " + name +
                  " no cabe en una línea de .env (saltos de línea, o "
                  "espacios o comillas en los extremos).");
      return std::nullopt;
    }
    given.push_back(std::move(assignment));
  }
  return given;
}

// Writes `text` beside `path`, then renames it over `path`: a reader sees
// the old file or the new one, never half of one. A staged file an earlier
// attempt left is moved aside first, since write_new_file never replaces.
bool replace_file(FileSystem& fs, const std::string& path,
                  std::string_view text) {
  const std::string staged = path + ".new";
  (void)fs.rename_file(staged, staged + ".old");
  return fs.write_new_file(staged, text) && fs.rename_file(staged, path);
}

}  // namespace

const std::vector<std::string>& installable_settings() {
  static const std::vector<std::string> names = {
      "DB_HOST",   "DB_PORT",   "DB_USER",        "DB_PASSWORD",
      "DB_NAME",   "DB_SSL_CA", "DB_CUSTODY_KEY", "DB_CUSTODY_PUBLIC_KEY",
      "AUTO_CLEAN"};
  return names;
}

std::string merge_env_text(std::string_view text,
                           const std::vector<EnvAssignment>& given) {
  std::vector<bool> written(given.size(), false);
  std::string merged;
  for (const std::string& line : lines(text)) {
    // The line as the loader reads it: one assignment, or none.
    const auto parsed = parse_env_text(line);
    std::size_t index = given.size();
    if (parsed.size() == 1) {
      for (std::size_t i = 0; i < given.size(); ++i) {
        if (given[i].name == parsed[0].name) index = i;
      }
    }
    if (index == given.size()) {
      merged += line;
      merged += '\n';
      continue;
    }
    if (written[index]) continue;
    written[index] = true;
    merged += given[index].name + "=" + given[index].value + "\n";
  }
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (!written[i]) merged += given[i].name + "=" + given[i].value + "\n";
  }
  return merged;
}

int install_settings(Platform& platform,
                     const std::vector<std::string>& arguments) {
  Console& console = platform.console;
  auto given = given_settings(console, arguments);
  if (!given) return kInstallSettingsRefused;
  if (!is_process_elevated(platform.elevation)) {
    print_not_elevated_warning(console);
    return exit_not_elevated(console);
  }
  const std::string root = quilmor_folder(platform.env);
  OwnFolders folders(platform.fs, console, root);
  for (const char* folder : {"", "logs", "cache"}) {
    const std::string path = *folder ? join_path(root, folder) : root;
    if (const Status made = folders.create(path); !made) {
      console.err("[X] No se pudo crear " + path + ": " + made.error().message);
      return kNotWritten;
    }
  }

  // The public key file named by the installer is copied beside the .env,
  // which then names the copy.
  const std::string key_copy = join_path(root, kCustodyPublicKeyName);
  for (EnvAssignment& assignment : *given) {
    if (assignment.name != "DB_CUSTODY_PUBLIC_KEY") continue;
    if (ascii_lower(assignment.value) == ascii_lower(key_copy)) continue;
    const Result<std::string> key = platform.fs.read_file(assignment.value);
    if (!key) {
      console.err("[X] No se pudo leer la clave pública " + assignment.value +
                  ": " + key.error().message);
      return kNotWritten;
    }
    if (!replace_file(platform.fs, key_copy, *key)) {
      console.err("[X] No se pudo escribir " + key_copy + ".");
      return kNotWritten;
    }
    console.out("[+] Clave pública de custodia copiada: " + key_copy);
    assignment.value = key_copy;
  }

  const std::string env_path = join_path(root, ".env");
  std::string old_text;
  if (platform.fs.metadata(env_path)) {
    const Result<std::string> text = platform.fs.read_file(env_path);
    if (!text) {
      console.err("[X] No se pudo leer " + env_path + ": " +
                  text.error().message);
      return kNotWritten;
    }
    old_text = *text;
  }
  if (given->empty()) {
    console.out("[*] Sin ajustes nuevos: " + env_path + " queda como estaba.");
    return 0;
  }
  if (!replace_file(platform.fs, env_path, merge_env_text(old_text, *given))) {
    console.err("[X] No se pudo escribir " + env_path + ".");
    return kNotWritten;
  }
  std::vector<std::string> names;
  for (const EnvAssignment& assignment : *given) {
    names.push_back(assignment.name);
  }
  console.out("[+] Configuración escrita en " + env_path + ": " +
              join(names, ", ") + ".");
  return 0;
}

}  // namespace quilmor
