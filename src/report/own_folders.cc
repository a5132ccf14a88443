/*
 * Makes the agent's folders and kept files its own by walking each path from the root down. It
 * checks each entry's ownership through the FileSystem, and any entry that fails is moved aside
 * under a timestamped name and then made anew. create builds the chain of folders, and keep_file
 * calls create before settling one file. settle decides each entry, while move_aside renames it
 * and reports the move on the console. settled_ holds the comparable form of every path already
 * settled, and moved_ collects each rename; the walk stops at the first entry that cannot be
 * settled.
 */
#include "report/own_folders.h"

#include <algorithm>

#include "common/civil_time.h"
#include "common/text.h"
#include "common/windows_path.h"

namespace quilmor {
namespace {

// Enough for any number of runs in one second; past it the last error
// stands.
constexpr int kMaxAsideAttempts = 100;

// Windows compares paths without regard to case; a trailing separator
// names the same folder.
std::string comparable(std::string_view path) {
  // Example: "C:/ProgramData/Quilmor/" becomes "c:\programdata\quilmor"; the size limit of 3 keeps
  // a drive root such as "c:\" whole.
  std::string text = ascii_lower(path);
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  while (text.size() > 3 && text.back() == '\\') text.pop_back();
  return text;
}

// This uses the same limit as comparable, but it keeps case and the kind of separator, so the
// result is still usable as a path.
std::string without_trailing_separators(std::string path) {
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) {
    path.pop_back();
  }
  return path;
}

// Why an entry that is there is not the agent's own, for the warning line.
std::string why_not_own(const EntryOwnership& entry,
                        EntryOwnership::Kind wanted) {
  using Kind = EntryOwnership::Kind;
  // A kind mismatch reports only the kind; ownership reasons are listed only when the kind is
  // right.
  if (entry.kind != wanted) {
    return entry.kind == Kind::kOther
               ? "no es un archivo ni una carpeta"
               : (wanted == Kind::kFolder ? "no es una carpeta"
                                          : "no es un archivo");
  }
  std::vector<std::string> reasons;
  if (!entry.owner_trusted) {
    reasons.push_back("su propietario no es Administradores ni SYSTEM");
  }
  if (entry.others_granted) {
    reasons.push_back("otras cuentas tienen acceso");
  }
  return join(reasons, "; ");
}

}  // namespace

std::string quilmor_folder(Environment& env) {
  const std::string base = env.get("ProgramData").value_or("C:\\ProgramData");
  return join_path(base, "Quilmor");
}

std::string aside_name(const std::string& path, std::int64_t unix_seconds,
                       int attempt) {
  // "2025-03-14 09:26:53" as "20250314T092653Z": no ":" in a Windows name.
  std::string stamp;
  for (const char c : format_date_time_utc(unix_seconds)) {
    if (c == ' ') {
      stamp += 'T';
    } else if (c != '-' && c != ':') {
      stamp += c;
    }
  }
  // Trailing separators are stripped first, so a folder path "...\cache\" gives
  // "...\cache.<stamp>Z", which lies beside the folder, not inside it.
  std::string name = without_trailing_separators(path) + "." + stamp + "Z";
  // Attempt 0 adds nothing and attempt 1 adds "-2", giving "<path>.20250314T092653Z-2.ajeno".
  if (attempt > 0) name += "-" + std::to_string(attempt + 1);
  return name + ".ajeno";
}

OwnFolders::OwnFolders(FileSystem& fs, Console& console, Clock& clock,
                       std::string root)
    : fs_(fs),
      console_(console),
      clock_(clock),
      root_(without_trailing_separators(std::move(root))) {}

