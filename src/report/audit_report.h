// The audit report: plain records filled by the collectors and read by the
// summary, the JSON writer, the cache file and the database layer. The JSON
// keys and their order are set by report_fields.h, not by the member order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quilmor {

// The optional members can tell an unknown value from an empty one, which the plain strings
// cannot; uptime is a count of seconds and starts at 0.
struct SystemInfo {
  std::string hostname;
  std::string uuid;
  std::string domain_workgroup;
  std::uint64_t uptime_seconds = 0;
  std::optional<std::string> manufacturer;
  std::optional<std::string> model;
  std::optional<std::string> system_family;
  std::optional<std::string> serial_number;
};

// days_since_last_patch is a signed 64-bit optional, so it can hold a negative count as well as
// none at all.
struct OsInfo {
  std::string name;
  std::string version_display;
  std::string build;
  std::uint32_t ubr = 0;
  std::string architecture;
  std::optional<std::string> install_date;
  std::optional<std::string> last_patch_date;
  std::optional<std::int64_t> days_since_last_patch;
  bool win11_compatible = false;
};

// Held by value inside MotherboardInfo, so copying the motherboard record copies the TPM state
// with it.
struct TpmInfo {
  bool present = false;
  std::string spec_version;
  bool enabled = false;
};

struct MotherboardInfo {
  std::string manufacturer;
  std::string product;
  std::string serial_number;
  std::string bios_version;
  std::string bios_date;
  std::string boot_mode;
  bool secure_boot_enabled = false;
  TpmInfo tpm;
};

// The counts and the clock are unsigned 32-bit and stay 0 unless a collector sets them.
struct CpuInfo {
  std::string name;
  std::string manufacturer;
  std::string socket;
  std::uint32_t cores_physical = 0;
  std::uint32_t threads_logical = 0;
  std::uint32_t base_clock_mhz = 0;
  bool win11_compatible = false;
};

struct MemoryModule {
  std::string bank_label;
  std::uint64_t capacity_bytes = 0;
  std::string manufacturer;
  std::string part_number;
  std::string serial_number;
  std::string memory_type;
  std::uint32_t speed_mts = 0;
};

// The totals are 64-bit byte counts, and usage is a float percentage. modules may be empty even
// when the slot counts are not, because nothing here ties them together.
struct MemoryInfo {
  std::uint64_t total_capacity_bytes = 0;
  std::uint64_t free_bytes = 0;
  float usage_percentage = 0.0f;
  std::uint32_t slots_total = 0;
  std::uint32_t slots_used = 0;
  std::vector<MemoryModule> modules;
};

// Wear and temperature are optional because either can be unknown; the temperature is signed, so
// values below zero fit.
struct PhysicalDrive {
  std::uint32_t index = 0;
  std::string model;
  std::string serial_number;
  std::string bus_type;
  std::uint64_t size_bytes = 0;
  std::string smart_health;
  std::optional<std::uint32_t> wear_percentage;
  std::optional<std::int32_t> temperature_celsius;
};

// free_percentage is stored, not worked out from the two byte counts, so it must be kept in step
// with them.
struct LogicalVolume {
  std::string letter;
  std::string label;
  std::string filesystem;
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;
  float free_percentage = 0.0f;
  bool bitlocker_encrypted = false;
};

struct StorageInfo {
  std::vector<PhysicalDrive> physical_drives;
  std::vector<LogicalVolume> logical_volumes;
};

struct GpuInfo {
  std::string name;
  std::string driver_version;
  std::string driver_date;
  std::uint64_t vram_bytes = 0;
};

struct NetworkAdapter {
  std::string description;
  std::string mac_address;
  std::vector<std::string> ip_addresses;
  std::uint32_t speed_mbps = 0;
  bool dhcp_enabled = false;
};

// total_reclaimable_bytes is a stored member, not a sum the struct computes, so whoever changes
// one of the byte counts must update it too.
struct HygieneInfo {
  std::uint64_t windows_old_bytes = 0;
  std::uint64_t softwaredistribution_bytes = 0;
  std::uint64_t temp_system_bytes = 0;
  std::uint64_t memory_dump_bytes = 0;
  std::uint64_t recycle_bin_bytes = 0;
  std::uint64_t hiberfil_bytes = 0;
  std::uint64_t total_reclaimable_bytes = 0;
  std::uint64_t last_cleanup_bytes = 0;
  std::uint32_t last_cleanup_files = 0;
  std::optional<std::string> last_cleanup_date;
};

struct LocalUser {
  std::string username;
  std::string full_name;
  bool is_admin = false;
  bool enabled = false;
  std::optional<std::string> last_logon;
  std::optional<std::int64_t> days_inactive;
  bool password_expires = false;
  std::string profile_path;
  std::uint64_t profile_size_bytes = 0;
};

// Holds the recovery key in plain memory, so any copy of the report or of this struct carries the
// key along.
struct SecurityInfo {
  std::string antivirus_name;
  bool antivirus_enabled = false;
  bool signatures_up_to_date = false;
  bool firewall_enabled = false;
  bool uac_enabled = false;
  std::uint32_t screen_lock_timeout_minutes = 0;
  bool bitlocker_enabled = false;
  float bitlocker_encryption_pct = 0.0f;
  std::string bitlocker_method;
  std::string bitlocker_recovery_key_id;
  // Memory only: handed to the database for custody, never serialised.
  std::string bitlocker_recovery_key;
};

struct StartupApp {
  std::string name;
  std::string command;
  std::string location;
};

// AuditReport holds this struct as an optional, so a report can carry no cleaning result at all.
struct CleanReport {
  std::uint64_t bytes_freed = 0;
  std::uint32_t files_deleted = 0;
  std::uint64_t tmp_bytes = 0;
  std::uint64_t chk_bytes = 0;
  std::uint64_t log_bytes = 0;
  std::uint64_t swdist_bytes = 0;
  std::uint64_t dumps_bytes = 0;
  std::uint64_t recycle_bin_bytes = 0;
  std::uint32_t duration_ms = 0;
  std::string run_mode;
};

// Only the name, the size, the suspicion flag, the risk category and the registry origin are
// always present; the other members are optional.
struct InstalledSoftware {
  std::string name;
  std::optional<std::string> version;
  std::optional<std::string> publisher;
  std::optional<std::string> install_date;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> install_location;
  bool is_suspicious = false;
  std::string risk_category;
  std::optional<std::string> suspicion_reason;
  std::string registry_origin;
};

struct OfficeLicense {
  bool installed = false;
  std::optional<std::string> edition;
  std::optional<std::string> version;
  std::optional<std::string> architecture;
  std::optional<std::string> channel;
  std::string license_state;
  std::string license_type;
  std::optional<std::string> details;
};

// Holds every section by value, so copying a report copies all its vectors and the recovery key as
// well.
struct AuditReport {
  std::string agent_version;
  std::string timestamp_utc;
  SystemInfo system;
  OsInfo os;
  MotherboardInfo motherboard;
  CpuInfo cpu;
  MemoryInfo memory;
  StorageInfo storage;
  std::vector<GpuInfo> gpu;
  std::vector<NetworkAdapter> network;
  HygieneInfo hygiene;
  std::vector<LocalUser> users;
  SecurityInfo security;
  std::vector<StartupApp> startup_apps;
  std::optional<CleanReport> clean_report;
  std::vector<InstalledSoftware> installed_software;
  OfficeLicense office_license;
};

}  // namespace quilmor
