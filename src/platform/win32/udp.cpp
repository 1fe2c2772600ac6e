// The UDP socket on Windows: Winsock 2.2, readiness through WSAEventSelect and a wait on its event.
#include "platform/udp.h"

#include <winsock2.h>

#include <cstring>
#include <mutex>

static_assert(sizeof(sockaddr_in) == sizeof(UdpPeer::address), "a peer is one IPv4 socket address");

namespace {

// The event each open socket signals when it is readable. A slot is claimed by udp_open and released by
// udp_close, both under slot_lock; the server thread alone waits on it.
struct SocketEvent {
  UdpSocket socket = kUdpInvalid;
  WSAEVENT event = WSA_INVALID_EVENT;
};
constexpr int kSlots = 4;
SocketEvent slots[kSlots];
std::mutex slot_lock;

WSAEVENT event_of(UdpSocket socket) {
  std::lock_guard<std::mutex> hold(slot_lock);
  for (const SocketEvent& slot : slots) {
    if (slot.socket == socket) return slot.event;
  }
  return WSA_INVALID_EVENT;
}

}  // namespace

bool udp_layer_start() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  if (data.wVersion == MAKEWORD(2, 2)) return true;
  WSACleanup();
  return false;
}

void udp_layer_release() { WSACleanup(); }

UdpSocket udp_open(uint16_t port) {
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return kUdpInvalid;
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  // The event select makes the socket non-blocking as well.
  const WSAEVENT event = WSACreateEvent();
  if (event == WSA_INVALID_EVENT || bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      WSAEventSelect(s, event, FD_READ) != 0) {
    if (event != WSA_INVALID_EVENT) WSACloseEvent(event);
    closesocket(s);
    return kUdpInvalid;
  }
  const UdpSocket handle = static_cast<UdpSocket>(s);
  std::lock_guard<std::mutex> hold(slot_lock);
  for (SocketEvent& slot : slots) {
    if (slot.socket != kUdpInvalid) continue;
    slot = {handle, event};
    return handle;
  }
  WSACloseEvent(event);
  closesocket(s);
  return kUdpInvalid;
}

void udp_close(UdpSocket socket) {
  if (socket == kUdpInvalid) return;
  {
    std::lock_guard<std::mutex> hold(slot_lock);
    for (SocketEvent& slot : slots) {
      if (slot.socket != socket) continue;
      WSACloseEvent(slot.event);
      slot = SocketEvent{};
    }
  }
  closesocket(static_cast<SOCKET>(socket));
}

UdpWait udp_wait_readable(UdpSocket socket, int32_t timeout_ms) {
  const WSAEVENT event = event_of(socket);
  if (event == WSA_INVALID_EVENT) return UdpWaitFailed;
  const DWORD woke = WSAWaitForMultipleEvents(1, &event, FALSE, static_cast<DWORD>(timeout_ms), FALSE);
  if (woke == WSA_WAIT_TIMEOUT) return UdpTimedOut;
  if (woke != WSA_WAIT_EVENT_0) return UdpWaitFailed;
  // Resets the event; the socket signals it again while datagrams remain after the next receive.
  WSANETWORKEVENTS events;
  if (WSAEnumNetworkEvents(static_cast<SOCKET>(socket), event, &events) != 0) return UdpWaitFailed;
  return UdpReadable;
}

int32_t udp_receive(UdpSocket socket, uint8_t* buffer, size_t size, UdpPeer* from) {
  sockaddr_in sender;
  int length = sizeof sender;
  const int room = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
  const int n = recvfrom(static_cast<SOCKET>(socket), reinterpret_cast<char*>(buffer), room, 0,
                         reinterpret_cast<sockaddr*>(&sender), &length);
  if (n == SOCKET_ERROR) {
    switch (WSAGetLastError()) {
      // A datagram longer than the buffer: Winsock has taken it off the socket, cut.
      case WSAEMSGSIZE: return kUdpOversized;
      // An earlier reply's port was unreachable, or nothing is there after all.
      case WSAEWOULDBLOCK:
      case WSAECONNRESET:
      case WSAEINTR: return kUdpNothing;
      default: return kUdpFailed;
    }
  }
  std::memset(from->address, 0, sizeof from->address);
  const size_t got = length > 0 && static_cast<size_t>(length) < sizeof sender ? static_cast<size_t>(length) : sizeof sender;
  std::memcpy(from->address, &sender, got);
  return n;
}

bool udp_send(UdpSocket socket, const uint8_t* bytes, size_t count, const UdpPeer& to) {
  if (socket == kUdpInvalid || count > 0x7FFFFFFF) return false;
  sockaddr_in address;
  std::memcpy(&address, to.address, sizeof address);
  const int n = sendto(static_cast<SOCKET>(socket), reinterpret_cast<const char*>(bytes), static_cast<int>(count), 0,
                       reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return n == static_cast<int>(count);
}
