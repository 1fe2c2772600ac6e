// What the control server's tests and benchmark share: the core set up for the server, and a UDP peer on
// loopback, a client socket that sends datagrams to a local port and receives the replies.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct UdpClient {
  int fd = -1;
};

// A client socket bound to 127.0.0.1 and a port of the system's choosing; fd -1 on failure.
UdpClient udp_client_open();
void udp_client_close(UdpClient& client);
// Sends `bytes` as one datagram to 127.0.0.1:`port`.
bool udp_client_send(const UdpClient& client, uint16_t port, const std::string& bytes);
// The next datagram received, waiting up to `deadline`; false when none came.
bool udp_client_receive(const UdpClient& client, std::string* datagram, std::chrono::milliseconds deadline);
// The next reply as its one byte, waiting up to `deadline`; -1 when none came, -2 when it was not one byte.
int udp_client_reply(const UdpClient& client, std::chrono::milliseconds deadline = std::chrono::seconds(10));
// A port that no socket holds now, for a server to bind: the system picks it, so two tests running at once
// get different ones.
uint16_t udp_free_port();

// The core as the server's tests start it: store and screen empty, the clock started, the settings at their
// defaults but for both keys_to_port switches on, the port threads at the normal level in the normal class,
// and the server switched on at a free port (0 when none could be found).
void udp_core_start();

// udp_server_start, then waits until the server listens or has ended with its error; false when it did not
// come to listen.
bool udp_server_start_listening();
