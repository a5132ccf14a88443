#include "platform/sim/posix_sockets.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace quilmor::sim {
namespace {

class PosixHeldSocket : public HeldSocket {
 public:
  explicit PosixHeldSocket(int fd) : fd_(fd) {}
  ~PosixHeldSocket() override { ::close(fd_); }
  PosixHeldSocket(const PosixHeldSocket&) = delete;
  PosixHeldSocket& operator=(const PosixHeldSocket&) = delete;

  // A read or poll blocked on any descriptor of the socket returns at
  // once: the end of the stream, or POLLHUP.
  void cut() override { ::shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_;
};

}  // namespace

// As the client library's own wait: poll, and ETIMEDOUT when the time
// passed.
int PosixSockets::wait(std::uint64_t socket, bool for_read,
                       std::chrono::milliseconds timeout) {
  pollfd p{static_cast<int>(socket),
           static_cast<short>(for_read ? POLLIN : POLLOUT), 0};
  const int ms = timeout.count() < 0 ? -1
                 : timeout.count() > INT_MAX
                     ? INT_MAX
                     : static_cast<int>(timeout.count());
  int ready = 0;
  do {
    ready = ::poll(&p, 1, ms);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) errno = ETIMEDOUT;
  return ready;
}

std::unique_ptr<HeldSocket> PosixSockets::hold(std::uint64_t socket) {
  const int fd = ::fcntl(static_cast<int>(socket), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixHeldSocket>(fd);
}

}  // namespace quilmor::sim
