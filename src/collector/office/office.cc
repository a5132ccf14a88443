/*
 * Decides whether Office is installed and how it is licensed, layering three sources in order. The
 * first Office entry of the software list gives edition and version, the Click-to-Run
 * configuration key refines them, and OSPP.VBS run through cscript gives the licence. With neither
 * the entry nor the key, the result keeps "NO_DETECTADO"/"DESCONOCIDO" and installed is never set.
 * Once either is found, every later failure still returns an installed Office with what was
 * learned so far.
 */
#include "collector/office/office.h"

#include <array>
#include <utility>

#include "collector/office/ospp_status.h"
#include "collector/query/command.h"
#include "collector/query/registry.h"
#include "common/text.h"

namespace quilmor {
namespace {

constexpr std::string_view kClickToRunKey =
    "SOFTWARE\\Microsoft\\Office\\ClickToRun\\Configuration";
constexpr std::string_view kNotDetected = "NO_DETECTADO";
constexpr std::string_view kUnknownType = "DESCONOCIDO";

// Tried in this order, and the first that exists wins: Office16 before Office15, and the native
// Program Files before the x86 one.
constexpr std::array<std::string_view, 4> kOsppLocations = {
    "C:\\Program Files\\Microsoft Office\\Office16\\OSPP.VBS",
    "C:\\Program Files (x86)\\Microsoft Office\\Office16\\OSPP.VBS",
    "C:\\Program Files\\Microsoft Office\\Office15\\OSPP.VBS",
    "C:\\Program Files (x86)\\Microsoft Office\\Office15\\OSPP.VBS",
};

struct EditionRule {
  std::array<std::string_view, 2> fragments;  // an empty one matches nothing
  std::string_view edition;
};

// Rules are tried top to bottom, each fragment against the lower-cased IDs, and the first hit
// wins. Example: "ProPlus2021Retail,VisioProRetail" matches "proplus2021retail" and gives the 2021
// name. "proplusvolume" is not a substring of the year-tagged IDs, so the 2016 rule only catches
// the plain form.
constexpr std::array<EditionRule, 6> kEditions = {{
    {{"o365proplus", "proplusretail"}, "Microsoft 365 Apps for Enterprise"},
    {{"o365business", "businessretail"}, "Microsoft 365 Apps for Business"},
    {{"proplus2024volume", ""}, "Microsoft Office LTSC Profesional Plus 2024"},
    {{"proplus2021volume", "proplus2021retail"},
     "Microsoft Office Profesional Plus 2021"},
    {{"proplus2019volume", "proplus2019retail"},
     "Microsoft Office Profesional Plus 2019"},
    {{"proplusvolume", ""}, "Microsoft Office Profesional Plus 2016"},
}};

constexpr std::array<std::string_view, 5> kCompanionWords = {
    "onedrive", "lens", "teams", "power bi", "visual"};

void read_click_to_run(RegistryKey& key, OfficeLicense& office) {
  // Assigned outright, so a missing Platform value clears the architecture.
  office.architecture = read_reg_string(key, "Platform");
  if (auto version = read_reg_string(key, "VersionToReport")) {
    office.version = std::move(version);
  }
  office.channel = read_reg_string(key, "AudienceData");
  if (!office.channel) office.channel = read_reg_string(key, "UpdateChannel");
  if (auto ids = read_reg_string(key, "ProductReleaseIds")) {
    // An edition already taken from the software list is kept; release IDs only fill an absent or
    // empty one.
    if (!office.edition || office.edition->empty()) {
      office.edition = edition_from_release_ids(*ids);
    }
  }
}

std::optional<std::string> find_ospp_script(FileSystem& fs) {
  for (const std::string_view location : kOsppLocations) {
    const std::string path(location);
    if (fs.metadata(path)) return path;
  }
  return std::nullopt;
}

// Without the script, only a Microsoft 365 product says anything: its
// licence lives in the cloud.
void license_without_script(OfficeLicense& office) {
  if (office.edition && contains(to_lower(*office.edition), "365")) {
    office.license_state = "LICENCIADO";
    office.license_type = "SUBSCRIPCION_M365";
    office.details =
        "Suscripción de Microsoft 365 en la nube (vNext Licensing)";
  }
}

}  // namespace

std::string edition_from_release_ids(std::string_view release_ids) {
  const std::string ids = to_lower(release_ids);
  for (const EditionRule& rule : kEditions) {
    for (const std::string_view fragment : rule.fragments) {
      if (!fragment.empty() && contains(ids, fragment)) {
        return std::string(rule.edition);
      }
    }
  }
  // No rule matched, so the IDs are wrapped as given with their original case kept:
  // "VisioProRetail" gives "Microsoft Office (VisioProRetail)".
  return "Microsoft Office (" + std::string(release_ids) + ")";
}

const InstalledSoftware* find_office_entry(
    const std::vector<InstalledSoftware>& software) {
  for (const InstalledSoftware& program : software) {
    const std::string name = to_lower(program.name);
    if (!contains(name, "office") && !contains(name, "microsoft 365")) continue;
    bool companion = false;
    for (const std::string_view word : kCompanionWords) {
      // Any companion word anywhere in the name disqualifies it, so "Microsoft Visual Studio Tools
      // for Office Runtime" is skipped through "visual".
      companion = companion || contains(name, word);
    }
    if (!companion) return &program;
  }
  return nullptr;
}

OfficeLicense collect_office_license(
    Platform& platform, const std::vector<InstalledSoftware>& software) {
  OfficeLicense office;
  office.license_state = kNotDetected;
  office.license_type = kUnknownType;
  const InstalledSoftware* entry = find_office_entry(software);
  if (entry != nullptr) {
    office.edition = entry->name;
    office.version = entry->version;
  }
  auto key = open_reg_key(platform.registry, RegistryRoot::kLocalMachine,
                          kClickToRunKey, RegistryView::kNative);
  if (key) {
    read_click_to_run(key.value(), office);
  } else if (entry == nullptr) {
    return office;
  }
  office.installed = true;

  const auto script = find_ospp_script(platform.fs);
  if (!script) {
    license_without_script(office);
    return office;
  }
  // The script's exit code says nothing the output does not.
  const auto ran = run_command(platform.processes, "cscript.exe",
                               {"//nologo", *script, "/dstatus"});
  // If cscript cannot be started, the licence stays not detected and of unknown type.
  if (!ran) return office;
  const OsppStatus status = parse_ospp_dstatus(ran->stdout_text);
  office.license_state = ospp_license_state(status);
  office.license_type = ospp_license_type(status);
  office.details = ospp_details(status);
  return office;
}

}  // namespace quilmor
