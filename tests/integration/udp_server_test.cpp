// The UDP control server with real client sockets on loopback and real pty lines behind COMn links in the
// test's folder.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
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
    udp_core_start();
    ASSERT_NE(settings.udp_port, 0);
    ASSERT_TRUE(screen_renderer_start());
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
    screen_renderer_stop();
    udp_client_close(client_);
    udp_client_close(other_);
    pty_pair_close(a_);
    pty_pair_close(b_);
    TempFolderTest::TearDown();
  }

  void start() { ASSERT_TRUE(udp_server_start_listening()); }
  void open_ports() {
    char kasa[] = "COM3";
    char komp[] = "COM4";
    ASSERT_EQ(channel_open(Port1, kasa, 9600, 8, 'N', 1), 0);
    ASSERT_EQ(channel_open(Port2, komp, 9600, 8, 'N', 1), 0);
  }
  void send(const std::string& bytes, const UdpClient* from = nullptr) {
    ASSERT_TRUE(udp_client_send(from ? *from : client_, static_cast<uint16_t>(settings.udp_port), bytes));
  }
  int reply(const UdpClient* to = nullptr, milliseconds deadline = milliseconds(10000)) {
    return udp_client_reply(to ? *to : client_, deadline);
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
  EXPECT_FALSE(udp_server_start_listening());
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
  udp_server_stop();
  channel_close(Port1);
  channel_close(Port2);
  screen_renderer_stop();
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


// Cases that share a shape: datagrams from the client (or from the other client), the replies each gets in
// order, and the data bytes captured. Port1 and Port2 are open on the test's lines.
struct StreamCase {
  const char* name;
  std::vector<std::pair<int, std::string>> datagrams;  // sender (0 client, 1 other) and bytes
  std::vector<int> client_replies;
  std::vector<int> other_replies;
  std::string data;
};

TEST_F(UdpServerTest, StreamRules) {
  const std::string too_long = kEsc + std::string(255, 'x') + "TEST\r";     // 259 bytes before the CR
  const std::string longest = kEsc + std::string(250, 'x') + "TEST\r";      // 254 bytes before the CR
  const StreamCase cases[] = {
      {"ESC ESC is one data byte", {{0, "A" + kEsc + kEsc + "B"}}, {}, {}, "A\x1b" "B"},
      {"answers in table order", {{0, kEsc + "MSR=? TEST CLOSE TEST\r"}}, {1, 0}, {}, ""},
      {"bytes after the CR are data", {{0, kEsc + "TEST\rAB" + kEsc + kEsc}}, {1}, {}, "AB\x1b"},
      {"ESC inside a line is a line byte", {{0, kEsc + "TE" + kEsc + "ST TEST\r"}}, {1}, {}, ""},
      {"lower case is no keyword", {{0, kEsc + "test msr=?\rz"}}, {}, {}, "z"},
      {"split across senders, answered to the second", {{0, "q" + kEsc + "TES"}, {1, "T\rr"}}, {}, {1}, "qr"},
      {"a datagram opening with ESC ends command mode, the line goes on",
       {{0, kEsc + "TE"}, {1, kEsc + "s" + kEsc + "ST\r"}}, {}, {1}, "\x1bs"},
      {"NUL ends the line's text", {{0, kEsc + std::string("\0TEST\r", 6)}}, {}, {}, ""},
      {"empty datagram changes nothing", {{0, kEsc + "TE"}, {1, ""}, {0, "ST\r"}}, {1}, {}, ""},
      {"a datagram of 1,024 bytes is taken whole", {{0, std::string(1024, 'd')}}, {}, {}, std::string(1024, 'd')},
      {"a larger datagram is dropped whole", {{1, std::string(1025, 'd')}, {1, std::string(4000, 'e')}}, {}, {}, ""},
      {"a line of 254 bytes is executed", {{0, longest}}, {1}, {}, ""},
      {"a longer line is dropped at its CR", {{0, too_long.substr(0, 200)}, {0, too_long.substr(200) + "k"}}, {},
       {}, "k"},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    capture_init();
    open_ports();
    start();
    for (const auto& [sender, bytes] : c.datagrams) send(bytes, sender == 0 ? &client_ : &other_);
    for (const int expected : c.client_replies) EXPECT_EQ(reply(), expected);
    for (const int expected : c.other_replies) EXPECT_EQ(reply(&other_), expected);
    send(kEsc + "TEST\r", &other_);  // everything before has been handled once this is answered
    reply(&other_);
    expect_no_reply();
    expect_no_reply(&other_);
    EXPECT_EQ(udp_bytes(), c.data);
    udp_server_stop();  // the stream state is the server thread's until it has ended
    EXPECT_EQ(udp_control.command_mode, false);
    EXPECT_EQ(udp_control.command_length, 0);
    channel_close(Port1);
    channel_close(Port2);
  }
}

TEST_F(UdpServerTest, TestAndModemStatusBeforeAndAfterClose) {
  open_ports();
  start();
  send(kEsc + "TEST MSR=?\r");
  EXPECT_EQ(reply(), 1);
  EXPECT_EQ(reply(), 0) << "a pty has no modem lines";
  const int32_t repaints = recorded_repaints();
  send(kEsc + "CLOSE\r" + kEsc + "TEST MSR=?\r");
  EXPECT_EQ(reply(), 0);
  EXPECT_EQ(reply(), 0) << "Port1 closed";
  EXPECT_EQ(Port1.handle.load(), kSerialInvalid);
  EXPECT_EQ(Port2.handle.load(), kSerialInvalid);
  EXPECT_GT(recorded_repaints(), repaints);
  const std::vector<std::string> lines = screen_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Port zamkniety"), 2);
}

TEST_F(UdpServerTest, ComReopensBothChannelsOnTheRemoteParameters) {
  open_ports();
  start();
  send(kEsc + "BAUD=19200 DATA=7 PARITY=E STOP=1 COM3 TEST\r");
  EXPECT_EQ(reply(), 0) << "Port1 opened";
  EXPECT_EQ(reply(), 1);
  EXPECT_GE(find_line("COM3 baud=19200 data=7 parity=E stop=1"), 0);
  const int failed = find_line("Nie otwarto:COM3");
  ASSERT_GE(failed, 0) << "Port2 cannot have the port Port1 holds";
  EXPECT_EQ(line_colour(failed), kColourKomp);
  EXPECT_EQ(Port2.handle.load(), kSerialInvalid);
  // The port Port1 now holds is the test's line COM3.
  send("hi");
  EXPECT_EQ(pty_read(a_, 2), "hi");
  // The settings are not the remote parameters.
  EXPECT_EQ(settings.baud, 9600u);
  EXPECT_STREQ(settings.port1_name, "COM1");
}

TEST_F(UdpServerTest, ComOnAMissingDeviceAnswersOne) {
  std::filesystem::create_symlink(folder_ / "gone", "COM5");
  start();
  send(kEsc + "COM5\r");
  EXPECT_EQ(reply(), 1);
  send(kEsc + "COM\r");  // no digits: COM0, which names nothing here
  EXPECT_EQ(reply(), 1);
  recorded_output();
  EXPECT_GE(find_line("Nie otwarto:COM5"), 0);
  EXPECT_GE(find_line("Nie otwarto:COM0"), 0);
  EXPECT_EQ(Port1.handle.load(), kSerialInvalid);
}

TEST_F(UdpServerTest, ParityCarriedToALaterCom) {
  start();
  send(kEsc + "PARITY=\r" + kEsc + "BAUD= -5 x DATA=+8 STOP=2\r");
  EXPECT_EQ(sync(), 0);
  udp_server_stop();
  EXPECT_EQ(udp_control.remote_parity, '\r');
  EXPECT_EQ(udp_control.remote_baud, -5);
  EXPECT_EQ(udp_control.remote_data_bits, 8);
  EXPECT_EQ(udp_control.remote_stop_bits, 2);
  start();
  send(kEsc + "BAUD=1200 COM3\r");
  EXPECT_EQ(reply(), 1) << "no line takes parity CR";
  const std::string refused = "Nie otwarto portu: COM3\a\nPowod: port nie przyjmuje tych parametrow linii\n";
  EXPECT_EQ(recorded_output(), refused + refused);
  send(kEsc + "PARITY=O COM3\r");
  EXPECT_EQ(reply(), 0);
  EXPECT_GE(find_line("COM3 baud=1200 data=8 parity=O stop=2"), 0);
}

// With the ports closed the stored states take what is asked, for the next open; an open pty, which has no
// such lines, refuses (last case).
TEST_F(UdpServerTest, RtsAndDtrLandOnTheStateAskedFor) {
  struct Case {
    std::string command;
    std::string line;
  };
  const Case cases[] = {
      {"RTS=0", "RTS OFF OFF"}, {"RTS=0", "RTS OFF OFF"}, {"RTS=1", "RTS ON ON"}, {"RTS=", "RTS ON ON"},
      {"DTR=0", "DTR OFF OFF"}, {"DTR=x", "DTR ON ON"},   {"DTR=0", "DTR OFF OFF"},
  };
  start();
  Port2.rts_on = 0;  // the states before do not matter
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    send(kEsc + c.command + "\r");
    EXPECT_EQ(sync(), 0);  // TEST: Port1 is closed
    const int last = static_cast<int>(screen_lines().size()) - 1;  // the control line stays the current one
    EXPECT_EQ(screen_lines()[last], c.line);
    EXPECT_EQ(line_colour(last), kColourControl);
  }
  EXPECT_EQ(Port1.rts_on.load(), 1);
  EXPECT_EQ(Port1.dtr_on.load(), 0);
  EXPECT_EQ(Port2.dtr_on.load(), 0);
  open_ports();
  send(kEsc + "DTR=1\r");
  EXPECT_EQ(sync(), 1);
  EXPECT_EQ(screen_lines().back(), "DTR OFF OFF (odrzucone: Port1, Port2)");
  EXPECT_EQ(Port1.dtr_on.load(), 0);
}

