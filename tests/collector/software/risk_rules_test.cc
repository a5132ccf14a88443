/*
 * Exercises classify_software and install_date_text on hand-built InstalledSoftware values, with
 * no machine or registry involved. The classification cases fix the order of the categories, the
 * keyword order within each category and which fields each category reads. Each case starts from a
 * program already marked suspicious with a stale reason, so the expected values prove those fields
 * are overwritten. The install-date table covers which texts are regrouped as year-month-day and
 * which pass through.
 */
#include "collector/software/risk_rules.h"

#include <gtest/gtest.h>

#include "collector/software/software.h"

namespace quilmor {
namespace {

// Builds a program with only name, publisher and install location set; every other field keeps its
// default.
InstalledSoftware program(std::string name,
                          std::optional<std::string> publisher = std::nullopt,
                          std::optional<std::string> location = std::nullopt) {
  InstalledSoftware p;
  p.name = std::move(name);
  p.publisher = std::move(publisher);
  p.install_location = std::move(location);
  return p;
}

TEST(RiskRules, PrecedenceKeywordOrderAndTestedFields) {
  struct Case {
    InstalledSoftware program;
    const char* category;
    std::optional<std::string> reason;
  };
  const std::optional<std::string> none;
  // Name and install folder are tested for every category, but the publisher only for activators.
  // Activators beat remote tools, remote tools beat P2P and mining, and all of these beat the
  // temp-folder rule: AnyDesk in AppData\Local\Temp is remote access. The temp rule matches
  // backslash paths without regard to case, needs a Temp folder under AppData Local or Roaming,
  // and also catches deeper sub-folders.
  const Case cases[] = {
      {program("KMSpico 10.2.0"), "ACTIVADOR_PIRATA",
       "Herramienta de activación ilícita / cracker detectada (kmspico)"},
      // The publisher counts for activators only.
      {program("Activation Helper", "KMSpico Team"), "ACTIVADOR_PIRATA",
       "Herramienta de activación ilícita / cracker detectada (kmspico)"},
      {program("Remote Helper", "TeamViewer Germany GmbH"), "NINGUNO", none},
      {program("Cleaner", "Mining Corp", "C:\\Tools"), "NINGUNO", none},
      {program("Helper", none, "C:\\Program Files\\KMSAuto Net"),
       "ACTIVADOR_PIRATA",
       "Herramienta de activación ilícita / cracker detectada (kmsauto)"},
      // "re-loader" comes before "reloader" and "windows loader".
      {program("Re-Loader Windows Loader"), "ACTIVADOR_PIRATA",
       "Herramienta de activación ilícita / cracker detectada (re-loader)"},
      // An activator that also names a remote tool stays an activator.
      {program("AnyDesk + AAct portable"), "ACTIVADOR_PIRATA",
       "Herramienta de activación ilícita / cracker detectada (aact)"},
      {program("AnyDesk", none, "C:\\Users\\ana\\AppData\\Local\\Temp\\ad"),
       "ACCESO_REMOTO_NO_AUTORIZADO",
       "Software de acceso y control remoto potencial (anydesk)"},
      {program("Soporte", none, "C:\\Program Files\\RustDesk"),
       "ACCESO_REMOTO_NO_AUTORIZADO",
       "Software de acceso y control remoto potencial (rustdesk)"},
      {program("TeamViewer 15 AnyDesk"), "ACCESO_REMOTO_NO_AUTORIZADO",
       "Software de acceso y control remoto potencial (anydesk)"},
      // qBittorrent holds "bittorrent", not "utorrent".
      {program("qBittorrent 4.6.2"), "MINERIA_P2P",
       "Cliente de descarga P2P o software de minería de criptomonedas "
       "(bittorrent)"},
      // "µtorrent" holds no keyword; its folder does, and the publisher is
      // not tested for this category.
      {program("µTorrent", "BitTorrent Inc."), "NINGUNO", none},
      {program("µTorrent", "BitTorrent Inc.",
               "C:\\Users\\ana\\AppData\\Roaming\\uTorrent"),
       "MINERIA_P2P",
       "Cliente de descarga P2P o software de minería de criptomonedas "
       "(utorrent)"},
      {program("Miner GUI", none, "D:\\crypto\\XMRig-6.21"), "MINERIA_P2P",
       "Cliente de descarga P2P o software de minería de criptomonedas "
       "(xmrig)"},
      {program("Updater", none,
               "C:\\Users\\ana\\AppData\\Local\\Temp\\sub\\updater"),
       "UBICACION_ANOMALA",
       "Programa ejecutándose desde directorios temporales de usuario."},
      {program("Updater", none, "C:\\USERS\\ANA\\APPDATA\\ROAMING\\TEMP"),
       "UBICACION_ANOMALA",
       "Programa ejecutándose desde directorios temporales de usuario."},
      {program("Updater", none, "C:\\Users\\ana\\AppData\\Local\\Programs"),
       "NINGUNO", none},
      // Forward slashes are not how Windows writes the path.
      {program("Updater", none, "C:/Users/ana/AppData/Local/Temp"), "NINGUNO",
       none},
      // Full Unicode lower-casing: the Kelvin sign becomes k.
      {program("\u212AMSPICO"), "ACTIVADOR_PIRATA",
       "Herramienta de activación ilícita / cracker detectada (kmspico)"},
      {program("Microsoft Office Professional Plus 2019", "Microsoft"),
       "NINGUNO", none},
  };
  for (const Case& c : cases) {
    // Each case works on a copy that is marked suspicious with a stale reason, so it passes only
    // if classify_software both sets and clears is_suspicious and suspicion_reason.
    InstalledSoftware p = c.program;
    p.is_suspicious = true;
    p.suspicion_reason = "stale";
    classify_software(p);
    EXPECT_EQ(p.risk_category, c.category) << c.program.name;
    EXPECT_EQ(p.suspicion_reason, c.reason) << c.program.name;
    // is_suspicious must match exactly whether a reason was set, so NINGUNO clears both fields.
    EXPECT_EQ(p.is_suspicious, c.reason.has_value()) << c.program.name;
  }
}

TEST(InstallDate, OnlyEightAsciiDigitsAreRewritten) {
  // Surrounding whitespace is trimmed, then exactly eight ASCII digits become YYYY-MM-DD. Seven or
  // nine digits, a letter or fullwidth digits come back unchanged, and blank text gives no date.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"20240131", "2024-01-31"},
      {"  20240131\t", "2024-01-31"},
      {"2024-01-31", "2024-01-31"},
      {"31/01/2024", "31/01/2024"},
      {"2024013", "2024013"},
      {"2024013A", "2024013A"},
      {"202401311", "202401311"},
      // Not a calendar check: the digits are only regrouped.
      {"20241399", "2024-13-99"},
      {"２０２４０１３１", "２０２４０１３１"},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(install_date_text(value), expected) << value;
  }
}

}  // namespace
}  // namespace quilmor