Status OwnFolders::create(const std::string& path) {
  // The folder and, when it lies below the root, each folder above it up
  // to the root.
  std::vector<std::string> chain;
  // chain is filled from path upward. The loop stops at the first folder not strictly below the
  // root, which is the root itself or, for a path outside the root, path alone.
  std::string folder = without_trailing_separators(path);
  const std::string root = comparable(root_);
  while (true) {
    chain.push_back(folder);
    const std::string here = comparable(folder);
    // The separator check keeps "...\quilmor2" from counting as below "...\quilmor". Example:
    // "C:\ProgramData\Quilmor\cache\x" gives the chain x, cache, Quilmor.
    if (here.size() <= root.size() || !here.starts_with(root) ||
        here[root.size()] != '\\') {
      break;
    }
    folder = without_trailing_separators(
        folder.substr(0, folder.find_last_of("\\/")));
  }
  // What lies above the root (ProgramData) is the system's, not judged.
  const std::string& top = chain.back();
  // slash > 2 skips a parent that is only a drive, such as "C:"; for the Quilmor root the parent
  // is "C:\ProgramData".
  if (const std::size_t slash = top.find_last_of("\\/");
      slash != std::string::npos && slash > 2) {
    if (Status made = fs_.create_private_directories(top.substr(0, slash));
        !made) {
      return made;
    }
  }
  // From the root down, so each folder's folder is settled before it.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const auto settled = settle(*it, EntryOwnership::Kind::kFolder);
    if (!settled) return settled.error();
  }
  return {};
}

Result<bool> OwnFolders::keep_file(const std::string& folder,
                                   const std::string& name) {
  if (Status made = create(folder); !made) return made.error();
  return settle(join_path(folder, name), EntryOwnership::Kind::kFile);
}

Result<bool> OwnFolders::settle(const std::string& path,
                                EntryOwnership::Kind kind) {
  const std::string key = comparable(path);
  // A path already settled returns true without looking again, and this includes a file that
  // returned false on its first call.
  if (std::find(settled_.begin(), settled_.end(), key) != settled_.end()) {
    return true;
  }
  const bool folder = kind == EntryOwnership::Kind::kFolder;
  const auto entry = fs_.examine_ownership(path);
  // A link is refused before anything else, so it is never followed or renamed.
  if (entry && entry->kind == EntryOwnership::Kind::kLink) {
    return Error{ErrorKind::kInvalid,
                 path + " es un enlace o una unión: no se sigue ni se aparta"};
  }
  // NotFound means nothing is there. It falls through to creation for a folder, or to false for a
  // file.
  if (!entry && entry.error().kind != ErrorKind::kNotFound) {
    return entry.error();
  }
  if (entry && entry->kind == kind && is_own_entry(*entry)) {
    settled_.push_back(key);
    return true;
  }
  if (entry) {
    const std::string why = why_not_own(*entry, kind);
    if (Status moved = move_aside(path, why, folder); !moved) {
      return moved.error();
    }
  }
  if (!folder) {
    settled_.push_back(key);
    return false;  // the caller writes it anew
  }
  if (Status made = fs_.create_private_folder(path); !made) {
    // The path is prefixed so that the message names which folder could not be created.
    return Error{made.error().kind, path + ": " + made.error().message};
  }
  settled_.push_back(key);
  return true;
}

Status OwnFolders::move_aside(const std::string& path, const std::string& why,
                              bool folder) {
  // The time is read once, so every attempt shares one stamp and only the numbered suffix changes.
  const std::int64_t now = clock_.now_utc().seconds;
  for (int attempt = 0;; ++attempt) {
    const std::string aside = aside_name(path, now, attempt);
    const Status moved = fs_.move_file(path, aside);
    if (moved) {
      moved_.push_back(path + " -> " + aside);
      console_.err("[!] " + std::string(folder ? "La carpeta " : "El archivo ") +
                   path + " no era del agente (" + why + "): apartad" +
                   (folder ? "a" : "o") + " sin leer como " + aside +
                   (folder ? "; se crea de nuevo solo para los administradores "
                             "y SYSTEM. Lo que guardaba no se usa; cambie las "
                             "contraseñas que pudiera contener."
                           : "; se escribe de nuevo solo para los "
                             "administradores y SYSTEM."));
      return {};
    }
    // Only a name collision leads to another attempt. Any other error, or the hundredth collision,
    // fails and leaves the entry in place.
    if (moved.error().kind != ErrorKind::kAlreadyExists ||
        attempt + 1 == kMaxAsideAttempts) {
      return Error{moved.error().kind,
                   path + " no es del agente (" + why +
                       ") y no se pudo apartar: " + moved.error().message};
    }
  }
}

}  // namespace quilmor