TEST_F(UdpServerTest, RestartKeepsTheRemoteParametersAndAHalfLine) {
  start();
  send(kEsc + "BAUD=4800 DATA=7\rZ" + kEsc + "TES");
  ASSERT_TRUE(wait_until([] { return udp_bytes() == "Z"; }));
  udp_server_stop();  // the datagram is handled whole before the thread ends
  EXPECT_EQ(udp_control.command_length, 3);
  start();
  const std::vector<std::string> lines = screen_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Serwer UDP Start na:" + std::to_string(settings.udp_port)), 2);
  send("T COM3\r");
  EXPECT_EQ(reply(), 0) << "the line begun before the stop, with COM3";
  EXPECT_EQ(reply(), 1);
  EXPECT_GE(find_line("COM3 baud=4800 data=7 parity=N stop=1"), 0);
}

TEST_F(UdpServerTest, StopWhileACloserHoldsTheSequenceGivesThePortCommandUp) {
  start();
  {
    // As the window close does: the ports closed and the server stopped inside one sequence.
    std::lock_guard<SequenceLock> hold(channel_sequence_lock);
    send("Z" + kEsc + "COM3\r");
    ASSERT_TRUE(wait_until([] { return udp_bytes() == "Z"; }));
    udp_server_stop();
  }
  EXPECT_EQ(Port1.handle.load(), kSerialInvalid) << "no port reopened behind the closer";
  EXPECT_EQ(reply(), 1) << "the port was not opened";
}

