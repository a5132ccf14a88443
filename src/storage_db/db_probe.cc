/*
 * Checks whether any configured database host sends a protocol greeting. It reads only the first
 * five bytes each host sends and tries the hosts in order until one greets.
 */
#include "storage_db/db_probe.h"

#include <vector>

namespace quilmor {
namespace {

constexpr std::size_t kHeaderBytes = 4;
constexpr unsigned char kProtocolVersion = 10;

}  // namespace

bool is_db_greeting(std::string_view bytes) {
  if (bytes.size() < kHeaderBytes + 1) return false;
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
  };
  // The first three bytes are a little-endian 24-bit payload length: 0x4A, 0x00, 0x00 give 74.
  const std::size_t length = byte(0) | byte(1) << 8 | byte(2) << 16;
  return length > 0 && byte(3) == 0 && byte(4) == kProtocolVersion;
}

bool db_server_answers(const DbSettings& location,
                       const FirstBytesReader& read) {
  const std::chrono::milliseconds limit =
      std::chrono::seconds(location.connect_timeout_seconds);
  for (const DbEndpoint& endpoint :
       db_endpoints(location.host, location.port)) {
    const Result<std::string> bytes = read(endpoint, kHeaderBytes + 1, limit);
    // A failed read or a non-greeting moves on to the next host.
    if (bytes && is_db_greeting(*bytes)) return true;
  }
  return false;
}

}  // namespace quilmor
