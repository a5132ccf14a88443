/*
 * Builds an in-memory registry from parsed .reg sections and answers open, query and enumerate
 * calls against it. load_sim_registry turns the denied-key list into folded KeyPaths, lists the
 * profile's .reg files, and applies each file's sections in turn to one SimRegistry, so later
 * files edit what earlier ones made. Names are compared in their fold() form throughout: SimKey
 * indexes its sub-keys and values by folded name but stores the spelling they were created with.
 * open_key resolves a path to a SimKey and wraps it in a SimKeyHandle. The query and enum calls
 * accept only such handles and read the key through them.
 */
#include "platform/sim/sim_registry.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/unicode_case_tables.h"
#include "platform/sim/reg_file.h"
#include "common/unicode.h"

namespace quilmor::sim {
namespace {

using View = std::u16string_view;

// Error code returned by the query and enum calls when the handle they are given was not made by
// this registry's open_key.
constexpr std::int32_t kInvalidHandle = 6;

// True for high and low surrogate units alike. fold() passes these units through unchanged.
bool is_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// Simple upper-case mapping of one BMP character.
char32_t simple_upper(char32_t cp) {
  // Runs are searched by their first code point. upper_bound finds the first run starting after
  // cp, so the run before it is the only one that can hold cp.
  const auto runs = case_tables::upper_runs();
  const auto after =
      std::upper_bound(runs.begin(), runs.end(), cp,
                       [](char32_t key, const case_tables::DeltaRun& run) {
                         return key < run.first;
                       });
  // cp lies before every run, so it has no upper-case form.
  if (after == runs.begin()) return cp;
  const case_tables::DeltaRun& run = *(after - 1);
  // cp must lie inside the run and sit a whole number of strides from its start. For a run with
  // first 10, last 20, stride 2 and delta 1, 14 maps to 15, while 15 (off-stride) and 21 (past
  // last) stay as they are.
  if (cp > run.last || (cp - run.first) % run.stride != 0) return cp;
  return static_cast<char32_t>(static_cast<std::int64_t>(cp) + run.delta);
}

// The form names are compared in. Windows up-cases names one UTF-16 unit
// at a time, so characters outside the BMP (and stray surrogates) compare
// exactly.
std::u16string fold(View name) {
  std::u16string out;
  out.reserve(name.size());
  // Works one unit at a time, so the output has exactly as many units as the input, and reserve
  // can size it up front.
  for (const char16_t unit : name) {
    if (is_surrogate(unit)) {
      out.push_back(unit);
      continue;
    }
    const char32_t upper = simple_upper(unit);
    // A mapping that would leave the BMP or land on a surrogate cannot fit in one unit, so the
    // unit keeps its own form.
    out.push_back(upper < 0x10000 && !is_surrogate(static_cast<char16_t>(upper))
                      ? static_cast<char16_t>(upper)
                      : unit);
  }
  return out;
}

// One named value: its registry type number and its raw data bytes. name keeps the spelling the
// value was first set with.
struct SimValue {
  std::u16string name;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

// A key and what it holds. Sub-keys are kept sorted by their upper-cased
// names, the order in which Windows enumerates them; values keep their
// creation order. Children live behind pointers so that open handles keep
// pointing at them.
class SimKey {
 public:
  explicit SimKey(std::u16string name) : name_(std::move(name)) {}

  const std::u16string& name() const { return name_; }
  const std::vector<std::unique_ptr<SimKey>>& children() const {
    return children_;
  }
  const std::vector<SimValue>& values() const { return values_; }

  // Takes a name already passed through fold() and returns null when no sub-key has it.
  SimKey* child(const std::u16string& folded) const {
    const auto it = child_index_.find(folded);
    return it == child_index_.end() ? nullptr : it->second;
  }

  SimKey& child_or_create(View name) {
    std::u16string folded = fold(name);
    if (SimKey* existing = child(folded)) return *existing;
    // Finds where the new key goes so that children_ stays ordered by folded name. Each comparison
    // folds the existing child's name again.
    const auto at =
        std::lower_bound(children_.begin(), children_.end(), folded,
                         [](const auto& c, const std::u16string& key) {
                           return fold(c->name()) < key;
                         });
    // The vector moves only the unique_ptrs, so existing SimKey objects stay where they are and
    // the pointers in child_index_ and in open handles still reach them.
    SimKey& created =
        **children_.insert(at, std::make_unique<SimKey>(std::u16string(name)));
    child_index_.emplace(std::move(folded), &created);
    return created;
  }

