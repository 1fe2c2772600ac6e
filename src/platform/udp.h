// The UDP socket of the control server: an IPv4 datagram socket bound to every interface, a wait until it is
// readable, one datagram received with its sender, one sent. A closed socket is the one invalid value.
//
// Threads: the socket is opened, waited on, read and closed by the server thread alone; replies are sent by
// the same thread. The socket layer is started once per server thread before its socket opens and released
// after it closes (WSAStartup and WSACleanup on Windows; nothing on POSIX).
#pragma once

#include <cstddef>
#include <cstdint>

using UdpSocket = intptr_t;
constexpr UdpSocket kUdpInvalid = -1;  // INVALID_SOCKET on Windows is the same bit pattern

// A sender's IPv4 address and port in the platform's 16-byte socket address form, as received.
struct UdpPeer {
  alignas(8) uint8_t address[16];
};

// Starts and releases the socket layer. False when it cannot be started.
bool udp_layer_start();
void udp_layer_release();

// A non-blocking IPv4 datagram socket bound to 0.0.0.0 and `port`; kUdpInvalid when it cannot be made, bound
// (the port is taken) or made non-blocking. Nothing is left open on failure.
UdpSocket udp_open(uint16_t port);
void udp_close(UdpSocket socket);

enum UdpWait : int32_t {
  UdpReadable = 0,  // a datagram (or an error to collect) is waiting
  UdpTimedOut = 1,  // nothing within the time given
  UdpWaitFailed = 2,
};
// Waits at most `timeout_ms` until the socket is readable.
UdpWait udp_wait_readable(UdpSocket socket, int32_t timeout_ms);

// What a receive that brought no datagram reports.
constexpr int32_t kUdpNothing = -1;    // nothing to read after all, or an earlier reply was refused: wait again
constexpr int32_t kUdpOversized = -2;  // a datagram longer than the buffer; it has been taken off the socket
constexpr int32_t kUdpFailed = -3;     // any other error
// Receives one datagram into `buffer` and its sender into `from`: the datagram's length (0 for an empty one),
// or one of the values above, with `from` then undefined.
int32_t udp_receive(UdpSocket socket, uint8_t* buffer, size_t size, UdpPeer* from);

// Sends `count` bytes as one datagram to `to`. False when it was not sent.
bool udp_send(UdpSocket socket, const uint8_t* bytes, size_t count, const UdpPeer& to);
