/*
 * Loads a simulated machine from a profile folder, whose machine.json is optional. The file is
 * decoded and parsed into a line-annotated JsonNode tree. Section readers then copy fields,
 * memory, volumes, denials, times and links into a MachineProfile that starts from defaults.
 * Reader holds the file name and the typed getters they share: an absent key keeps the default,
 * and a wrong kind fails as kInvalid naming the file and the value's line. The first failing check
 * in reading order is what the caller sees.
 */
#include "platform/sim/machine_profile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/sim/json_line_tree.h"

namespace quilmor::sim {
namespace {

using Kind = JsonNode::Kind;

// Also false when stat fails, so an unreadable path counts as missing.
bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Every complaint names the file and the line of the value at fault.
class Reader {
 public:
  explicit Reader(std::string file) : file_(std::move(file)) {}

  Status fail(const JsonNode& at, const std::string& detail) const {
    return Error{ErrorKind::kInvalid,
                 file_ + ": line " + std::to_string(at.line) + ": " + detail};
  }

  // Rule shared by the getters: an absent key leaves `target` untouched and succeeds. With
  // duplicate names, member() returns the first one.
  Status boolean(const JsonNode& object, const char* key, bool& target) const {
    const JsonNode* value = object.member(key);
    if (value == nullptr) return {};
    if (value->kind != Kind::kBoolean) {
      return fail(*value, quoted(key) + " must be true or false");
    }
    target = value->boolean;
    return {};
  }

  // Only kUnsigned is accepted: -1 is kSigned and 5.0 is kReal, so both are refused, while 0
  // passes.
  Status u64(const JsonNode& object, const char* key,
             std::uint64_t& target) const {
    const JsonNode* value = object.member(key);
    if (value == nullptr) return {};
    if (value->kind != Kind::kUnsigned) {
      return fail(*value,
                  quoted(key) + " must be a whole number of zero or more");
    }
    target = value->unsigned_value;
    return {};
  }

  Status text(const JsonNode& object, const char* key,
              std::string& target) const {
    const JsonNode* value = object.member(key);
    if (value == nullptr) return {};
    if (value->kind != Kind::kText) {
      return fail(*value, quoted(key) + " must be a text");
    }
    target = value->text;
    return {};
  }

  // Elements are gathered separately and assigned only when every one is text, so a failure leaves
  // `target` unchanged.
  Status texts(const JsonNode& object, const char* key,
               std::vector<std::string>& target) const {
    const JsonNode* value = object.member(key);
    if (value == nullptr) return {};
    if (value->kind != Kind::kArray) {
      return fail(*value, quoted(key) + " must be a list of texts");
    }
    std::vector<std::string> read;
    for (const JsonNode& element : value->elements) {
      if (element.kind != Kind::kText) {
        return fail(element, quoted(key) + " must be a list of texts");
      }
      read.push_back(element.text);
    }
    target = std::move(read);
    return {};
  }

  static std::string quoted(std::string_view key) {
    return "\"" + std::string(key) + "\"";
  }

