#include "install_settings.h"

#include <algorithm>
#include <optional>

#include "common/text.h"
#include "common/windows_path.h"
#include "install_arguments.h"
#include "privilege.h"
#include "report/own_folders.h"
#include "storage_db/custody.h"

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

// The arguments after either flag as assignments, hex values decoded; an
// empty value is left out. A name given twice is refused whatever its
// values: which one an administrator meant cannot be told, and taking the
// first or the last would write a value they did not mean.
// Prints the reason and returns nothing on the first one refused.
std::optional<std::vector<EnvAssignment>> given_settings(
    Console& console, const std::vector<std::string>& arguments) {
  std::vector<EnvAssignment> given;
  const auto call = find_install_arguments(arguments);
  if (!call) return given;
  const std::string flag = call->flag;
  std::vector<std::string> seen;
  for (const std::string& argument : call->assignments) {
    const std::size_t eq = argument.find('=');
    const std::string name = argument.substr(0, eq);
    if (eq == std::string::npos || !installable(name)) {
      console.err("[X] Ajuste no admitido en " + flag + ": " + name +
                  (call->hex ? " (se esperaba NOMBRE=hex con uno de: "
                             : " (se esperaba NOMBRE=valor con uno de: ") +
                  join(installable_settings(), ", ") + ").");
      return std::nullopt;
    }
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
      console.err("[X] " + name + " aparece más de una vez en " + flag +
                  ": no se escribe ningún ajuste (indíquelo una sola vez).");
      return std::nullopt;
    }
    seen.push_back(name);
    EnvAssignment assignment{name, argument.substr(eq + 1)};
    if (call->hex) {
      DecodedValue decoded = decode_hex_value(assignment.value);
      if (!decoded.refusal.empty()) {
        console.err("[X] El valor de " + name + " en " + flag + " tiene " +
                    decoded.refusal +
                    ": se esperaban dos cifras hexadecimales por byte de "
                    "texto UTF-8.");
        return std::nullopt;
      }
      assignment.value = std::move(decoded.value);
    }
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

// Writes `text` to a new private file beside `path`, then renames it over
// `path`: a reader sees the old file or the new one, never half of one,
// and nothing is written through what was at `path`. A staged file an
// earlier attempt left is moved aside first, since a new file never
// replaces one.
bool replace_file(FileSystem& fs, const std::string& path,
                  std::string_view text) {
  const std::string staged = path + ".new";
  (void)fs.rename_file(staged, staged + ".old");
  return fs.write_new_private_file(staged, text) &&
         fs.rename_file(staged, path);
}

// The folder, the files it keeps and its sub-folders made the agent's own
// (OwnFolders), before any secret is written. Returns whether an own .env
// is there to be merged, or nothing (the line said) when the step must end
// having written no setting.
std::optional<bool> prepare_folders(Console& console, OwnFolders& folders,
                                    const std::string& root) {
  const auto refused = [&](const Error& error) {
    console.err("[X] No se escribe ningún ajuste: " + error.message + ".");
    return std::nullopt;
  };
  if (const Status made = folders.create(root); !made) {
    return refused(made.error());
  }
  const auto env = folders.keep_file(root, ".env");
  if (!env) return refused(env.error());
  if (const auto key = folders.keep_file(root, kCustodyPublicKeyName); !key) {
    return refused(key.error());
  }
  for (const char* folder : {"logs", "cache"}) {
    if (const Status made = folders.create(join_path(root, folder)); !made) {
      return refused(made.error());
    }
  }
  return *env;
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
  const std::string key_copy = join_path(root, kCustodyPublicKeyName);
  // The public key named by the installer is read and checked before
  // anything is written; what is copied is the text checked.
  std::optional<std::string> public_key;
  for (const EnvAssignment& assignment : *given) {
    if (assignment.name != "DB_CUSTODY_PUBLIC_KEY") continue;
    if (ascii_lower(assignment.value) == ascii_lower(key_copy)) continue;
    auto key = read_custody_public_key(platform.fs, platform.sealing,
                                       assignment.value);
    if (!key) {
      console.err("[X] La clave pública de custodia " + assignment.value +
                  " " + key.error().message + ": no se escribe ningún ajuste.");
      // A file that is no key, or not one the agent reads (a link, a pipe,
      // too long), is refused as an argument is; one that could not be
      // read now may be read later.
      return key.error().kind == ErrorKind::kInvalid ? kInstallSettingsRefused
                                                     : kNotWritten;
    }
    public_key = std::move(key.value().pem);
  }
  OwnFolders folders(platform.fs, console, platform.clock, root);
  const std::optional<bool> own_env = prepare_folders(console, folders, root);
  if (!own_env) return kNotWritten;

  // The public key checked above is copied beside the .env, which then
  // names the copy.
  for (EnvAssignment& assignment : *given) {
    if (assignment.name != "DB_CUSTODY_PUBLIC_KEY" || !public_key) continue;
    if (!replace_file(platform.fs, key_copy, *public_key)) {
      console.err("[X] No se pudo escribir " + key_copy + ".");
      return kNotWritten;
    }
    console.out("[+] Clave pública de custodia copiada: " + key_copy);
    assignment.value = key_copy;
  }

  const std::string env_path = join_path(root, ".env");
  // Only a .env that is the agent's own is read, as a regular file and no
  // further than a settings file's bound; one that was not has been moved
  // aside unread, and its lines are not carried over.
  std::string old_text;
  if (*own_env) {
    const Result<std::string> text =
        platform.fs.read_own_file(env_path, kSettingsFileBytes);
    if (!text) {
      console.err("[X] No se pudo leer " + env_path + ": " +
                  text.error().message);
      return kNotWritten;
    }
    // Read as the agent reads it (a byte-order mark, UTF-16), so that the
    // lines kept are lines and not bytes of another encoding.
    auto decoded = env_file_text(*text);
    if (!decoded) {
      console.err("[X] No se pudo leer " + env_path +
                  ": no es texto UTF-8, ni UTF-16 con su marca de orden de "
                  "bytes; no se escribe ningún ajuste.");
      return kNotWritten;
    }
    old_text = std::move(*decoded);
  }
  if (given->empty()) {
    console.out("[*] Sin ajustes nuevos: " + env_path +
                (*own_env ? " queda como estaba." : " no existe."));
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
