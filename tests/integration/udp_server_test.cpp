// The UDP control server with real client sockets on loopback and real pty lines behind COMn links in the
// test's folder.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "config/settings.h"
#include "presentation/screen.h"
#include "remote/udp_server.h"
#include "serial/channel.h"
#include "support/pty_pair.h"
#include "support/recording_ui.h"
#include "support/temp_folder.h"
#include "support/udp_client.h"

namespace {

using std::chrono::milliseconds;

const std::string kEsc = "\x1b";
const std::string kErrorLine = "Bl\x86" "d serwera UDP";

// The screen's lines up to the current one, read under the screen lock.
std::vector<std::string> screen_lines() {
  std::lock_guard<SpinLock> hold(screen_lock);
  std::vector<std::string> lines;
  for (int32_t i = 0; i <= screen.current_line; ++i) lines.emplace_back(screen.lines[i].text);
  return lines;
}

// The index of the first line holding exactly `text`, -1 when there is none.
int find_line(const std::string& text) {
  const std::vector<std::string> lines = screen_lines();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == text) return static_cast<int>(i);
  }
  return -1;
}

uint32_t line_colour(int line) {
  std::lock_guard<SpinLock> hold(screen_lock);
  return screen.lines[line].colour;
}

// The values of the UdpByte records in the store, in order.
std::string udp_bytes() {
  std::string bytes;
  const CaptureView view = capture_view();
  for (int32_t i = 0; i < view.count; ++i) {
    CaptureRecord r;
    if (capture_get(i, view.generation, &r) && r.kind == UdpByte) bytes.push_back(static_cast<char>(r.value));
  }
  return bytes;
}

// Reads `count` bytes from a pty's master; fewer when the line stays silent for 10 s.
std::string pty_read(const PtyPair& pair, size_t count) {
  std::string bytes;
  while (bytes.size() < count) {
    const int byte = pty_read_byte(pair, milliseconds(10000));
    if (byte < 0) break;
    bytes.push_back(static_cast<char>(byte));
  }
  return bytes;
}

class UdpServerTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    recording_ui_install();
    capture_init();
    screen_init();
    clock_elapsed_us(true);
    settings_defaults(settings);
    settings.keys_to_port1 = 1;
    settings.keys_to_port2 = 1;
    settings.priority_level = 3;
    settings.base_priority_level = 1;
    settings.udp_server_on = 1;
    settings.udp_port = udp_free_port();
    ASSERT_NE(settings.udp_port, 0);
    udp_control = {false, {}, 0, false, 9600, 8, 'N', 1};
    for (PortChannel* channel : {&Port1, &Port2}) {
      channel->rts_on = 1;
      channel->dtr_on = 1;
    }
    a_ = pty_pair_open();
    b_ = pty_pair_open();
    ASSERT_GE(a_.master, 0);
    ASSERT_GE(b_.master, 0);
    // A peer names ports COMn; these entries make COM3 and COM4 the test's own lines.
    std::filesystem::create_symlink(a_.path, "COM3");
    std::filesystem::create_symlink(b_.path, "COM4");
    client_ = udp_client_open();
    other_ = udp_client_open();
    ASSERT_GE(client_.fd, 0);
    ASSERT_GE(other_.fd, 0);
  }
  void TearDown() override {
    udp_server_stop();
    channel_close(Port1);
    channel_close(Port2);
    udp_client_close(client_);
    udp_client_close(other_);
    pty_pair_close(a_);
    pty_pair_close(b_);
    TempFolderTest::TearDown();
  }

  // Starts the server and waits until it listens (or has ended with its error).
  void start() {
    udp_server_start();
    ASSERT_TRUE(wait_until([] {
      return udp_server.server_socket.load() != kUdpInvalid || udp_server.ended.load() != 0;
    }));
  }
  void open_ports() {
    char kasa[] = "COM3";
    char komp[] = "COM4";
    ASSERT_EQ(channel_open(Port1, kasa, 9600, 8, 'N', 1), 0);
    ASSERT_EQ(channel_open(Port2, komp, 9600, 8, 'N', 1), 0);
  }
  void send(const std::string& bytes, const UdpClient* from = nullptr) {
    ASSERT_TRUE(udp_client_send(from ? *from : client_, static_cast<uint16_t>(settings.udp_port), bytes));
  }
  // The next reply to `to`, as its one byte; -1 when none came within 10 s.
  int reply(const UdpClient* to = nullptr, milliseconds deadline = milliseconds(10000)) {
    std::string datagram;
    if (!udp_client_receive(to ? *to : client_, &datagram, deadline)) return -1;
    EXPECT_EQ(datagram.size(), 1u);
    return datagram.empty() ? -1 : static_cast<uint8_t>(datagram[0]);
  }
  // Everything sent before has been handled once the server answers a TEST; its answer.
  int sync() {
    send(kEsc + "TEST\r");
    return reply();
  }
  // No further reply is waiting for `to`.
  void expect_no_reply(const UdpClient* to = nullptr) { EXPECT_EQ(reply(to, milliseconds(0)), -1); }

  PtyPair a_;
  PtyPair b_;
  UdpClient client_;
  UdpClient other_;
};

