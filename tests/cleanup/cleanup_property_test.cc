// The cleanup over randomised drives, checked against a model of its rules:
// the delete and remove calls are exactly those the rules select, every
// other file is unchanged, and a dry run changes nothing while counting
// what the model selects. Each tree has its own seed, printed on failure;
// QUILMOR_CLEANUP_SEED=<n> replays one tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cleanup/cleanup.h"
#include "common/text.h"
#include "support/capture_console.h"
#include "support/machine_fixture.h"

namespace quilmor {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kTrees = 200;

// One entry of the model drive, keyed in Drive::nodes by its full Windows path. A link node with
// directory set stands for a folder link or junction; children holds full paths, not bare names.
struct Node {
  bool directory = false;
  bool link = false;
  std::uint64_t size = 0;
  std::int64_t offset_s = 0;  // write time relative to the pinned clock
  // write() lists the path under the machine's "delete" denials, and the model's take then fails
  // for it in a real run.
  bool deny_delete = false;
  // write() lists the path under "paths". sweep skips such a folder, and the FOUND handling does
  // not enter it.
  bool deny_list = false;
  std::vector<std::string> children;  // paths
};

// Bytes per category that the model expects, matched by expect_counts to the CleanReport fields
// (papelera to recycle_bin_bytes). files counts every successful take across all categories.
struct Counts {
  std::uint64_t tmp = 0, chk = 0, log = 0, swdist = 0, dumps = 0, papelera = 0;
  std::uint32_t files = 0;
};

// The tree a test writes, and the rules applied to it.
class Drive {
 public:
  // Every random choice goes through pick on this generator, so one seed always rebuilds the same
  // tree.
  explicit Drive(std::uint64_t seed) : random_(seed) {}

  // std::map keeps paths sorted, so write() and children_of("C:") visit entries in the same order
  // on every run.
  std::map<std::string, Node> nodes;

