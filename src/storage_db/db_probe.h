// Whether the database server answers, asked without an account: the
// server speaks first on a new connection (its greeting packet), so a probe
// reads that and goes, and no failed login reaches the server's log.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "storage_db/db_hosts.h"
#include "storage_db/db_settings.h"

namespace quilmor {

// The first `want` bytes (or fewer) the server at `endpoint` sends within
// `limit` of connecting, with nothing sent to it: the host's TCP sockets
// (tcp_first_bytes of the simulated machine's backend on Linux).
using FirstBytesReader = std::function<Result<std::string>(
    const DbEndpoint& endpoint, std::size_t want,
    std::chrono::milliseconds limit)>;

// A greeting of the MariaDB protocol: a packet header (three bytes of
// length, sequence number 0) and protocol version 10.
bool is_db_greeting(std::string_view bytes);

// True when one of the settings' hosts (db_endpoints, in order) greets
// within the connect time-out.
bool db_server_answers(const DbSettings& location,
                       const FirstBytesReader& read);

}  // namespace quilmor
