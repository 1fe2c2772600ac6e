// The UDP socket on POSIX: BSD sockets, poll for readability, MSG_TRUNC to see a datagram's real length.
#include "platform/udp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Exchanges IPv4 datagrams through a non-blocking descriptor that is itself the socket handle. A
// caller opens it, waits for readability, receives, and can answer by handing the filled UdpPeer
// to udp_send. The peer holds the raw bytes of a sockaddr_in, so the two sizes must match for the
// copies in both directions.
static_assert(sizeof(sockaddr_in) == sizeof(UdpPeer::address), "a peer is one IPv4 socket address");

bool udp_layer_start() { return true; }

void udp_layer_release() {}

UdpSocket udp_open(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kUdpInvalid;
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets the system pick a free port.
  address.sin_port = htons(port);
  const int flags = fcntl(fd, F_GETFL);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || flags < 0 ||
      fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    close(fd);
    return kUdpInvalid;
  }
  return fd;
}

void udp_close(UdpSocket socket) {
  if (socket != kUdpInvalid) close(static_cast<int>(socket));
}

UdpWait udp_wait_readable(UdpSocket socket, int32_t timeout_ms) {
  pollfd watch = {static_cast<int>(socket), POLLIN, 0};
  const int ready = poll(&watch, 1, timeout_ms);
  // POLLERR also counts as readable, so the next receive collects the pending error; only a
  // descriptor that is not open fails here.
  if (ready > 0) return (watch.revents & POLLNVAL) != 0 ? UdpWaitFailed : UdpReadable;
  // A signal can end the wait before timeout_ms has passed.
  if (ready == 0 || errno == EINTR) return UdpTimedOut;
  return UdpWaitFailed;
}

int32_t udp_receive(UdpSocket socket, uint8_t* buffer, size_t size, UdpPeer* from) {
  sockaddr_in sender;
  socklen_t length = sizeof sender;
  // Linux cuts a datagram longer than the buffer without a word; MSG_TRUNC makes it report the real length.
  const ssize_t n = recvfrom(static_cast<int>(socket), buffer, size, MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(&sender), &length);
  if (n < 0) {
    // ECONNREFUSED reports an earlier send that found no listener, so the socket stays usable.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED || errno == EINTR) return kUdpNothing;
    return kUdpFailed;
  }
  // With a 1200-byte buffer, a 1500-byte datagram gives n = 1500: it is consumed, and `from` stays
  // untouched.
  if (static_cast<size_t>(n) > size) return kUdpOversized;
  std::memset(from->address, 0, sizeof from->address);
  std::memcpy(from->address, &sender, length < sizeof sender ? length : sizeof sender);
  return static_cast<int32_t>(n);
}

bool udp_send(UdpSocket socket, const uint8_t* bytes, size_t count, const UdpPeer& to) {
  if (socket == kUdpInvalid) return false;
  sockaddr_in address;
  std::memcpy(&address, to.address, sizeof address);
  const ssize_t n = sendto(static_cast<int>(socket), bytes, count, MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // A full send buffer gives -1 at once, hence false, since the socket never blocks.
  return n == static_cast<ssize_t>(count);
}