  // ---- generation ----
  std::string add(const std::string& parent, const std::string& name,
                  Node node) {
    // The entry is linked to its parent only if the parent is already modelled. "C:" is never a
    // node, so top-level entries are found by children_of scanning paths.
    const std::string path = child_path(parent, name);
    nodes[path] = std::move(node);
    if (nodes.count(parent) != 0) nodes[parent].children.push_back(path);
    return path;
  }
  std::string ensure_folder(const std::string& path) {
    if (nodes.count(path) != 0) return path;
    // Ancestors are created first, and the recursion stops at the drive. For "C:\\Windows\\Temp"
    // it creates "C:\\Windows", whose parent "C:" has size 2 and is not modelled.
    const std::size_t cut = path.rfind('\\');
    const std::string parent = path.substr(0, cut);
    if (parent.size() > 2) ensure_folder(parent);
    Node folder;
    folder.directory = true;
    nodes[path] = folder;
    if (nodes.count(parent) != 0) nodes[parent].children.push_back(path);
    return path;
  }
  std::string unique_name(const std::string& parent, std::string name) {
    // Names are kept lowercased per lowercased parent, so names that differ only in case clash, as
    // on a case-insensitive drive. A clash gets "x" prefixed until the name is unique, e.g.
    // "f12.tmp" becomes "xf12.tmp".
    std::set<std::string>& used = names_[to_lower(parent)];
    while (used.count(to_lower(name)) != 0) name = "x" + name;
    used.insert(to_lower(name));
    return name;
  }
  std::string file_name() {
    static const char* kBases[] = {"f",    "CbsPersist_", "cbspersist_",
                                   "FILE", "~DF",         "Setup"};
    static const char* kExtensions[] = {"",     ".tmp", ".TMP", ".Tmp",
                                        ".log", ".LOG", ".cab", ".chk",
                                        ".CHK", ".txt", ".",    ".tmp.bak"};
    if (pick(12) == 0) return pick(2) == 0 ? ".tmp" : ".log";  // no extension
    // Mixed cases and decoys such as ".tmp.bak" (extension "bak") or a trailing "." (empty
    // extension) exercise the rules' case-insensitive, last-dot extension check.
    return std::string(kBases[pick(6)]) + std::to_string(pick(1000)) +
           kExtensions[pick(12)];
  }
  std::int64_t offset() {
    // Seconds relative to the pinned clock, set around the thresholds. -119*60 is just short of
    // sweep's two-hour rule (<= -7200), -7200 meets it exactly, and -121*60 passes it. -6 days
    // misses the log rule (<= -604800) and -604800 meets it. Positive values are future write
    // times.
    static const std::int64_t kOffsets[] = {
        -60,     -119 * 60,  -7200,       -121 * 60, -3 * 3600, -6 * 86400,
        -604800, -8 * 86400, -30 * 86400, 3600,      10 * 86400};
    return kOffsets[pick(11)];
  }
  void file(const std::string& parent, bool may_deny) {
    Node node;
    node.size = pick(64);
    node.offset_s = offset();
    // Trees built with may_deny false never get denied files, so every selected delete there
    // succeeds.
    node.deny_delete = may_deny && pick(10) == 0;
    add(parent, unique_name(parent, file_name()), node);
  }
  void link(const std::string& parent, bool to_folder,
            const std::string& stem = "link") {
    Node node;
    node.link = true;
    node.directory = to_folder;
    // Each pair is a link path and its target, created on the host by write(). Link nodes have no
    // children in the model, so nothing behind a link is ever selected.
    links_.emplace_back(
        add(parent, unique_name(parent, stem + std::to_string(pick(99))), node),
        to_folder ? outside_folder_ : outside_file_);
  }
  // A junction to the outside folder at `path`, unless something is there.
  void way_link(const std::string& path) {
    // Stands in for a folder on the way to a Temp. Because the junction exists, reachable() is
    // false for every path beneath it.
    if (nodes.count(path) != 0) return;
    ensure_folder(parent_of(path));
    Node node;
    node.link = node.directory = true;
    nodes[path] = node;
    nodes[parent_of(path)].children.push_back(path);
    links_.emplace_back(path, outside_folder_);
  }
  static std::string parent_of(const std::string& path) {
    return path.substr(0, path.rfind('\\'));
  }
  void tree(const std::string& folder, int depth, bool may_deny) {
    ensure_folder(folder);
    // pick(5) gives 0 to 4 files. With depth 1, subfolders come at depths 2 and 3, and depth 3
    // adds no more. So the start depth sets how many folder levels lie below.
    for (int i = 0, n = static_cast<int>(pick(5)); i < n; ++i) {
      file(folder, may_deny);
    }
    if (pick(4) == 0) link(folder, pick(2) == 0);
    if (depth >= 3) return;
    for (int i = 0, n = static_cast<int>(pick(3)); i < n; ++i) {
      const std::string sub =
          folder + "\\" + unique_name(folder, "d" + std::to_string(pick(99)));
      tree(sub, depth + 1, may_deny);
      // The flag is set after the subtree is built, so its files exist on the drive but the model
      // never lists them.
      if (may_deny && pick(12) == 0) nodes[sub].deny_list = true;
    }
  }
  void generate() {
    // The outside folder and file are only link targets. They lie outside every target, so the
    // snapshot comparisons catch anything reached through a link.
    outside_folder_ = ensure_folder("C:\\Outside\\target");
    outside_file_ =
        add("C:\\Outside", unique_name("C:\\Outside", "target.tmp"), Node{});
    tree(outside_folder_, 2, false);
    file("C:\\Outside", false);
    // Depth 3 gives System32 files but no subfolders, and no rule selects them.
    tree("C:\\Windows\\System32", 3, false);
    tree("C:\\Windows\\Temp", 1, true);
    // One to three profiles, u0 to u2. Only later profiles may get a way link, and such a profile
    // then has no generated Temp.
    const int users = 1 + static_cast<int>(pick(3));
    for (int u = 0; u < users; ++u) {
      const std::string profile = "C:\\Users\\u" + std::to_string(u);
      // The simulated machine denies by path, and u0 may also be reached
      // through an alias: its files are never denied.
      tree(profile + "\\Documents", 2, false);
      // A user may make any folder on the way to their Temp a junction.
      static const char* kWay[] = {"\\AppData", "\\AppData\\Local",
                                   "\\AppData\\Local\\Temp"};
      if (u > 0 && pick(3) == 0) {
        way_link(profile + kWay[pick(3)]);
      } else {
        tree(profile + "\\AppData\\Local\\Temp", 1, u > 0);
      }
    }
    if (pick(2) == 0) {
      alias_ = true;
      links_.emplace_back("C:\\Users\\Default User", "C:\\Users\\u0");
      Node node;
      node.link = node.directory = true;
      add("C:\\Users", "Default User", node);
    }
    if (pick(3) == 0) link("C:\\Users", true);  // a profile-like link outside
    // The examine denial on u2 only exists when a third profile does.
    if (users == 3 && pick(2) == 0) examine_denied_ = "C:\\Users\\u2";
    file("C:\\Users", false);
    for (int i = 0, n = static_cast<int>(pick(3)); i < n; ++i) {
      const std::string name = "FOUND.00" + std::to_string(i);
      // Upper- or lower-case FOUND names, checked unique against the root, cover the rules'
      // case-insensitive prefix match.
      tree("C:\\" + unique_name("C:", pick(2) == 0 ? name : to_lower(name)), 2,
           true);
    }
    for (int i = 0, n = static_cast<int>(pick(4)); i < n; ++i) {
      file("C:", true);
    }
    // A link at the root is never followed, whatever its name.
    if (pick(3) == 0) link("C:", true, "FOUND.7");
    for (const char* logs :
         {"C:\\Windows\\Logs\\CBS", "C:\\Windows\\Logs\\DISM"}) {
      tree(logs, 2, true);  // sub-folders are not entered
      // Direct files give the name and age rules in CBS and DISM candidates beside the subfolder
      // tree.
      for (int i = 0; i < 4; ++i) file(logs, true);
    }
    // This file sits directly in Logs, outside CBS and DISM, and must stay.
    file(ensure_folder("C:\\Windows\\Logs"), false);
    tree("C:\\Windows\\SoftwareDistribution\\Download", 1, true);
    if (pick(2) == 0) {
      Node dump;
      dump.size = pick(64);
      dump.deny_delete = pick(4) == 0;
      add("C:\\Windows", "MEMORY.DMP", dump);
    }
    // Minidump is a junction one time in four; otherwise a tree half the time, else absent. sweep
    // returns 0 for an absent folder.
    if (pick(4) == 0) {
      way_link("C:\\Windows\\Minidump");
    } else if (pick(2) == 0) {
      tree("C:\\Windows\\Minidump", 2, true);
    }
    tree("C:\\$Recycle.Bin", 1, true);
  }

