/*
 * Reads every program entry from the Uninstall keys of three registry sources and turns each
 * visible entry into an InstalledSoftware. Duplicates are dropped by a name-and-version key, each
 * remaining program is classified, and the list is returned sorted by lower-cased name. The set of
 * seen keys is shared across all sources, so the order of kSources decides which origin a
 * duplicate keeps. The sort works through an index vector, so each program is moved once rather
 * than swapped repeatedly.
 */
#include "collector/software/software.h"

#include <algorithm>
#include <array>
#include <set>

#include "collector/query/registry.h"
#include "collector/software/risk_rules.h"
#include "common/text.h"

namespace quilmor {
namespace {

constexpr std::string_view kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// EstimatedSize is given in kibibytes; multiplying by this gives bytes.
constexpr std::uint64_t kBytesPerKibibyte = 1024;

struct UninstallSource {
  RegistryRoot root;
  RegistryView view;
  std::string_view origin;
};

// The order decides which copy of a program listed twice is kept.
constexpr std::array<UninstallSource, 3> kSources = {{
    {RegistryRoot::kLocalMachine, RegistryView::kView64, "HKLM_64"},
    {RegistryRoot::kLocalMachine, RegistryView::kView32, "HKLM_32"},
    {RegistryRoot::kCurrentUser, RegistryView::kNative, "HKCU"},
}};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A value of only whitespace counts as absent, the same as a missing one.
std::optional<std::string> trimmed_string(RegistryKey& key,
                                          std::string_view name) {
  const auto value = read_reg_string(key, name);
  if (!value) return std::nullopt;
  const std::string_view text = trim(*value);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// Absent for the entries Windows hides from its own programs list: system
// components and updates that belong to a parent product.
std::optional<InstalledSoftware> read_entry(RegistryKey& key) {
  // Only a SystemComponent of exactly 1 hides the entry; 0 or absent keeps it. Any ParentKeyName
  // string, even an empty one, hides it.
  if (read_reg_dword(key, "SystemComponent") == 1u) return std::nullopt;
  if (read_reg_string(key, "ParentKeyName")) return std::nullopt;
  auto name = trimmed_string(key, "DisplayName");
  if (!name) return std::nullopt;

  InstalledSoftware program;
  program.name = std::move(*name);
  program.version = trimmed_string(key, "DisplayVersion");
  program.publisher = trimmed_string(key, "Publisher");
  if (const auto date = read_reg_string(key, "InstallDate")) {
    program.install_date = install_date_text(*date);
  }
  // The value is widened to 64 bits before multiplying, so even the largest DWORD does not wrap.
  // For example, 2048 KiB gives 2097152 bytes.
  program.size_bytes =
      std::uint64_t{read_reg_dword(key, "EstimatedSize").value_or(0)} *
      kBytesPerKibibyte;
  program.install_location = trimmed_string(key, "InstallLocation");
  return program;
}

// The version keeps its letter case: 1.0A and 1.0a are two products.
std::string dedup_key(const InstalledSoftware& program) {
  // "Zoom" and "ZOOM", both at version "5.1", share the key "zoom::5.1"; a missing version gives
  // "zoom::".
  return to_lower(program.name) + "::" + program.version.value_or("");
}

}  // namespace

std::optional<std::string> install_date_text(std::string_view value) {
  const std::string_view text = trim(value);
  if (text.empty()) return std::nullopt;
  // The eight digits are split 4-2-2, so "12345678" becomes "1234-56-78".
  if (text.size() == 8 &&
      std::all_of(text.begin(), text.end(), is_ascii_digit)) {
    return std::string(text.substr(0, 4)) + "-" +
           std::string(text.substr(4, 2)) + "-" +
           std::string(text.substr(6, 2));
  }
  // Text of any other shape, such as seven digits or a value with slashes, is returned trimmed but
  // otherwise unchanged.
  return std::string(text);
}

std::vector<InstalledSoftware> collect_installed_software(Platform& platform) {
  std::vector<InstalledSoftware> programs;
  std::set<std::string, std::less<>> seen;
  for (const UninstallSource& source : kSources) {
    auto uninstall = open_reg_key(platform.registry, source.root, kUninstallKey,
                                  source.view);
    // A source whose Uninstall key cannot be opened is skipped; the other sources still run.
    if (!uninstall) continue;
    for (const std::string& sub_key :
         enum_reg_subkey_names(uninstall.value())) {
      // Each entry is reopened by its full path under the same root and view as its parent.
      auto entry_key = open_reg_key(platform.registry, source.root,
                                    std::string(kUninstallKey) + "\\" + sub_key,
                                    source.view);
      if (!entry_key) continue;
      auto program = read_entry(entry_key.value());
      if (!program) continue;
      // The key is recorded before classification, so the first source's copy wins even if a later
      // copy has more fields filled.
      if (!seen.insert(dedup_key(*program)).second) continue;
      classify_software(*program);
      // Set after classify_software, which writes only the risk fields.
      program->registry_origin = source.origin;
      programs.push_back(std::move(*program));
    }
  }
  // std::string compares as unsigned bytes, which for UTF-8 is code-point
  // order.
  std::vector<std::pair<std::string, std::size_t>> order;
  order.reserve(programs.size());
  for (std::size_t i = 0; i < programs.size(); ++i) {
    order.emplace_back(to_lower(programs[i].name), i);
  }
  // The sort is stable, so programs with equal lowered names keep collection order, for example
  // HKLM_64 before HKCU.
  std::stable_sort(
      order.begin(), order.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<InstalledSoftware> sorted;
  sorted.reserve(programs.size());
  // Each index appears exactly once, so every program is moved once and the old vector keeps only
  // moved-from objects.
  for (const auto& [lowered, index] : order) {
    sorted.push_back(std::move(programs[index]));
  }
  return sorted;
}

}  // namespace quilmor