  // Destroys the sub-key and everything beneath it. An unknown name is ignored.
  void remove_child(const std::u16string& folded) {
    SimKey* target = child(folded);
    if (target == nullptr) return;
    child_index_.erase(folded);
    children_.erase(
        std::find_if(children_.begin(), children_.end(),
                     [&](const auto& c) { return c.get() == target; }));
  }

  const SimValue* value(const std::u16string& folded) const {
    const auto it = value_index_.find(folded);
    // value_index_ maps a folded name to a position in values_, so it must be kept in step with
    // every erase.
    return it == value_index_.end() ? nullptr : &values_[it->second];
  }

  // A value set again keeps its first spelling and its place.
  void set_value(const std::u16string& name, std::uint32_t type,
                 std::vector<std::uint8_t> data) {
    // A name that differs only in letter case hits the same entry: setting "path" after "Path"
    // replaces the type and data but keeps "Path".
    std::u16string folded = fold(name);
    const auto it = value_index_.find(folded);
    if (it != value_index_.end()) {
      values_[it->second].type = type;
      values_[it->second].data = std::move(data);
      return;
    }
    value_index_.emplace(std::move(folded), values_.size());
    values_.push_back(SimValue{name, type, std::move(data)});
  }

  void remove_value(const std::u16string& name) {
    const auto it = value_index_.find(fold(name));
    if (it == value_index_.end()) return;
    // Erasing shifts every later value down one place, so the whole index is rebuilt from the
    // names that remain.
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(it->second));
    value_index_.clear();
    for (std::size_t i = 0; i < values_.size(); ++i) {
      value_index_.emplace(fold(values_[i].name), i);
    }
  }

 private:
  std::u16string name_;
  std::vector<std::unique_ptr<SimKey>> children_;
  // Folded name to child, used for lookups. It holds exactly the keys in children_.
  std::unordered_map<std::u16string, SimKey*> child_index_;
  std::vector<SimValue> values_;
  // Folded name to position in values_.
  std::unordered_map<std::u16string, std::size_t> value_index_;
};

// Points at a SimKey owned by the registry's tree, so reads through it see the key as it stands
// now, not a copy taken at open.
class SimKeyHandle : public RegistryKeyHandle {
 public:
  explicit SimKeyHandle(const SimKey& key) : key_(&key) {}
  const SimKey& key() const { return *key_; }

 private:
  const SimKey* key_;
};

// A root plus the folded components below it. An empty list means the root itself.
struct KeyPath {
  RegistryRoot root = RegistryRoot::kLocalMachine;
  std::vector<std::u16string> folded;  // components below the root
};

// Splits a backslash path; empty components (a doubled or trailing
// backslash) are passed over.
std::vector<std::u16string> folded_components(View path) {
  std::vector<std::u16string> parts;
  std::size_t start = 0;
  // The loop runs once past the last backslash so that the final component is taken. "A\\\\B\\"
  // gives A and B, and an empty path gives no components.
  while (start <= path.size()) {
    std::size_t end = path.find(u'\\', start);
    if (end == View::npos) end = path.size();
    if (end > start) parts.push_back(fold(path.substr(start, end - start)));
    start = end + 1;
  }
  return parts;
}

// The part before the first backslash must name a root; it is compared by upper-casing the entry's
// ASCII letters. An entry with no backslash denies the whole root. A path that is not valid UTF-8
// makes the entry invalid.
std::optional<KeyPath> parse_denied_key(std::string_view text) {
  const std::size_t slash = text.find('\\');
  const std::string_view root = text.substr(0, slash);
  const auto is = [&](std::string_view name) {
    return root.size() == name.size() &&
           std::equal(root.begin(), root.end(), name.begin(),
                      [](char a, char b) {
                        return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 32)
                                                     : a) == b;
                      });
  };
  KeyPath path;
  if (is("HKLM") || is("HKEY_LOCAL_MACHINE")) {
    path.root = RegistryRoot::kLocalMachine;
  } else if (is("HKCU") || is("HKEY_CURRENT_USER")) {
    path.root = RegistryRoot::kCurrentUser;
  } else {
    return std::nullopt;
  }
  if (slash != std::string_view::npos) {
    const auto units = utf8_to_utf16_strict(text.substr(slash + 1));
    if (!units) return std::nullopt;
    path.folded = folded_components(*units);
  }
  return path;
}