  // Links are skipped here and created afterwards as real symlinks. File content repeats one
  // letter chosen by size, e.g. size 3 gives "ddd". Times become strings such as "-7200s" or
  // "+3600s".
  void write(testing::MachineFixture& m) const {
    json deny_delete = json::array(), deny_list = json::array();
    for (const auto& [path, node] : nodes) {
      if (node.link) continue;
      if (node.directory) {
        m.folder(path);
      } else {
        m.file(path,
               std::string(node.size, static_cast<char>('a' + node.size % 26)));
        m.file_time(path, (node.offset_s < 0 ? "" : "+") +
                              std::to_string(node.offset_s) + "s");
      }
      if (node.deny_delete) deny_delete.push_back(path);
      if (node.deny_list) deny_list.push_back(path);
    }
    for (const auto& [path, target] : links_) {
      fs::create_symlink(m.host_path(target), m.host_path(path));
    }
    // The machine's denials: {"delete": [...], "paths": [...]}, plus "examine" when one profile
    // cannot be examined.
    json deny = {{"delete", deny_delete}, {"paths", deny_list}};
    if (!examine_denied_.empty())
      deny["examine"] = json::array({examine_denied_});
    m.set("deny", deny);
  }

  // ---- the rules ----
  // Runs every step; `dry` counts without changing the model.
  Counts run(bool dry, std::vector<std::string>& log) {
    // In dry mode take and remove leave the model and the log alone, so the counts are what the
    // rules select.
    dry_ = dry;
    log_ = &log;
    Counts c;
    // all=false: only .tmp files or files at least two hours old are taken. The order of steps
    // follows the categories of Counts.
    sweep("C:\\Windows\\Temp", false, c.tmp, c.files);
    for (const std::string& user : children_of("C:\\Users")) {
      const Node& node = nodes[user];
      // A link among the profiles (the Default User alias, or one to the
      // outside) is passed over; so is a link on the way to a Temp.
      if (!node.directory || node.link) continue;
      // Any link from "C:\\Users" down to Temp, such as a way link at AppData, makes the Temp
      // unreachable.
      if (!reachable(user + "\\AppData\\Local\\Temp")) continue;
      sweep(user + "\\AppData\\Local\\Temp", false, c.tmp, c.files);
    }
    for (const std::string& entry : children_of("C:")) {
      const Node& node = nodes[entry];
      // Drops the leading "C:\\", leaving the top-level name.
      const std::string name = entry.substr(3);
      if (node.link) continue;
      if (node.directory && to_upper(name).starts_with("FOUND.")) {
        // Only direct regular files are taken, and any subfolder, link or failed delete keeps the
        // folder. A listing-denied FOUND folder is not entered, but its removal is still attempted
        // and logged, failing when it has entries.
        bool emptied = true;
        if (!node.deny_list) {
          for (const std::string& item : children_of(entry)) {
            const Node& inner = nodes[item];
            if (inner.link || inner.directory ||
                !take(item, inner.size, c.chk, c.files)) {
              emptied = false;
            }
          }
        }
        if (emptied) remove(entry);
      } else if (!node.directory && has_extension(name, "chk")) {
        take(entry, node.size, c.chk, c.files);
      }
    }
    for (const char* logs :
         {"C:\\Windows\\Logs\\CBS", "C:\\Windows\\Logs\\DISM"}) {
      for (const std::string& entry : children_of(logs)) {
        const Node& node = nodes[entry];
        if (node.link || node.directory) continue;
        // Lowercasing lets "CbsPersist_" match the prefix rule, which applies whatever the
        // extension.
        const std::string name = to_lower(entry.substr(entry.rfind('\\') + 1));
        const bool candidate = has_extension(name, "log") ||
                               has_extension(name, "cab") ||
                               name.starts_with("cbspersist_");
        // At least seven days old: -8 and -30 days qualify, -6 days does not.
        if (candidate && node.offset_s <= -604800) {
          take(entry, node.size, c.log, c.files);
        }
      }
    }
    // all=true takes every regular file, whatever its name or age.
    sweep("C:\\Windows\\SoftwareDistribution\\Download", true, c.swdist,
          c.files);
    // MEMORY.DMP and the Minidump contents both add to the dumps count.
    if (nodes.count("C:\\Windows\\MEMORY.DMP") != 0) {
      take("C:\\Windows\\MEMORY.DMP", nodes["C:\\Windows\\MEMORY.DMP"].size,
           c.dumps, c.files);
    }
    sweep("C:\\Windows\\Minidump", true, c.dumps, c.files);
    sweep("C:\\$Recycle.Bin", true, c.papelera, c.files);
    return c;
  }

