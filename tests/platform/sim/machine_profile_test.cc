/*
 * Tests loading a simulated machine from machine.json in a temp directory. It covers the pinned
 * clock and per-file write times given relative to it or as absolute times, error messages that
 * name the file and line, the accepted text encodings, and the volume list. load writes the JSON
 * and calls load_sim_machine. write_time reads a file's write time back through the loaded
 * platform's own listing of C:\Windows\Temp.
 */
#include "platform/sim/machine_profile.h"

#include <gtest/gtest.h>

#include "common/civil_time.h"
#include "platform/sim/sim_platform.h"
#include "support/temp_dir.h"
#include "support/test_text.h"

namespace quilmor {
namespace {

class MachineProfileTimes : public ::testing::Test {
 protected:
  Result<std::unique_ptr<sim::SimMachine>> load(const std::string& json) {
    dir_.write("machine.json", json);
    return sim::load_sim_machine(dir_.str());
  }
  // Lists through the simulated file system, not the host, so it sees the times the profile
  // applied; a missing name records a failure and returns 0.
  std::uint64_t write_time(sim::SimMachine& machine, const std::string& name) {
    const auto listed =
        machine.platform().fs.list_directory("C:\\Windows\\Temp");
    for (const DirectoryEntry& entry : listed.value()) {
      if (entry.name == name) return entry.write_time;
    }
    ADD_FAILURE() << name << " not listed";
    return 0;
  }