class SimRegistry : public Registry {
 public:
  explicit SimRegistry(std::vector<KeyPath> denied)
      : denied_(std::move(denied)) {}

  // Sections are applied in order, so a later section overrides or deletes what an earlier one
  // made.
  void apply(const std::vector<RegSection>& sections) {
    for (const RegSection& section : sections) {
      SimKey* key = &root(section.root);
      if (section.remove) {
        // A deleting section walks to the parent of its last component. If any ancestor is missing
        // there is nothing to delete, and the section is skipped.
        for (std::size_t i = 0; key != nullptr && i + 1 < section.path.size();
             ++i) {
          key = key->child(fold(section.path[i]));
        }
        if (key != nullptr) key->remove_child(fold(section.path.back()));
        continue;
      }
      // Other sections create each missing key on the way, then set or delete their values in the
      // listed order. Deleting an absent value does nothing.
      for (const std::u16string& name : section.path)
        key = &key->child_or_create(name);
      for (const RegValueEdit& edit : section.values) {
        if (edit.remove) {
          key->remove_value(edit.name);
        } else {
          key->set_value(edit.name, edit.type, edit.data);
        }
      }
    }
  }

  RegistryOpenResult open_key(RegistryRoot root_key, std::string_view path,
                              std::uint32_t access_mask) override {
    // A path that is not valid UTF-8 cannot name any key, so it reports not-found.
    const auto units = utf8_to_utf16_strict(path);
    if (!units) return {win_error::kFileNotFound, nullptr};
    std::vector<std::u16string> parts = folded_components(*units);
    // WOW64 redirection of the 32-bit view.
    static const std::u16string kSoftware = fold(u"SOFTWARE");
    static const std::u16string kWow = fold(u"WOW6432Node");
    // Only HKLM\\SOFTWARE paths opened with the 32-bit flag are redirected, and a path whose
    // second part is already WOW6432Node is left alone. SOFTWARE\\Foo becomes
    // SOFTWARE\\WOW6432Node\\Foo, while SOFTWARE\\WOW6432Node\\Foo stays as it is.
    if ((access_mask & kKeyWow64_32) != 0 &&
        root_key == RegistryRoot::kLocalMachine && !parts.empty() &&
        parts[0] == kSoftware && !(parts.size() > 1 && parts[1] == kWow)) {
      parts.insert(parts.begin() + 1, kWow);
    }
    // Checked before the lookup, so a denied key reports access-denied even when it does not
    // exist. The check sees the path after redirection.
    if (is_denied(root_key, parts)) return {win_error::kAccessDenied, nullptr};
    const SimKey* key = &root(root_key);
    // An empty path opens the root key itself.
    for (const std::u16string& part : parts) {
      key = key->child(part);
      if (key == nullptr) return {win_error::kFileNotFound, nullptr};
    }
    return {win_error::kSuccess, std::make_unique<SimKeyHandle>(*key)};
  }

  RegistryQueryResult query_value(RegistryKeyHandle& handle,
                                  std::string_view value_name,
                                  std::size_t buffer_size) override {
    const SimKey* key = own(handle);
    if (key == nullptr) return {kInvalidHandle, 0, {}, 0};
    const auto units = utf8_to_utf16_strict(value_name);
    const SimValue* value = units ? key->value(fold(*units)) : nullptr;
    if (value == nullptr) return {win_error::kFileNotFound, 0, {}, 0};
    // A buffer that is too small gets the type and the size needed, but no data. A buffer of
    // exactly the data size succeeds.
    if (value->data.size() > buffer_size) {
      return {win_error::kMoreData, value->type, {}, value->data.size()};
    }
    return {win_error::kSuccess, value->type, value->data, value->data.size()};
  }

  RegistryEnumKeyResult enum_key(RegistryKeyHandle& handle, std::uint32_t index,
                                 std::size_t name_units) override {
    const SimKey* key = own(handle);
    if (key == nullptr) return {kInvalidHandle, {}};
    // Sub-keys are enumerated in the order children_ keeps them, which is sorted by folded name.
    if (index >= key->children().size()) return {win_error::kNoMoreItems, {}};
    const std::u16string& name = key->children()[index]->name();
    // name_units counts the terminating null too: a three-unit name such as "Run" needs at least
    // 4.
    if (name.size() + 1 > name_units) return {win_error::kMoreData, {}};
    return {win_error::kSuccess, name};
  }