  bool alias() const { return alias_; }
  // An examine denial counts as a denial even though no node carries it.
  bool any_denial() const {
    for (const auto& [path, node] : nodes) {
      if (node.deny_delete || node.deny_list) return true;
    }
    return !examine_denied_.empty();
  }

 private:
  static std::string child_path(const std::string& parent,
                                const std::string& name) {
    return parent + "\\" + name;
  }
  // The extension is what follows the last dot, compared lowercased. A leading dot (".tmp") gives
  // no extension, and "a.tmp.bak" gives "bak".
  static bool has_extension(const std::string& name, const char* wanted) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    return ascii_lower(name.substr(dot + 1)) == wanted;
  }
  std::uint64_t pick(std::uint64_t n) { return random_() % n; }
  std::vector<std::string> children_of(const std::string& path) {
    // The root is not a node. Its entries are paths past "C:\\" with no further backslash, e.g.
    // "C:\\Windows" but not "C:\\Windows\\Temp".
    if (path == "C:") {
      std::vector<std::string> top;
      for (const auto& [p, node] : nodes) {
        if (p.size() > 3 && p.find('\\', 3) == std::string::npos)
          top.push_back(p);
      }
      return top;
    }
    const auto it = nodes.find(path);
    // A copy is returned, so callers may erase entries while iterating over it.
    return it == nodes.end() ? std::vector<std::string>{} : it->second.children;
  }
  // A real run logs "delete <path>: ok" or ": failed". A denied delete counts nothing and returns
  // false. A dry run counts every selection, denied or not.
  bool take(const std::string& path, std::uint64_t size, std::uint64_t& bytes,
            std::uint32_t& files) {
    if (!dry_) {
      const bool ok = !nodes[path].deny_delete;
      log_->push_back("delete " + path + (ok ? ": ok" : ": failed"));
      if (!ok) return false;
      erase(path);
    }
    bytes += size;
    ++files;
    return true;
  }
  void remove(const std::string& path) {
    if (dry_) return;
    // Removal succeeds only when the model holds no children under the folder.
    const bool ok = nodes[path].children.empty();
    log_->push_back("remove " + path + (ok ? ": ok" : ": failed"));
    if (ok) erase(path);
  }
  bool remove_ok(const std::string& path) {
    // Dry mode reports the folder as kept. This only affects sweep's return value, not its counts.
    if (dry_) return false;
    remove(path);
    return nodes.count(path) == 0;
  }
  // Only files and already-empty folders reach here, so no descendants are left orphaned.
  void erase(const std::string& path) {
    const std::string parent = path.substr(0, path.rfind('\\'));
    nodes.erase(path);
    if (nodes.count(parent) != 0) {
      auto& siblings = nodes[parent].children;
      siblings.erase(std::find(siblings.begin(), siblings.end(), path));
    }
  }
  // 0: unlisted, 1: emptied, 2: kept
  // No component of the path below the drive is a link.
  bool reachable(const std::string& path) {
    for (std::size_t cut = path.find('\\', 3);;
         cut = path.find('\\', cut + 1)) {
      const auto it = nodes.find(path.substr(0, cut));
      if (it == nodes.end() || it->second.link) return false;
      if (cut == std::string::npos) return true;
    }
  }
  // Returns 0 when the folder is absent, not a folder, listing-denied or unreachable; 1 when all
  // its content went; 2 when anything stayed. A subfolder is removed unless it returned 2. The
  // swept folder itself is never removed.
  int sweep(const std::string& folder, bool all, std::uint64_t& bytes,
            std::uint32_t& files) {
    const auto it = nodes.find(folder);
    if (it == nodes.end() || !it->second.directory || it->second.deny_list ||
        !reachable(folder)) {
      return 0;
    }
    bool emptied = true;
    for (const std::string& entry : children_of(folder)) {
      // Held by value, since take and remove_ok erase the entry from nodes.
      const Node node = nodes[entry];
      if (node.link) {
        emptied = false;
      } else if (node.directory) {
        if (sweep(entry, all, bytes, files) == 2 || !remove_ok(entry)) {
          emptied = false;
        }
      } else {
        // For example, a ".log" at -119*60 stays, while the same file at -7200 is taken.
        const bool selected =
            all || has_extension(entry.substr(entry.rfind('\\') + 1), "tmp") ||
            node.offset_s <= -7200;
        if (!selected || !take(entry, node.size, bytes, files)) emptied = false;
      }
    }
    return emptied ? 1 : 2;
  }