  testing::TempDir dir_;
};

// "-3h" and "+1d" are offsets from now_utc, a full RFC 3339 value is absolute, and keys match
// paths case-insensitively. So old.log sits at pinned minus 10800 seconds and NEW.TMP at pinned
// plus 86400. The clock starts at the pinned time and advances, so the test checks now against
// [pinned, pinned+60).
TEST_F(MachineProfileTimes, PinnedClockAndFileTimesRelativeToIt) {
  dir_.write("drive_c/Windows/Temp/old.log", "x");
  dir_.write("drive_c/Windows/Temp/new.tmp", "x");
  dir_.write("drive_c/Windows/Temp/fixed.txt", "x");
  auto machine = load(R"({"now_utc": "2024-03-21T12:00:00Z",
      "file_times": {"C:\\Windows\\Temp\\old.log": "-3h",
                     "c:\\windows\\temp\\NEW.TMP": "+1d",
                     "C:\\Windows\\Temp\\fixed.txt": "2024-01-01T00:00:00Z"}})");
  ASSERT_TRUE(machine.ok()) << machine.error().message;
  const UtcTime now = (*machine)->platform().clock.now_utc();
  const std::int64_t pinned = parse_rfc3339("2024-03-21T12:00:00Z")->seconds;
  EXPECT_GE(now.seconds, pinned);
  EXPECT_LT(now.seconds, pinned + 60);  // it advances from there
  EXPECT_EQ(utc_from_filetime(write_time(**machine, "old.log")).seconds,
            pinned - 3 * 3600);
  EXPECT_EQ(utc_from_filetime(write_time(**machine, "new.tmp")).seconds,
            pinned + 86'400);
  EXPECT_EQ(utc_from_filetime(write_time(**machine, "fixed.txt")).seconds,
            parse_rfc3339("2024-01-01T00:00:00Z")->seconds);
}

// Each malformed document must fail with a message containing "machine.json: line N", where N is
// the line of the offending value. The faults are an overflowing number, an unknown uac, an
// unknown drive_type, a non-string path, a negative total_phys and a top-level array.
TEST_F(MachineProfileTimes, EveryErrorNamesTheFileAndTheLine) {
  dir_.write("drive_c/.keep", "");
  const std::pair<const char*, const char*> cases[] = {
      {"{\"tick_count_ms\":\n 1e999}", "machine.json: line 2: "},
      {"{\n\"uac\": \"maybe\"}", "machine.json: line 2: \"uac\""},
      {"{\"volumes\": [\n{\"name\": \"v\",\n \"drive_type\": \"floppy\"}]}",
       "machine.json: line 3: unknown \"drive_type\""},
      {"{\"deny\": {\"paths\": [\"C:\\\\a\",\n 7]}}",
       "machine.json: line 2: \"paths\""},
      {"{\"memory\": {\n\n\"total_phys\": -1}}", "machine.json: line 3: "},
      {"\n[1]", "machine.json: line 2: the document must be a JSON object"},
  };
  for (const auto& [json, expected] : cases) {
    const auto machine = load(json);
    ASSERT_FALSE(machine.ok()) << json;
    EXPECT_NE(machine.error().message.find(expected), std::string::npos)
        << machine.error().message;
  }
}

// machine.json as UTF-8 with or without a mark, or UTF-16LE after FF FE.
std::string utf16le_file(const std::u16string& units) {
  // testing::utf16le gives the units' bytes; the FF FE mark is prepended by hand.
  const testing::Bytes bytes = testing::utf16le(units);
  return "\xFF\xFE" + std::string(bytes.begin(), bytes.end());
}

TEST_F(MachineProfileTimes, ReadsEachEncodingAndNamesTheLineOfABadOne) {
  dir_.write("drive_c/.keep", "");
  const std::string good[] = {"{\"uac\": \"accept\"}",
                              "\xEF\xBB\xBF{\"uac\": \"accept\"}",
                              utf16le_file(u"{\"uac\":\n \"accept\"}")};
  for (const std::string& json : good) {
    const auto machine = load(json);
    EXPECT_TRUE(machine.ok()) << machine.error().message;
  }
  const std::pair<std::string, const char*> bad[] = {
      {std::string("\xFE\xFF\0{\0}", 6),
       "machine.json: line 1: UTF-16 big-endian text is not read"},
      {utf16le_file(u"{\n\n}") + "x",
       "machine.json: line 3: UTF-16 text ends in half a character"},
      {utf16le_file(u"{\"uac\":\n\"") + std::string("\x00\xD8", 2) +
           utf16le_file(u"\"}").substr(2),
       "machine.json: line 2: unpaired UTF-16 surrogate"},
      {utf16le_file(u"{\n\"uac\": \"maybe\"}"),
       "machine.json: line 2: \"uac\""},
  };
  for (const auto& [json, expected] : bad) {
    const auto machine = load(json);
    ASSERT_FALSE(machine.ok()) << expected;
    EXPECT_NE(machine.error().message.find(expected), std::string::npos)
        << machine.error().message;
  }
}

TEST_F(MachineProfileTimes, BadTimesNameTheFile) {
  dir_.write("drive_c/.keep", "");
  const char* bad[] = {
      R"({"now_utc": "yesterday"})",
      R"({"now_utc": 5})",
      R"({"file_times": {"C:\\a.log": "-3"}})",
      R"({"links": {"C:\\x": {"tag": "12"}}})",
      R"({"volumes": "none"})",
  };
  for (const char* json : bad) {
    const auto machine = load(json);
    ASSERT_FALSE(machine.ok()) << json;
    EXPECT_NE(machine.error().message.find("machine.json: line 1: "),
              std::string::npos)
        << machine.error().message;
  }
}

// file_times entries for files or folders absent from disk are skipped, not errors; kept.log's
// "-1h" gives 11:00.
TEST_F(MachineProfileTimes, TimesOfFilesAlreadyDeletedArePassedOver) {
  dir_.write("drive_c/Windows/Temp/kept.log", "x");
  auto machine = load(R"({"now_utc": "2024-03-21T12:00:00Z",
      "file_times": {"C:\\Windows\\Temp\\cleaned.tmp": "-3d",
                     "C:\\Gone\\folder\\x.log": "-3d",
                     "C:\\Windows\\Temp\\kept.log": "-1h"}})");
  ASSERT_TRUE(machine.ok()) << machine.error().message;
  EXPECT_EQ(utc_from_filetime(write_time(**machine, "kept.log")).seconds,
            parse_rfc3339("2024-03-21T11:00:00Z")->seconds);
}

// A null volumes value still loads but makes volume_names() fail, while an empty array gives an
// empty success.
TEST_F(MachineProfileTimes, NullVolumesFailTheEnumeration) {
  dir_.write("drive_c/.keep", "");
  auto machine = load(R"({"volumes": null})");
  ASSERT_TRUE(machine.ok()) << machine.error().message;
  EXPECT_FALSE((*machine)->platform().volumes.volume_names().ok());
  auto none = load(R"({"volumes": []})");
  EXPECT_TRUE((*none)->platform().volumes.volume_names().value().empty());
}

}  // namespace
}  // namespace quilmor
