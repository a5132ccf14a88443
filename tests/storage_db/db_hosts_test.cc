#include "storage_db/db_hosts.h"

#include <gtest/gtest.h>

namespace quilmor {
namespace {

std::string listed(const std::vector<DbEndpoint>& endpoints) {
  std::string text;
  for (const DbEndpoint& e : endpoints) {
    text += "<" + e.host + "|" + std::to_string(e.port) + ">";
  }
  return text;
}

TEST(DbHosts, HostTextToTheHostsTriedInOrder) {
  const std::pair<const char*, const char*> cases[] = {
      // One host is the text as it is, on the default port...
      {"db.example", "<db.example|4000>"},
      {"::1", "<::1|4000>"},
      {"fe80::2:3306", "<fe80::2:3306|4000>"},
      {" db ", "< db |4000>"},
      {"", "<|4000>"},
      // ...unless it is a name, one colon and a port.
      {"10.0.0.5:3306", "<10.0.0.5|3306>"},
      {"db.example:3307", "<db.example|3307>"},
      {" db:3307 ", "<db|3307>"},
      {"db:", "<db:|4000>"},
      {"db:x", "<db:x|4000>"},
      {"db:70000", "<db:70000|4000>"},
      {":3307", "<:3307|4000>"},
      // A list, in its order.
      {"a,b:3307,c", "<a|4000><b|3307><c|4000>"},
      {" a , b:3307 ", "<a|4000><b|3307>"},
      {"a:3307,", "<a|3307>"},
      {"a,,b", "<a|4000><b|4000>"},
      {"[::1]:3307,[fe80::2],::3", "<::1|3307><fe80::2|4000><::3|4000>"},
      {"a:+3307,b:", "<a|3307><b|4000>"},
      {"a:x,b:70000", "<a|4000><b|4000>"},
      {",", "<,|4000>"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(listed(db_endpoints(text, 4000)), expected) << text;
  }
}

TEST(DbHosts, EndpointTextBracketsAnIpv6Address) {
  EXPECT_EQ(endpoint_text({"10.0.0.5", 3306}), "10.0.0.5:3306");
  EXPECT_EQ(endpoint_text({"fe80::2", 3306}), "[fe80::2]:3306");
}

}  // namespace
}  // namespace quilmor
