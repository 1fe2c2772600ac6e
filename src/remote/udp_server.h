// The UDP control server: a program on another machine drives the monitor over a UDP port. The datagrams form
// one byte stream of data bytes (captured as UdpByte records and sent out on both ports like typed keys) and
// ESC ... CR command lines that set the remote line parameters, reopen or close the ports, set RTS and DTR,
// and answer TEST and MSR=? with one-byte datagrams.
//
// Threads: udp_server_start and udp_server_stop run on the window thread, one at a time, and alone touch
// `server_thread`. Everything else here runs on the server thread: udp_feed, udp_command_collect, udp_reply,
// `UdpControlState` and `reply_peer` are its own. `server_socket` is written by the server thread and read
// by anyone wanting to know whether the server listens; `stop` is raised by udp_server_stop; `ended` is raised
// by the thread as its last act.
//
// The server binds every interface: a program on another machine is what it serves. Nothing checks who sends;
// anyone who can reach the port can put bytes on both lines and reopen the ports. It is off unless the
// settings turn it on.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/udp.h"

constexpr int32_t kUdpDatagramMax = 1024;
constexpr int32_t kUdpCommandLineSize = 256;  // a command of at most 254 bytes, its CR and a NUL
constexpr int32_t kUdpWaitMs = 100;           // the longest the thread sleeps between looks at `stop`

struct UdpServer {
  std::thread server_thread;                         // the running server; empty at start, after a stop
  std::atomic<UdpSocket> server_socket{kUdpInvalid}; // the listening socket, set once it is bound
  UdpPeer reply_peer{};                              // sender of the latest datagram taken; replies go there
  std::atomic<int32_t> stop{0};                      // 1: end between datagrams
  std::atomic<int32_t> ended{0};                     // 1: the thread has ended (stopped or failed)
  std::atomic<int32_t> line_written{0};              // 1: the start line is on screen; the thread waits for it
};

// The stream state. Not reset by a stop or a start: a half-received command line and the remote line
// parameters survive a restart.
struct UdpControlState {
  bool command_mode;                       // an ESC came; the next byte decides: literal ESC or a command
  char command_line[kUdpCommandLineSize];  // the line being collected, then its CR and a NUL
  int32_t command_length;
  bool command_overlong;                   // the line passed 254 bytes; it is dropped whole at its CR
  int32_t remote_baud;                     // line parameters of ports opened by "COM"
  int32_t remote_data_bits;
  char remote_parity;
  int32_t remote_stop_bits;
};

extern UdpServer udp_server;
extern UdpControlState udp_control;

// Starts the server thread when the settings' udp_server_on is set, writing "Serwer UDP Start na:%d".
void udp_server_start();
// Stops a server that was started: the thread ends between datagrams and has ended when this returns; then
// "Serwer UDP Stop". Nothing when none was started. May be called with the channel sequence lock held.
void udp_server_stop();
// The server thread's body: socket set-up, then one datagram per wake-up until stopped or a socket error.
void udp_server_thread();

// Handles the bytes of one datagram (1 to 1,024) by the stream rules.
void udp_feed(const uint8_t* bytes, int32_t count);
// In command mode: appends the datagram's bytes from `*position` to the command line up to and including the
// first CR. True when the datagram ended first (`*position` is `count`); false when a CR was reached and the
// line executed (`*position` is the CR's index).
bool udp_command_collect(const uint8_t* bytes, int32_t count, int32_t* position);
// Sends the bytes as one datagram to the sender of the latest datagram; a failed send is dropped.
void udp_reply(const uint8_t* bytes, int32_t count);