TEST_F(UdpServerTest, StartAndStopLinesInGreen) {
  start();
  const std::string started = "Serwer UDP Start na:" + std::to_string(settings.udp_port);
  EXPECT_EQ(find_line(started), 0);
  EXPECT_EQ(line_colour(0), kColourUdpServer);
  EXPECT_EQ(sync(), 0) << "Port1 closed";
  udp_server_stop();
  EXPECT_EQ(find_line("Serwer UDP Stop"), 1);
  EXPECT_EQ(line_colour(1), kColourUdpServer);
  EXPECT_EQ(screen.current_line, 2);
  udp_server_stop();  // nothing left to stop: no second line
  EXPECT_EQ(screen.current_line, 2);
}

TEST_F(UdpServerTest, SwitchedOffStartsNothingAndWritesNothing) {
  settings.udp_server_on = 0;
  udp_server_start();
  EXPECT_FALSE(udp_server.server_thread.joinable());
  udp_server_stop();
  EXPECT_EQ(screen.current_line, 0);
  EXPECT_EQ(screen_lines()[0], "");
}

TEST_F(UdpServerTest, PortTakenShowsTheErrorLineAfterTheStartLine) {
  const int holder = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(settings.udp_port));
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  start();
  ASSERT_TRUE(wait_until([] { return udp_server.ended.load() != 0; }));
  EXPECT_EQ(find_line("Serwer UDP Start na:" + std::to_string(settings.udp_port)), 0);
  EXPECT_EQ(find_line(kErrorLine), 1);
  EXPECT_EQ(line_colour(1), kColourUdpServer);
  udp_server_stop();  // the ended server still writes its stop line
  EXPECT_EQ(find_line("Serwer UDP Stop"), 2);
  close(holder);
}

TEST_F(UdpServerTest, DataBytesReachBothPortsInOrder) {
  open_ports();
  start();
  // Every byte value; a literal ESC is sent as ESC ESC.
  std::string sent;
  std::string wire;
  for (int value = 0; value < 256; ++value) {
    sent.push_back(static_cast<char>(value));
    wire += value == 0x1B ? kEsc + kEsc : std::string(1, static_cast<char>(value));
  }
  send(wire.substr(0, 100));
  send(wire.substr(100));
  EXPECT_EQ(pty_read(a_, sent.size()), sent);
  EXPECT_EQ(pty_read(b_, sent.size()), sent);
  EXPECT_EQ(sync(), 1);
  EXPECT_EQ(udp_bytes(), sent);
  EXPECT_EQ(screen.next_record, capture_view().count) << "every record rendered";
}

TEST_F(UdpServerTest, DataBytesSkipAPortSwitchedOff) {
  open_ports();
  settings.keys_to_port1 = 0;
  settings.local_echo = 0;  // UDP bytes are captured whatever the echo switch says
  start();
  send("xyz");
  EXPECT_EQ(pty_read(b_, 3), "xyz");
  EXPECT_EQ(sync(), 1);
  EXPECT_EQ(pty_read_byte(a_, milliseconds(0)), -1);
  EXPECT_EQ(udp_bytes(), "xyz");
}

}  // namespace