  std::mt19937_64 random_;
  // Lowercased names already used in each lowercased parent, read by unique_name.
  std::map<std::string, std::set<std::string>> names_;
  std::vector<std::pair<std::string, std::string>> links_;
  // examine_denied_ stays empty unless a third profile is denied examination.
  std::string outside_folder_, outside_file_, examine_denied_;
  bool alias_ = false;
  bool dry_ = false;
  std::vector<std::string>* log_ = nullptr;
};

// Every entry below drive_c: kind, size, content, write time, link target.
std::map<std::string, std::string> snapshot(const fs::path& drive) {
  // Keys are paths relative to the drive. Links are recorded by target and not followed, since
  // recursive_directory_iterator does not follow links by default. Files are recorded by content
  // hash, size and write-time ticks.
  std::map<std::string, std::string> state;
  for (auto it = fs::recursive_directory_iterator(drive);
       it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    // Lexically: fs::relative would resolve a link to its target.
    const std::string key = p.lexically_relative(drive).string();
    if (it->is_symlink()) {
      state[key] = "link " + fs::read_symlink(p).string();
    } else if (it->is_directory()) {
      state[key] = "dir";
    } else {
      std::ifstream in(p, std::ios::binary);
      const std::string content((std::istreambuf_iterator<char>(in)), {});
      state[key] =
          "file " + std::to_string(std::hash<std::string>{}(content)) + " " +
          std::to_string(content.size()) + " " +
          std::to_string(fs::last_write_time(p).time_since_epoch().count());
    }
  }
  return state;
}

CleanReport clean(testing::MachineFixture& m, Console& console, bool dry) {
  Platform platform = testing::with_console(m.platform(), console);
  return run_cleanup(platform, "AUTOMATICO", dry);
}

