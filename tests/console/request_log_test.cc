/*
 * Checks how console requests and notes become log lines and where those lines go. `request_line`
 * is tested on its own against exact expected text. `RequestLog` is then driven against a
 * temporary folder and an in-memory error stream. The test reads back the main log, the numbered
 * rotations and their size bound, and checks that a symbolic link in the log's place is not
 * written through.
 */
#include "console/request_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "support/temp_dir.h"

namespace quilmor::console {
namespace {

TEST(RequestLog, LineFields) {
  struct Case {
    RequestRecord record;
    const char* line;
  };
  // Each case pairs a record with its exact line. An empty user prints as "-" and the query string
  // after "?" is dropped. CR, LF, space and the escape byte become \xNN escapes while "[" stays,
  // so a path cannot open what looks like a new timestamped line.
  const Case cases[] = {
      {{"ana", "127.0.0.1", "GET", "/panel", 200, 12},
       "ana 127.0.0.1 GET /panel 200 12ms"},
      {{"", "::1", "POST", "/entrar", 401, 3}, "- ::1 POST /entrar 401 3ms"},
      {{"ana", "10.0.0.1", "GET", "/equipos?q=secreto", 200, 0},
       "ana 10.0.0.1 GET /equipos 200 0ms"},
      // Nothing a client sends splits or shifts a line.
      {{"ana", "10.0.0.1", "GET", "/a\r\n2025-01-01 00:00:00Z x", 404, 1},
       "ana 10.0.0.1 GET /a\\x0d\\x0a2025-01-01\\x2000:00:00Z\\x20x 404 1ms"},
      {{"a b\x1b[31m", "10.0.0.1", "GET", "/", 303, 1},
       "a\\x20b\\x1b[31m 10.0.0.1 GET / 303 1ms"},
  };
  for (const Case& c : cases) EXPECT_EQ(request_line(c.record), c.line);
}

TEST(RequestLog, WritesTheFileAndTheStreamAndRotates) {
  testing::TempDir folder;
  std::ostringstream err;
  RequestLog log(folder.str(), err);
  // The account name carries a line feed; the file must show it as \x0a inside one line that
  // starts with a UTC timestamp.
  log.failed_login("ana\nforjada", "10.0.0.1");
  const std::string first = folder.read("quilmor-console.log");
  EXPECT_TRUE(std::regex_match(
      first, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\dZ inicio de "
                        "sesión fallido: cuenta ana\\\\x0aforjada desde "
                        "10\\.0\\.0\\.1\n")))
      << first;
  // The error stream receives exactly the text written to the file.
  EXPECT_EQ(err.str(), first);

  // Past 1 MiB the log moves to .1, and so on up to .5.
  // A record views its texts: the path lives as long as the record.
  const std::string path = "/" + std::string(1000, 'x');
  const RequestRecord record{"ana", "10.0.0.1", "GET", path, 200, 1};
  // per_file is the limit divided by 1040 plus one, about one file's worth of these lines with
  // their 1000-character path. Seven times that is more than the main file and the five kept files
  // can hold together.
  const std::size_t per_file = kConsoleLogLimitBytes / 1040 + 1;
  for (std::size_t i = 0; i < per_file * 7; ++i) log.request(record);
  // Files .1 through .5 must all exist, each within the limit, while .6 (checked below) must not.
  for (int i = 1; i <= kConsoleLogsKept; ++i) {
    const auto rotated =
        folder.path() / ("quilmor-console." + std::to_string(i) + ".log");
    ASSERT_TRUE(std::filesystem::exists(rotated)) << i;
    EXPECT_LE(std::filesystem::file_size(rotated), kConsoleLogLimitBytes);
  }
  EXPECT_FALSE(
      std::filesystem::exists(folder.path() / "quilmor-console.6.log"));
  EXPECT_LE(std::filesystem::file_size(folder.path() / "quilmor-console.log"),
            kConsoleLogLimitBytes);
}

TEST(RequestLog, ALinkInTheLogsPlaceIsNotFollowed) {
  testing::TempDir folder;
  folder.write("elsewhere.txt", "");
  // The log's file name is made a symbolic link to another file. RequestLog must leave that file
  // empty and report the failure on the error stream instead.
  std::filesystem::create_symlink(folder.path() / "elsewhere.txt",
                                  folder.path() / "quilmor-console.log");
  std::ostringstream err;
  RequestLog log(folder.str(), err);
  log.note("hola");
  EXPECT_EQ(folder.read("elsewhere.txt"), "");
  EXPECT_NE(err.str().find("No se pudo escribir el registro de la consola"),
            std::string::npos);
}

}  // namespace
}  // namespace quilmor::console