 private:
  std::string file_;
};

Status read_fields(const Reader& r, const JsonNode& document,
                   MachineProfile& profile) {
  if (Status s = r.boolean(document, "elevated", profile.elevated); !s) {
    return s;
  }
  if (Status s = r.boolean(document, "executable_path_known",
                           profile.executable_path_known);
      !s) {
    return s;
  }
  // Any other text, or a value that is not text, is refused.
  if (const JsonNode* uac = document.member("uac")) {
    if (uac->kind != Kind::kText ||
        (uac->text != "accept" && uac->text != "refuse")) {
      return r.fail(*uac, "\"uac\" must be \"accept\" or \"refuse\"");
    }
    profile.uac_accepts = uac->text == "accept";
  }
  if (const JsonNode* drives = document.member("drives")) {
    if (drives->kind != Kind::kObject) {
      return r.fail(*drives, "\"drives\" must be an object");
    }
    // Every member is applied, so a later duplicate letter overwrites an earlier one. Letters are
    // upper-cased, so "c" replaces the default C entry. A bad letter is reported at its value's
    // line.
    for (const JsonMember& drive : drives->members) {
      const bool valid_letter =
          drive.name.size() == 1 &&
          std::isalpha(static_cast<unsigned char>(drive.name[0]));
      if (!valid_letter || drive.value->kind != Kind::kText) {
        return r.fail(*drive.value,
                      "\"drives\" maps one drive letter to a folder text");
      }
      profile.drives[static_cast<char>(std::toupper(
          static_cast<unsigned char>(drive.name[0])))] = drive.value->text;
    }
  }
  if (Status s = r.u64(document, "tick_count_ms", profile.tick_count_ms); !s) {
    return s;
  }
  // Names are kept as written, and a later duplicate name overwrites an earlier one.
  if (const JsonNode* vars = document.member("environment")) {
    if (vars->kind != Kind::kObject) {
      return r.fail(*vars, "\"environment\" must map names to texts");
    }
    for (const JsonMember& var : vars->members) {
      if (var.value->kind != Kind::kText) {
        return r.fail(*var.value, "\"environment\" must map names to texts");
      }
      profile.environment[var.name] = var.value->text;
    }
  }
  return {};
}

Status read_memory(const Reader& r, const JsonNode& document,
                   MachineProfile& profile) {
  const JsonNode* memory = document.member("memory");
  if (memory == nullptr) return {};
  // null clears `memory`, leaving the profile with no memory status. An object sets it, and a
  // count it omits keeps MemoryStatus's default.
  if (memory->kind == Kind::kNull) {
    profile.memory.reset();
    return {};
  }
  if (memory->kind != Kind::kObject) {
    return r.fail(*memory, "\"memory\" must be an object or null");
  }
  MachineProfile::MemoryStatus status;
  if (Status s = r.u64(*memory, "total_phys", status.total_phys); !s) return s;
  if (Status s = r.u64(*memory, "avail_phys", status.avail_phys); !s) return s;
  profile.memory = status;
  return {};
}

Status read_volume(const Reader& r, const JsonNode& item,
                   MachineProfile::Volume& v) {
  static const char* const kDriveTypes[] = {"fixed", "removable", "remote",
                                            "cdrom", "ramdisk",   "unknown"};
  if (item.kind != Kind::kObject) {
    return r.fail(item, "every entry of \"volumes\" must be an object");
  }
  // The braced list runs every read in order before the loop starts, so fields after a failing one
  // are still copied into `v`. The first failure in list order is the one returned.
  for (const Status& s :
       {r.text(item, "name", v.name), r.text(item, "drive_type", v.drive_type),
        r.text(item, "label", v.label),
        r.text(item, "filesystem", v.filesystem),
        r.texts(item, "mount_paths", v.mount_paths),
        r.u64(item, "total_bytes", v.total_bytes),
        r.u64(item, "free_bytes", v.free_bytes),
        r.boolean(item, "info_readable", v.info_readable),
        r.boolean(item, "openable", v.openable),
        r.boolean(item, "size_readable", v.size_readable)}) {
    if (!s) return s;
  }
  // drive_type must be exactly one of the six lower-case names above.
  if (std::find(std::begin(kDriveTypes), std::end(kDriveTypes), v.drive_type) ==
      std::end(kDriveTypes)) {
    return r.fail(*item.member("drive_type"),
                  "unknown \"drive_type\" \"" + v.drive_type + "\"");
  }
  return {};
}

Status read_volumes_and_denials(const Reader& r, const JsonNode& document,
                                MachineProfile& profile) {
  if (const JsonNode* volumes = document.member("volumes")) {
    if (volumes->kind == Kind::kNull) {
      // null marks volume enumeration as failing, while an empty list just adds no volumes.
      profile.volume_enumeration_fails = true;
    } else if (volumes->kind != Kind::kArray) {
      return r.fail(*volumes, "\"volumes\" must be a list or null");
    } else {
      for (const JsonNode& item : volumes->elements) {
        MachineProfile::Volume volume;
        if (Status s = read_volume(r, item, volume); !s) return s;
        profile.volumes.push_back(std::move(volume));
      }
    }
  }
  const JsonNode* deny = document.member("deny");
  if (deny == nullptr) return {};
  if (deny->kind != Kind::kObject) {
    return r.fail(*deny, "\"deny\" must be an object");
  }
  // Each of the four lists is optional and replaces its target only when every entry is text.
  for (const Status& s :
       {r.texts(*deny, "registry", profile.denied_registry_keys),
        r.texts(*deny, "paths", profile.denied_paths),
        r.texts(*deny, "delete", profile.denied_deletes),
        r.texts(*deny, "examine", profile.denied_examine)}) {
    if (!s) return s;
  }
  return {};
}

// "now_utc" and "file_times"; relative file times count from now_utc, or
// from the host's clock when the profile pins none.
Status read_times(const Reader& r, const JsonNode& document,
                  MachineProfile& profile, const UtcTime& wall_clock) {
  if (const JsonNode* now = document.member("now_utc")) {
    const auto parsed =
        now->kind == Kind::kText ? parse_rfc3339(now->text) : std::nullopt;
    if (!parsed) {
      return r.fail(*now, "\"now_utc\" must be an RFC 3339 date-time text");
    }
    profile.now_utc = *parsed;
  }
  const JsonNode* times = document.member("file_times");
  if (times == nullptr) return {};
  if (times->kind != Kind::kObject) {
    return r.fail(*times, "\"file_times\" must map paths to times");
  }
  // The base is taken after now_utc has been read, so relative times count from the profile's own
  // now.
  const UtcTime base = profile.now_utc.value_or(wall_clock);
  for (const JsonMember& entry : times->members) {
    const std::string text =
        entry.value->kind == Kind::kText ? entry.value->text : "";
    std::optional<UtcTime> instant = parse_rfc3339(text);
    // An offset of N seconds overrides any date-time reading with base.seconds + N, keeping base's
    // nanoseconds. With a base of 100000 seconds and an offset of -10800, the instant is at 89200.
    if (const auto offset = parse_offset_seconds(text)) {
      instant = UtcTime{base.seconds + *offset, base.nanoseconds};
    }
    if (!instant) {
      return r.fail(*entry.value, "\"file_times\" \"" + entry.name +
                                      "\": a time such as \"-3h\", \"+1d\" "
                                      "or an RFC 3339 date-time");
    }
    // Entries keep file order, and each records the value's line.
    profile.file_times.push_back({entry.name, *instant, entry.value->line});
  }
  return {};
}

// Accepts 0x or 0X followed by one to eight hex digits, so the result always fits 32 bits.
// "0xA000000C" (10 characters) passes; "0x" and "0x123456789" do not.
std::optional<std::uint32_t> parse_tag(const std::string& text) {
  if (text.size() <= 2 || text.size() > 10 || text[0] != '0' ||
      (text[1] != 'x' && text[1] != 'X') ||
      text.find_first_not_of("0123456789abcdefABCDEF", 2) !=
          std::string::npos) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
}

Status read_links(const Reader& r, const JsonNode& document,
                  MachineProfile& profile) {
  const JsonNode* links = document.member("links");
  if (links == nullptr) return {};
  if (links->kind != Kind::kObject) {
    return r.fail(*links, "\"links\" must map paths to {\"tag\": ...}");
  }
  for (const JsonMember& link : links->members) {
    const JsonNode* tag =
        link.value->kind == Kind::kObject ? link.value->member("tag") : nullptr;
    const auto value = tag != nullptr && tag->kind == Kind::kText
                           ? parse_tag(tag->text)
                           : std::nullopt;
    if (!value) {
      // The complaint points at the tag when there is one, otherwise at the link's value.
      return r.fail(tag != nullptr ? *tag : *link.value,
                    "\"links\" \"" + link.name +
                        "\": \"tag\" must be a hexadecimal text such as "
                        "\"0xA000000C\"");
    }
    profile.link_tags.emplace_back(link.name, *value);
  }
  return {};
}

}  // namespace

Result<MachineProfile> load_machine_profile(const std::string& root,
                                            const UtcTime& wall_clock) {
  // A missing folder is kNotFound, while every fault in the content is kInvalid.
  if (!is_directory(root)) {
    return Error{ErrorKind::kNotFound,
                 root + ": the machine profile folder does not exist"};
  }
  MachineProfile profile;
  profile.root = root;
  // The default drive map, kept unless "drives" names C.
  profile.drives['C'] = "drive_c";
  const std::string file = root + "/machine.json";
  std::ifstream in(file, std::ios::binary);
  // A folder without a readable machine.json yields the defaults alone, not an error.
  if (!in) return profile;
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string text;
  JsonNode document;
  // Decode and parse faults use the same file-and-line form as the readers' own messages.
  if (auto bad = decode_file(buffer.str(), text)) {
    return Error{
        ErrorKind::kInvalid,
        file + ": line " + std::to_string(bad->line) + ": " + bad->detail};
  }
  if (auto bad = parse_json(text, document)) {
    return Error{
        ErrorKind::kInvalid,
        file + ": line " + std::to_string(bad->line) + ": " + bad->detail};
  }
  const Reader reader(file);
  if (document.kind != Kind::kObject) {
    return reader.fail(document, "the document must be a JSON object").error();
  }
  // The braced list runs all five sections, each writing into `profile`, before any status is
  // checked. The first failure in this order is returned, and the partly filled profile is
  // dropped.
  for (const Status& s : {read_fields(reader, document, profile),
                          read_memory(reader, document, profile),
                          read_volumes_and_denials(reader, document, profile),
                          read_times(reader, document, profile, wall_clock),
                          read_links(reader, document, profile)}) {
    if (!s) return s.error();
  }
  return profile;
}

}  // namespace quilmor::sim