void expect_counts(const CleanReport& r, const Counts& c, const char* run) {
  // bytes_freed must also equal the sum of the six categories.
  EXPECT_EQ(r.tmp_bytes, c.tmp) << run;
  EXPECT_EQ(r.chk_bytes, c.chk) << run;
  EXPECT_EQ(r.log_bytes, c.log) << run;
  EXPECT_EQ(r.swdist_bytes, c.swdist) << run;
  EXPECT_EQ(r.dumps_bytes, c.dumps) << run;
  EXPECT_EQ(r.recycle_bin_bytes, c.papelera) << run;
  EXPECT_EQ(r.files_deleted, c.files) << run;
  EXPECT_EQ(r.bytes_freed,
            c.tmp + c.chk + c.log + c.swdist + c.dumps + c.papelera)
      << run;
}

// Relative to drive_c, with slashes: whether the cleanup may touch it.
bool inside_a_target(const std::string& path) {
  // Targets are prefixes with a trailing slash, so only entries below a folder match. The folder
  // itself matches only as a top-level FOUND entry.
  for (const char* target :
       {"Windows/Temp/", "Windows/Logs/CBS/", "Windows/Logs/DISM/",
        "Windows/SoftwareDistribution/Download/", "Windows/Minidump/",
        "$Recycle.Bin/"}) {
    if (path.starts_with(target)) return true;
  }
  if (path == "Windows/MEMORY.DMP") return true;
  if (path.find('/') == std::string::npos) {
    return to_upper(path).ends_with(".CHK") ||
           to_upper(path).starts_with("FOUND.");
  }
  if (to_upper(path).starts_with("FOUND.")) return true;
  if (path.starts_with("Users/")) {
    const std::size_t profile_end = path.find('/', 6);
    // Compares the 20 characters of "/AppData/Local/Temp/", e.g.
    // "Users/u1/AppData/Local/Temp/f.tmp" with profile_end at 8.
    return profile_end != std::string::npos &&
           path.compare(profile_end, 20, "/AppData/Local/Temp/") == 0;
  }
  return false;
}

