/*
 * Prepares the core for the control server and talks to that server over loopback. udp_core_start
 * comes first, because it empties the store and puts a free port into the settings;
 * udp_server_start_listening then starts the server and waits for its socket. After that a client
 * sends datagrams to the port and waits for replies on its own socket, each wait bounded by a
 * deadline.
 */
#include "support/udp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "capture/capture.h"
#include "config/settings.h"
#include "presentation/screen.h"
#include "remote/udp_server.h"
#include "support/pty_pair.h"

namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

}  // namespace

UdpClient udp_client_open() {
  UdpClient client;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(0);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    return client;
  }
  client.fd = fd;
  return client;
}

void udp_client_close(UdpClient& client) {
  if (client.fd >= 0) close(client.fd);
  client.fd = -1;
}

bool udp_client_send(const UdpClient& client, uint16_t port, const std::string& bytes) {
  const sockaddr_in to = loopback(port);
  // A datagram goes out whole or not at all, so any result but the full size is a failure.
  return sendto(client.fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(bytes.size());
}

bool udp_client_receive(const UdpClient& client, std::string* datagram, std::chrono::milliseconds deadline) {
  pollfd watch = {client.fd, POLLIN, 0};
  if (poll(&watch, 1, static_cast<int>(deadline.count())) <= 0) return false;
  char buffer[2048];
  const ssize_t n = recv(client.fd, buffer, sizeof buffer, 0);
  // A result of 0 is no error: an empty datagram is received as an empty string.
  if (n < 0) return false;
  datagram->assign(buffer, static_cast<size_t>(n));
  return true;
}

int udp_client_reply(const UdpClient& client, std::chrono::milliseconds deadline) {
  std::string datagram;
  if (!udp_client_receive(client, &datagram, deadline)) return -1;
  // The cast keeps a reply byte of 0xFF at 255, so that it cannot be taken for the -1 of a missing
  // reply.
  return datagram.size() == 1 ? static_cast<uint8_t>(datagram[0]) : -2;
}

uint16_t udp_free_port() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  // Binding to every local address means that a port in use on any one of them is not picked.
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  // From here on nothing reserves the port, so the server should bind it soon.
  if (fd >= 0) close(fd);
  return port;
}

void udp_core_start() {
  capture_init();
  screen_init();
  clock_elapsed_us(true);
  settings_defaults(settings);
  settings.keys_to_port1 = 1;
  settings.keys_to_port2 = 1;
  settings.priority_level = 3;       // normal
  settings.base_priority_level = 1;  // normal
  settings.udp_server_on = 1;
  settings.udp_port = udp_free_port();
}

bool udp_server_start_listening() {
  udp_server_start();
  // A server that ended with an error stops the wait too, so a failed start need not run into
  // wait_until's default 60 seconds.
  wait_until([] { return udp_server.server_socket.load() != kUdpInvalid || udp_server.ended.load() != 0; });
  return udp_server.server_socket.load() != kUdpInvalid;
}