  RegistryEnumValueResult enum_value(RegistryKeyHandle& handle,
                                     std::uint32_t index,
                                     std::size_t name_units,
                                     std::size_t data_bytes) override {
    const SimKey* key = own(handle);
    if (key == nullptr) return {kInvalidHandle, {}, 0, {}, 0};
    if (index >= key->values().size())
      return {win_error::kNoMoreItems, {}, 0, {}, 0};
    const SimValue& value = key->values()[index];
    // Both the name, with its terminator, and the data must fit. Otherwise only the type and the
    // needed data size come back, without the name.
    if (value.name.size() + 1 > name_units || value.data.size() > data_bytes) {
      return {win_error::kMoreData, {}, value.type, {}, value.data.size()};
    }
    return {win_error::kSuccess, value.name, value.type, value.data,
            value.data.size()};
  }

 private:
  SimKey& root(RegistryRoot which) {
    return which == RegistryRoot::kLocalMachine ? local_machine_
                                                : current_user_;
  }

  // Handles made by another registry are not SimKeyHandles, so the cast yields null and the
  // callers answer with kInvalidHandle.
  static const SimKey* own(RegistryKeyHandle& handle) {
    const auto* sim = dynamic_cast<const SimKeyHandle*>(&handle);
    return sim == nullptr ? nullptr : &sim->key();
  }

  // Prefix match on folded components: a denied HKLM\\SOFTWARE\\X covers SOFTWARE\\X and
  // SOFTWARE\\X\\Y, but not SOFTWARE or SOFTWARE\\XY.
  bool is_denied(RegistryRoot root_key,
                 const std::vector<std::u16string>& parts) const {
    return std::any_of(denied_.begin(), denied_.end(), [&](const KeyPath& d) {
      return d.root == root_key && d.folded.size() <= parts.size() &&
             std::equal(d.folded.begin(), d.folded.end(), parts.begin());
    });
  }

  SimKey local_machine_{u"HKEY_LOCAL_MACHINE"};
  SimKey current_user_{u"HKEY_CURRENT_USER"};
  std::vector<KeyPath> denied_;
};

// Checks the last four characters ignoring ASCII case, so "a.REG" and ".reg" on its own both
// count.
bool has_reg_extension(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return ext == ".reg";
}

// Lists the regular .reg files in the folder; a missing folder gives an empty list rather than an
// error. Names are sorted by their bytes, so "10.reg" comes before "9.reg" and upper-case names
// come before lower-case ones.
Result<std::vector<std::string>> reg_file_names(
    const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  if (status.type() == fs::file_type::not_found) return names;
  if (ec || !fs::is_directory(status)) {
    return Error{ErrorKind::kInvalid,
                 folder.string() + ": not a readable folder"};
  }
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    // An entry whose type cannot be read is treated as not a regular file and skipped.
    if (has_reg_extension(name) && fs::is_regular_file(it->path(), type_ec)) {
      names.push_back(name);
    }
  }
  if (ec) return Error{ErrorKind::kIo, folder.string() + ": cannot be listed"};
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

Result<std::unique_ptr<Registry>> load_sim_registry(
    const std::string& profile_root,
    const std::vector<std::string>& denied_keys) {
  std::vector<KeyPath> denied;
  // Every denied entry is checked before any file is read. The first bad entry fails the whole
  // load.
  for (const std::string& text : denied_keys) {
    auto path = parse_denied_key(text);
    if (!path) {
      return Error{ErrorKind::kInvalid,
                   "denied registry key \"" + text +
                       "\": expected HKLM\\... or HKCU\\... (or the "
                       "HKEY_LOCAL_MACHINE / HKEY_CURRENT_USER spelling)"};
    }
    denied.push_back(std::move(*path));
  }
  auto registry = std::make_unique<SimRegistry>(std::move(denied));

  const std::filesystem::path folder =
      std::filesystem::path(profile_root) / "registry";
  auto names = reg_file_names(folder);
  if (!names) return names.error();
  for (const std::string& name : names.value()) {
    const std::string file = (folder / name).string();
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)),
                      std::istreambuf_iterator<char>());
    // A stream that could not be opened is in a failed state without being at end of file, so it
    // lands here.
    if (!in && !in.eof()) {
      return Error{ErrorKind::kIo, file + ": cannot be read"};
    }
    auto sections = parse_reg_file(bytes, file);
    if (!sections) return sections.error();
    // Each file is applied to the same tree after the files before it, so a later file's settings
    // win.
    registry->apply(sections.value());
  }
  return std::unique_ptr<Registry>(std::move(registry));
}

}  // namespace quilmor::sim
