// The server thread and its life: start, stop, the socket loop, replies.
#include "remote/udp_server.h"

#include <cstdio>

#include "config/settings.h"
#include "presentation/screen.h"
#include "serial/channel.h"
#include "platform/thread_start.h"
#include "platform/word_wait.h"

UdpServer udp_server;

namespace {

// The server's error line: 16 bytes, the third the single byte 0x86, written as it is.
constexpr char kErrorLine[] = "Bl\x86" "d serwera UDP";
static_assert(sizeof kErrorLine == 17, "the error line is 16 bytes");

// Takes one datagram per wake-up until a stop is asked for (true) or the socket fails (false).
bool serve(UdpSocket socket) {
  uint8_t buffer[kUdpDatagramMax];
  while (udp_server.stop.load() == 0) {
    const UdpWait wait = udp_wait_readable(socket, kUdpWaitMs);
    if (wait == UdpTimedOut) continue;
    if (wait == UdpWaitFailed) return false;
    UdpPeer sender;
    const int32_t n = udp_receive(socket, buffer, sizeof buffer, &sender);
    // Our own behaviour: a datagram longer than the buffer is dropped whole and the server goes on, so one
    // stray datagram cannot switch remote control off until a restart. It and an empty datagram change
    // nothing, not even where replies go.
    if (n == kUdpNothing || n == kUdpOversized || n == 0) continue;
    if (n < 0) return false;
    udp_server.reply_peer = sender;
    udp_feed(buffer, n);
  }
  return true;
}

}  // namespace

void udp_server_start() {
  if (settings.udp_server_on == 0 || udp_server.server_thread.joinable()) return;
  udp_server.stop.store(0);
  udp_server.ended.store(0);
  udp_server.line_written.store(0);
  // No thread: nothing is shown, and a later stop has nothing to stop.
  if (!thread_start(udp_server.server_thread, udp_server_thread)) return;
  char text[kScreenLineChars];
  std::snprintf(text, sizeof text, "Serwer UDP Start na:%d", static_cast<int>(settings.udp_port));
  screen_put_at_current(text, kColourUdpServer);
  // The thread writes nothing before this line is on screen, so a failed set-up's line always follows it.
  udp_server.line_written.store(1);
  word_wake_all(udp_server.line_written);
}

void udp_server_stop() {
  if (!udp_server.server_thread.joinable()) return;
  udp_server.stop.store(1);
  channel_sequence_lock.send_waiters_away();  // a port command waiting for the lock gives up
  udp_server.server_thread.join();
  screen_put_at_current("Serwer UDP Stop", kColourUdpServer);
}

void udp_server_thread() {
  wait_while_equal(udp_server.line_written, 0);
  bool stopped = false;
  if (udp_layer_start()) {
    const UdpSocket socket = udp_open(static_cast<uint16_t>(settings.udp_port & 0xFFFF));
    if (socket != kUdpInvalid) {
      udp_server.server_socket.store(socket);
      stopped = serve(socket);
      udp_server.server_socket.store(kUdpInvalid);
      udp_close(socket);
    }
    udp_layer_release();
  }
  if (!stopped) screen_put_at_current(kErrorLine, kColourUdpServer);
  udp_server.ended.store(1);
}

void udp_reply(const uint8_t* bytes, int32_t count) {
  udp_send(udp_server.server_socket.load(), bytes, static_cast<size_t>(count), udp_server.reply_peer);
}
