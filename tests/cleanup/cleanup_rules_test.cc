#include "cleanup/cleanup_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quilmor {
namespace {

constexpr std::uint64_t kHour = 36'000'000'000;  // FILETIME units
constexpr std::uint64_t kDay = 24 * kHour;
constexpr std::uint64_t kNow = 133'000'000'000'000'000;

TEST(CleanupRules, FileExtension) {
  struct Case {
    const char* name;
    std::optional<std::string> extension;
  };
  const Case cases[] = {
      {"a.tmp", "tmp"},       {"A.TMP", "TMP"},     {"archive.tar.gz", "gz"},
      {".tmp", std::nullopt}, {"..", std::nullopt}, {"noext", std::nullopt},
      {"", std::nullopt},     {"a.", ""},           {"..tmp", "tmp"},
      {".hidden.log", "log"}, {"~DF12.TMP", "TMP"}, {"x.tmp.bak", "bak"},
  };
  for (const Case& c : cases) {
    const auto got = file_extension(c.name);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt,
              c.extension)
        << c.name;
  }
}

TEST(CleanupRules, AgeThresholdsAndTheFuture) {
  struct Case {
    std::uint64_t write_time;
    std::uint64_t minimum;
    bool old_enough;
  };
  const Case cases[] = {
      {kNow - kTempMinimumAge, kTempMinimumAge, true},  // exactly two hours
      {kNow - kTempMinimumAge + 1, kTempMinimumAge, false},
      {kNow, 0, true},
      {kNow + 1, 0, false},  // a future write time is never old enough
      {kNow + 30 * kDay, kTempMinimumAge, false},
      {0, kServicingLogMinimumAge, true},
      {kNow - 7 * kDay, kServicingLogMinimumAge, true},
      {kNow - 7 * kDay + 1, kServicingLogMinimumAge, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_old_enough(c.write_time, kNow, c.minimum), c.old_enough)
        << c.write_time << " / " << c.minimum;
  }
  EXPECT_EQ(kTempMinimumAge, 2 * kHour);
  EXPECT_EQ(kServicingLogMinimumAge, 7 * kDay);
}

TEST(CleanupRules, TemporaryFolderSelection) {
  struct Case {
    const char* name;
    std::uint64_t age;  // before now; kNow + 1 marks the future
    bool future;
    bool selected;
  };
  const Case cases[] = {
      {"a.tmp", 60 * 10'000'000ull, false, true},  // a minute, .tmp: any age
      {"A.TMP", 0, true, true},                    // future, still .tmp
      {"b.log", 60 * 10'000'000ull, false, false},
      {"c.log", 3 * kHour, false, true},
      {".tmp", 60 * 10'000'000ull, false, false},  // no extension: age rule
      {".tmp", 3 * kHour, false, true},
      {"noext", 2 * kHour, false, true},
      {"x.tmpx", 60 * 10'000'000ull, false, false},
      {"y.log", 0, true, false},  // written in the future
  };
  for (const Case& c : cases) {
    const std::uint64_t written = c.future ? kNow + kHour : kNow - c.age;
    EXPECT_EQ(temp_file_selected(c.name, written, kNow), c.selected) << c.name;
  }
}

TEST(CleanupRules, ServicingLogSelection) {
  struct Case {
    const char* name;
    std::uint64_t age;
    bool selected;
  };
  const Case cases[] = {
      {"CBS.log", 8 * kDay, true},
      {"CBS.log", 6 * kDay, false},
      {"CbsPersist_20240101.cab", 30 * kDay, true},
      {"CbsPersist_20240101120000", 30 * kDay, true},  // prefix, no extension
      {"cbspersist_", 30 * kDay, true},
      {"cbspersist", 30 * kDay, false},
      {"notes.txt", 30 * kDay, false},
      {"dism.LOG", 7 * kDay, true},
      {"setup.Cab", 7 * kDay, true},
      {".log", 30 * kDay, false},  // no extension
  };
  for (const Case& c : cases) {
    EXPECT_EQ(servicing_log_selected(c.name, kNow - c.age, kNow), c.selected)
        << c.name << " " << c.age / kDay << " days";
  }
  EXPECT_FALSE(servicing_log_selected("CBS.log", kNow + kDay, kNow));
}

TEST(CleanupRules, CheckDiskNames) {
  EXPECT_TRUE(is_check_disk_folder("FOUND.000"));
  EXPECT_TRUE(is_check_disk_folder("found.001"));
  EXPECT_TRUE(is_check_disk_folder("Found."));
  EXPECT_FALSE(is_check_disk_folder("FOUND"));
  EXPECT_FALSE(is_check_disk_folder("LOSTFOUND.000"));
  EXPECT_TRUE(is_check_disk_file("scan.CHK"));
  EXPECT_TRUE(is_check_disk_file("FILE0000.chk"));
  EXPECT_TRUE(is_check_disk_file("x.cHk"));
  EXPECT_FALSE(is_check_disk_file(".chk"));
  EXPECT_FALSE(is_check_disk_file("a.chkdsk"));
  EXPECT_FALSE(is_check_disk_file("chk"));
}

TEST(CleanupRules, DurationKeepsTheLow32Bits) {
  EXPECT_EQ(elapsed_ms_u32(1000, 9412), 8412u);
  EXPECT_EQ(elapsed_ms_u32(0, 0x1'0000'0005ull), 5u);
}

TEST(CleanupRules, EndLines) {
  CleanReport report;
  EXPECT_EQ(cleanup_end_line(report),
            "[✓] Higiene al día: No se encontraron archivos temporales "
            "huérfanos.");
  report.files_deleted = 3;  // zero-byte files still say "al día"
  EXPECT_EQ(cleanup_end_line(report).rfind("[✓] Higiene al día", 0), 0u);
  report.bytes_freed = 5368709120;
  report.files_deleted = 1200;
  report.duration_ms = 8412;
  EXPECT_EQ(cleanup_end_line(report),
            "[✓] Limpieza completada: 5.00 GB liberados (1200 archivos "
            "eliminados en 8412 ms).");
  report.bytes_freed = 1;
  report.files_deleted = 1;
  report.duration_ms = 0;
  EXPECT_EQ(cleanup_end_line(report),
            "[✓] Limpieza completada: 0.00 GB liberados (1 archivos "
            "eliminados en 0 ms).");
  report.bytes_freed = UINT64_MAX;
  EXPECT_EQ(cleanup_end_line(report).substr(0, 44),
            "[✓] Limpieza completada: 17179869184.00 GB");
}

}  // namespace
}  // namespace quilmor
