// The servers a DB_HOST text names, in the order they are tried.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quilmor {

struct DbEndpoint {
  std::string host;
  std::uint16_t port = 0;
};

// Text without a comma is one host. With exactly one colon and a port
// after it ("db.example:3306", spaces around it ignored) it is that host
// and port; otherwise it is kept exactly as it is, on `default_port` (a
// name, an IPv4 or an IPv6 address). Text with commas is a list: each
// entry, without the spaces
// around it, is "host", "host:port", "[v6 address]" or "[v6 address]:port";
// an entry with two or more colons and no brackets is an IPv6 address
// without a port. A missing or unparsable port is `default_port`, as an
// unparsable DB_PORT is 44212. Empty entries are skipped; a list without a
// single host is the text itself, as one host.
std::vector<DbEndpoint> db_endpoints(std::string_view host_text,
                                     std::uint16_t default_port);

// "host:port", with an IPv6 address in brackets.
std::string endpoint_text(const DbEndpoint& endpoint);

}  // namespace quilmor
