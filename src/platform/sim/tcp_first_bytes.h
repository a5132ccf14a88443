// The first bytes a TCP server sends when a client connects, read from the
// Linux host without sending anything: how a monitor learns that a server
// speaking first (a database greeting its clients) is there.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/result.h"

namespace quilmor::sim {

// Connects to `host` (a name or an address) on `port`, reads until `want`
// bytes arrived, the server closed or `limit` passed since the call began,
// then closes. Fails (kIo) when no address of the host accepts within the
// limit; what arrived before the end, even nothing, is the result.
Result<std::string> tcp_first_bytes(const std::string& host, std::uint16_t port,
                                    std::size_t want,
                                    std::chrono::milliseconds limit);

}  // namespace quilmor::sim