// The drive again, with one folder inside a target (one a user may own)
// renamed away and replaced by a junction to the outside folder at a
// random step of the walk: nothing outside the targets is touched.
void check_swap(const Drive& drive, std::uint64_t seed, std::size_t steps) {
  // Derived from the tree seed, so replaying a seed repeats the same swap.
  std::mt19937_64 random(seed ^ 0x5eed'5a77ULL);
  std::vector<std::string> candidates;
  for (const auto& [path, node] : drive.nodes) {
    const std::string relative = replace_all(path.substr(3), "\\", "/");
    // Appending "/x" asks whether anything inside the folder may be touched, so "Windows/Temp"
    // itself qualifies.
    if (node.directory && !node.link && inside_a_target(relative + "/x")) {
      candidates.push_back(path);
    }
  }
  if (candidates.empty() || steps == 0) return;
  const std::string swapped = candidates[random() % candidates.size()];
  // steps is the number of step callbacks the real run of this tree made, so the swap lands within
  // the walk.
  const std::size_t at = random() % steps;
  SCOPED_TRACE("swap of " + swapped + " at step " + std::to_string(at));
  testing::MachineFixture m;
  m.set("now_utc", "2024-03-21T12:00:00Z");
  drive.write(m);
  const fs::path host = m.host_path("C:\\");
  (void)m.platform();
  const auto before = snapshot(host);
  std::size_t seen = 0;
  // The error_code overloads never throw mid-walk. A failed rename, for a folder already removed
  // by then, is ignored.
  m.on_step([&](std::string_view, const std::string&) {
    if (seen++ != at) return;
    std::error_code ignored;
    fs::rename(m.host_path(swapped), m.host_path(swapped) + ".moved", ignored);
    fs::create_directory_symlink(m.host_path("C:\\Outside\\target"),
                                 m.host_path(swapped), ignored);
  });
  testing::CaptureConsole console;
  (void)clean(m, console, false);
  for (const std::string& line : m.access_log()) {
    // Log lines read "<verb> <path>: <result>". The path lies between the first space and the last
    // colon, with "C:\\" dropped.
    const std::string path = line.substr(line.find(' ') + 1);
    const std::string relative =
        replace_all(path.substr(3, path.rfind(':') - 3), "\\", "/");
    EXPECT_TRUE(inside_a_target(relative)) << line;
  }
  const auto after = snapshot(host);
  const std::string swapped_relative =
      replace_all(swapped.substr(3), "\\", "/");
  // Everything outside the targets must survive unchanged, including the outside folder reached
  // through the junction.
  for (const auto& [path, state] : before) {
    // The swapped folder itself became the junction.
    if (inside_a_target(path) || path == swapped_relative) continue;
    const auto now = after.find(path);
    ASSERT_NE(now, after.end()) << path << " is gone";
    EXPECT_EQ(now->second, state) << path;
  }
}

void check_tree(std::uint64_t seed) {
  SCOPED_TRACE("tree seed " + std::to_string(seed) +
               " (replay with QUILMOR_CLEANUP_SEED=" + std::to_string(seed) +
               ")");
  testing::MachineFixture m;
  m.set("now_utc", "2024-03-21T12:00:00Z");
  Drive drive(seed);
  drive.generate();
  drive.write(m);
  const fs::path host = m.host_path("C:\\");
  testing::CaptureConsole console;
  (void)m.platform();  // loads the machine, which sets the write times
  const auto before = snapshot(host);

  std::vector<std::string> unused;
  // The dry model runs on a copy, so the real model starts from the same tree.
  Drive dry_model = drive;
  const Counts would = dry_model.run(true, unused);
  const CleanReport dry = clean(m, console, true);
  EXPECT_TRUE(m.access_log().empty());
  EXPECT_EQ(snapshot(host), before) << "the dry run changed the drive";
  expect_counts(dry, would, "dry run");

  std::vector<std::string> expected_log;
  // A copy kept before run() mutates drive, so check_swap rebuilds the original tree.
  const Drive untouched = drive;
  const Counts removed = drive.run(false, expected_log);
  std::size_t steps = 0;
  m.on_step([&](std::string_view, const std::string&) { ++steps; });
  const CleanReport real = clean(m, console, false);
  expect_counts(real, removed, "real run");
  // A denied delete counts in the dry model but frees nothing in the real run. Runs with the alias
  // are also left out of this comparison.
  if (!drive.alias() && !drive.any_denial()) {
    EXPECT_EQ(dry.bytes_freed, real.bytes_freed);
    EXPECT_EQ(dry.files_deleted, real.files_deleted);
  }
  // Through the alias the agent names u0's files by the alias path.
  std::vector<std::string> log = m.access_log();
  for (std::string& line : log) {
    line = replace_all(line, "C:\\Users\\Default User\\", "C:\\Users\\u0\\");
  }
  // Only the multiset of calls is compared, not their order, and set_difference needs sorted
  // input.
  std::sort(log.begin(), log.end());
  std::sort(expected_log.begin(), expected_log.end());
  std::vector<std::string> unexpected, missing;
  std::set_difference(log.begin(), log.end(), expected_log.begin(),
                      expected_log.end(), std::back_inserter(unexpected));
  std::set_difference(expected_log.begin(), expected_log.end(), log.begin(),
                      log.end(), std::back_inserter(missing));
  EXPECT_EQ(unexpected, std::vector<std::string>{})
      << "calls the rules do not select";
  EXPECT_EQ(missing, std::vector<std::string>{}) << "calls the rules select";

  // Everything the model did not remove is exactly as it was.
  auto expected = before;
  // Keeps entries the model still holds, plus the ".keep" entry, which has no node. Everything the
  // model erased is dropped.
  for (auto it = expected.begin(); it != expected.end();) {
    const std::string windows = "C:\\" + replace_all(it->first, "/", "\\");
    const bool inside_alias = it->first.starts_with("Users/Default User/");
    it = (!inside_alias && drive.nodes.count(windows) == 0 &&
          it->first != ".keep")
             ? expected.erase(it)
             : std::next(it);
  }
  EXPECT_EQ(snapshot(host), expected);

  check_swap(untouched, seed, steps);
}

TEST(CleanupProperty, RandomDrivesMatchTheRules) {
  if (const char* replay = std::getenv("QUILMOR_CLEANUP_SEED")) {
    // Replays exactly one tree, parsed as a base-10 seed.
    check_tree(std::strtoull(replay, nullptr, 10));
    return;
  }
  std::random_device device;
  // Two draws form the high and low halves of the first seed. Trees use consecutive seeds, and the
  // loop stops after the first failing tree, whose seed the trace prints.
  const std::uint64_t first = (std::uint64_t{device()} << 32) | device();
  for (int i = 0; i < kTrees && !HasFailure(); ++i) {
    check_tree(first + static_cast<std::uint64_t>(i));
  }
}

}  // namespace
}  // namespace quilmor
