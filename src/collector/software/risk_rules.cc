/*
 * Classifies one InstalledSoftware by searching its lower-cased name, publisher and install
 * location against four keyword lists. It flags the first category that matches and stops there.
 * Every path writes all three risk fields, so a program classified again loses a flag that no
 * longer applies.
 */
#include "collector/software/risk_rules.h"

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/text.h"

namespace quilmor {
namespace {

constexpr std::array<std::string_view, 16> kActivatorKeywords = {
    "kmspico",    "kmsauto",  "autokms",          "massgrave",
    "re-loader",  "reloader", "windows loader",   "chew-wga",
    "daz loader", "hwidgen",  "office activator", "windows activator",
    "kms-vl-all", "aact",     "ratiborus",        "kms tools",
};
constexpr std::array<std::string_view, 12> kRemoteAccessKeywords = {
    "anydesk",  "teamviewer", "rustdesk",         "logmein",
    "ammyy",    "radmin",     "supremo",          "tightvnc",
    "ultravnc", "realvnc",    "remote utilities", "splashtop",
};
constexpr std::array<std::string_view, 12> kP2pMiningKeywords = {
    "utorrent", "bittorrent", "deluge",   "transmission", "vuze",    "tixati",
    "xmrig",    "nicehash",   "ethminer", "cryptominer",  "cgminer", "bfgminer",
};
// Windows writes paths with backslashes.
constexpr std::array<std::string_view, 2> kTemporaryFolders = {
    "\\appdata\\local\\temp",
    "\\appdata\\roaming\\temp",
};

// The keyword loop is the outer one, so list order decides which keyword is named. With "reloader"
// in the name and "kmspico" in the location, kmspico is reported because it comes earlier in the
// list.
template <std::size_t N>
std::optional<std::string_view> first_keyword_in(
    const std::array<std::string_view, N>& keywords,
    std::initializer_list<const std::string*> texts) {
  for (const std::string_view keyword : keywords) {
    for (const std::string* text : texts) {
      if (contains(*text, keyword)) return keyword;
    }
  }
  return std::nullopt;
}

// Replaces every "{}" in the pattern; each pattern used here has exactly one.
std::string with_keyword(std::string_view pattern, std::string_view keyword) {
  return replace_all(pattern, "{}", keyword);
}

// Overwrites all three risk fields; the reason is moved into the program.
void flag(InstalledSoftware& program, std::string_view category,
          std::string reason) {
  program.is_suspicious = true;
  program.risk_category = category;
  program.suspicion_reason = std::move(reason);
}

}  // namespace

void classify_software(InstalledSoftware& program) {
  const std::string name = to_lower(program.name);
  // An absent publisher or location becomes an empty string, so the searches below need no
  // optional checks.
  const std::string publisher = to_lower(program.publisher.value_or(""));
  const std::string location = to_lower(program.install_location.value_or(""));

  if (const auto keyword = first_keyword_in(kActivatorKeywords,
                                            {&name, &publisher, &location})) {
    flag(program, "ACTIVADOR_PIRATA",
         with_keyword(
             "Herramienta de activación ilícita / cracker detectada ({})",
             *keyword));
    return;
  }
  // From here on the publisher is no longer searched, so a remote-access vendor named only in
  // Publisher goes unflagged.
  if (const auto keyword =
          first_keyword_in(kRemoteAccessKeywords, {&name, &location})) {
    flag(program, "ACCESO_REMOTO_NO_AUTORIZADO",
         with_keyword("Software de acceso y control remoto potencial ({})",
                      *keyword));
    return;
  }
  if (const auto keyword =
          first_keyword_in(kP2pMiningKeywords, {&name, &location})) {
    flag(program, "MINERIA_P2P",
         with_keyword("Cliente de descarga P2P o software de minería de "
                      "criptomonedas ({})",
                      *keyword));
    return;
  }
  // Only the location is searched, and it was lower-cased above, so a path written as
  // "\AppData\Local\Temp" matches.
  if (first_keyword_in(kTemporaryFolders, {&location})) {
    flag(program, "UBICACION_ANOMALA",
         "Programa ejecutándose desde directorios temporales de usuario.");
    return;
  }
  // Reached only when no list matched; resetting the fields keeps an earlier flag from surviving.
  program.is_suspicious = false;
  program.risk_category = "NINGUNO";
  program.suspicion_reason.reset();
}

}  // namespace quilmor
