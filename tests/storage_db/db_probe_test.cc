#include "storage_db/db_probe.h"

#include <gtest/gtest.h>

#include "support/console_support.h"
#include "support/loopback_listener.h"
#include "support/mariadb_server.h"

namespace quilmor {
namespace {

TEST(DbProbe, GreetingBytes) {
  using namespace std::string_literals;
  const std::pair<std::string, bool> cases[] = {
      {"\x5b\x00\x00\x00\x0a"s
       "5.5.5-10.11"s,
       true},
      {"\x5b\x00\x00\x00\x09"s, false},  // an older protocol
      {"\x5b\x00\x00\x01\x0a"s, false},  // not the first packet
      {"\x00\x00\x00\x00\x0a"s, false},  // empty packet
      {"\x5b\x00\x00\x00"s, false},      // cut short
      {"SSH-2.0-OpenSSH_9.2\r\n"s, false},
      {""s, false},
  };
  for (const auto& [bytes, greeting] : cases) {
    EXPECT_EQ(is_db_greeting(bytes), greeting) << bytes;
  }
}

TEST(DbProbe, TheServerAnswersWithoutALogin) {
  DbSettings location;
  location.host = "127.0.0.1";
  location.port = testing::MariaDbServer::get().port;
  location.connect_timeout_seconds = 5;
  EXPECT_TRUE(testing::host_db_probe(location)());
  // A list whose first host is down goes on to the next.
  location.host =
      "127.0.0.1:" + std::to_string(testing::closed_port()) + ", 127.0.0.1";
  EXPECT_TRUE(testing::host_db_probe(location)());
  location.host = "127.0.0.1";
  location.port = testing::closed_port();
  EXPECT_FALSE(testing::host_db_probe(location)());
}

}  // namespace
}  // namespace quilmor