// Two lines nobody reads: each data byte waits for the write time-out on both, so a datagram takes about
// 20 s. A stop gives the rest of the datagram up instead of waiting for it.
TEST_F(UdpServerTest, StopDuringADatagramToLinesNobodyReadsEndsAtOnce) {
  open_ports();
  for (const PtyPair* pair : {&a_, &b_}) {
    const int fd = open(pair->path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto fill = [fd] {
      const std::string block(4096, 'x');
      while (write(fd, block.data(), block.size()) > 0) {
      }
      while (write(fd, block.data(), 1) > 0) {
      }
    };
    // The kernel moves what was written into the master's read queue in the background (4095 bytes in raw
    // mode), making room behind it once; after that queue is full, nothing more is taken until it is read.
    fill();
    ASSERT_TRUE(wait_until([pair] {
      int queued = 0;
      return ioctl(pair->master, FIONREAD, &queued) == 0 && queued >= 4095;
    }));
    fill();
    close(fd);
  }
  start();
  send(std::string(kUdpDatagramMax, 'A'));
  ASSERT_TRUE(wait_until([] { return !udp_bytes().empty(); }));
  const auto asked = std::chrono::steady_clock::now();
  udp_server_stop();
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_LT(udp_bytes().size(), 100u) << "the rest of the datagram was given up";
  EXPECT_LT(took, std::chrono::seconds(5)) << "a stop waits for one byte at most, not the datagram";
}

TEST_F(UdpServerTest, ComNameResolvesToTheFolderEntryOnly) {
  // COM3 is a link in the folder; COM03 and com3 as a path are no COMn names and are used as typed.
  char com3[] = "com3";
  EXPECT_EQ(channel_open(Port1, com3, 9600, 8, 'N', 1), 0);
  EXPECT_STREQ(com3, "COM3");
  channel_close(Port1);
  std::filesystem::create_symlink(a_.path, "COM03");
  char padded[] = "COM03";
  EXPECT_EQ(channel_open(Port1, padded, 9600, 8, 'N', 1), 0) << "used as typed: the entry COM03";
}

}  // namespace
