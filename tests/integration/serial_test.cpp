// The serial channels on real pty pairs.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "listing/listing.h"
#include "config/settings.h"
#include "platform/priority.h"
#include "presentation/screen.h"
#include "serial/channel.h"
#include "support/listing_bytes.h"
#include "support/pty_pair.h"
#include "support/recording_ui.h"
#include "support/screen_drain.h"
#include "support/temp_folder.h"

namespace {

// The byte pattern a line carries: distinct for the two ports, and no period that divides the counts.
uint8_t pattern_byte(int port, uint32_t index) { return static_cast<uint8_t>((index * (port == 1 ? 7 : 13) + port) % 251); }

// Writes `count` bytes of the port's pattern (or until `stop`) to the master, waiting while the line is full.
void feed(const PtyPair& pair, int port, uint32_t count, const std::atomic<bool>* stop) {
  std::vector<uint8_t> chunk(1024);
  uint32_t sent = 0;
  while (sent < count && !(stop != nullptr && stop->load())) {
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(chunk.size()), count - sent);
    for (uint32_t i = 0; i < n; ++i) chunk[i] = pattern_byte(port, sent + i);
    const ssize_t written = write(pair.master, chunk.data(), n);
    if (written > 0) {
      sent += static_cast<uint32_t>(written);
    } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    } else {
      struct pollfd watch = {pair.master, POLLOUT, 0};
      poll(&watch, 1, 10);
    }
  }
}

// The records of one kind are the port's pattern from its start, and there are `expected` of them.
void expect_pattern(int32_t kind, int port, uint32_t expected) {
  uint32_t seen = 0;
  for (int32_t i = 0; i < capture_store.count; ++i) {
    const CaptureRecord& r = capture_store.records[i];
    if (r.kind != kind) continue;
    ASSERT_EQ(r.value, pattern_byte(port, seen)) << "byte " << seen << " of port " << port;
    ++seen;
  }
  EXPECT_EQ(seen, expected);
}

// A screen line as shown, read under the screen lock: a reader may be rendering meanwhile.
std::string line_text(int32_t line) {
  std::lock_guard<SpinLock> hold(screen_lock);
  return screen_line(line).text;
}
uint32_t line_colour(int32_t line) {
  std::lock_guard<SpinLock> hold(screen_lock);
  return screen_line(line).colour;
}

// The level a thread of this process is granted when it asks for `level`.
int32_t level_granted(int32_t level) {
  int32_t granted = 0;
  std::thread probe([&] {
    priority_set_thread_level(level);
    granted = priority_thread_level();
  });
  probe.join();
  return granted;
}

class SerialTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    recording_ui_install();
    capture_init();
    screen_init();
    clock_elapsed_us(true);
    settings_defaults(settings);
    settings.modem_time_mode = 0;
    settings.keys_to_port1 = 1;
    settings.keys_to_port2 = 1;
    settings.priority_level = 3;       // normal
    settings.base_priority_level = 1;  // normal
    for (PortChannel* channel : {&Port1, &Port2}) {
      channel->rts_on = 1;
      channel->dtr_on = 1;
    }
    a_ = pty_pair_open();
    b_ = pty_pair_open();
    ASSERT_GE(a_.master, 0);
    ASSERT_GE(b_.master, 0);
    std::snprintf(name_a_, sizeof name_a_, "%s", a_.path.c_str());
    std::snprintf(name_b_, sizeof name_b_, "%s", b_.path.c_str());
  }
  void TearDown() override {
    channel_close(Port1);
    channel_close(Port2);
    pty_pair_close(a_);
    pty_pair_close(b_);
    TempFolderTest::TearDown();
  }
  int32_t open(PortChannel& channel, char* name) { return channel_open(channel, name, 9600, 8, 'N', 1); }

  PtyPair a_;
  PtyPair b_;
  char name_a_[64];
  char name_b_[64];
};

TEST_F(SerialTest, OpeningAndClosingLinesWithTheirColours) {
  for (const int modem : {0, 1}) {
    SCOPED_TRACE(modem);
    screen_init();
    settings.modem_time_mode = modem;
    settings.priority_level = 2;  // below normal: a level any process may take
    ASSERT_EQ(open(Port1, name_a_), 0);
    ASSERT_EQ(open(Port2, name_b_), 0);
    const int32_t level = level_granted(kThreadPriorityBelowNormal);
    const unsigned base = priority_process_class();
    char priority[128];
    if (modem) std::snprintf(priority, sizeof priority, "Priority: %i %i Base priority: %u", level, level, base);
    else std::snprintf(priority, sizeof priority, "Priority: %i Base priority: %u", level, base);
    EXPECT_EQ(line_text(0), a_.path + " baud=9600 data=8 parity=N stop=1");
    EXPECT_EQ(line_text(1), priority);
    EXPECT_EQ(line_text(2), b_.path + " baud=9600 data=8 parity=N stop=1");
    EXPECT_EQ(line_text(3), priority);
    EXPECT_EQ(line_colour(0), kColourKasa);
    EXPECT_EQ(line_colour(1), kColourKasa);
    EXPECT_EQ(line_colour(2), kColourKomp);
    EXPECT_EQ(line_colour(3), kColourKomp);
    EXPECT_EQ(screen.current_line, 4);

    // Each close writes one line below the current one and leaves the current line below it, yellow for both.
    channel_close(Port1);
    channel_close(Port2);
    EXPECT_EQ(line_text(4), "");
    EXPECT_EQ(line_text(5), "Port zamkniety");
    EXPECT_EQ(line_text(7), "Port zamkniety");
    EXPECT_EQ(line_colour(5), kColourKasa);
    EXPECT_EQ(line_colour(7), kColourKasa);
    EXPECT_EQ(screen.current_line, 8);
    EXPECT_EQ(Port1.handle.load(), kSerialInvalid);
    EXPECT_EQ(Port2.handle.load(), kSerialInvalid);
  }
}

TEST_F(SerialTest, BothChannelsCaptureEveryByteInOrder) {
  ASSERT_EQ(open(Port1, name_a_), 0);
  ASSERT_EQ(open(Port2, name_b_), 0);
  constexpr uint32_t kEach = 300000;
  std::thread feed_a(feed, std::cref(a_), 1, kEach, nullptr);
  std::thread feed_b(feed, std::cref(b_), 2, kEach, nullptr);
  feed_a.join();
  feed_b.join();
  ASSERT_TRUE(wait_until([] { return capture_received_byte_count() == 2 * kEach; }));
  channel_close(Port1);
  channel_close(Port2);
  expect_pattern(KasaByte, 1, kEach);
  expect_pattern(KompByte, 2, kEach);
  screen_drain();
  EXPECT_EQ(screen.next_record, capture_store.count) << "every record rendered";
}

TEST_F(SerialTest, CloseWhileBytesFlowKeepsTheLastBytesRead) {
  ASSERT_EQ(open(Port1, name_a_), 0);
  std::atomic<bool> stop{false};
  std::thread feeder(feed, std::cref(a_), 1, UINT32_MAX, &stop);
  ASSERT_TRUE(wait_until([] { return capture_received_byte_count() > 20000; }));
  channel_close(Port1);
  const int32_t captured = capture_store.count;
  stop = true;
  feeder.join();
  EXPECT_EQ(Port1.stopped.load(), 1);
  expect_pattern(KasaByte, 1, static_cast<uint32_t>(captured));
  screen_drain();
  EXPECT_EQ(screen.next_record, captured) << "the last bytes read are rendered too";
}

// The far end of Port1's line closes in the middle of its traffic, as a USB adapter pulled out: what the
// reader read stays in the capture, in order, and reaches the listing; the lamps go dark, the screen says the
// port was lost, Port2 goes on capturing, and the close and a later open go as for any channel.
TEST_F(SerialTest, VanishedDeviceKeepsTheCaptureAndSaysSo) {
  ASSERT_EQ(open(Port1, name_a_), 0);
  ASSERT_EQ(open(Port2, name_b_), 0);
  // The line closes at once after the last byte went in: what it still held then is gone with it.
  feed(a_, 1, 50000, nullptr);
  pty_pair_close(a_);
  ASSERT_TRUE(wait_until([] { return Port1.lost.load() == 1; }));
  const int32_t captured = capture_view().count;
  EXPECT_GT(captured, 0);
  EXPECT_EQ(channel_modem_status(Port1), 0u);
  bool said = false;
  {
    std::lock_guard<SpinLock> hold(screen_lock);  // Port1's reader may still be rendering its last records
    for (int32_t line = 0; line <= screen.current_line; ++line) {
      const ScreenLine& shown = screen_line(line);
      said = said || (shown.text == "Utracono port:" + std::string(name_a_) && shown.colour == kColourKasa);
    }
  }
  EXPECT_TRUE(said) << "a status line tells of the loss";

  feed(b_, 2, 3000, nullptr);
  ASSERT_TRUE(wait_until([&] { return capture_view().count == captured + 3000; }));
  channel_close(Port1);
  channel_close(Port2);
  EXPECT_EQ(Port1.handle.load(), kSerialInvalid);
  expect_pattern(KasaByte, 1, static_cast<uint32_t>(captured));
  expect_pattern(KompByte, 2, 3000);
  listing_write();
  const ListingBytes listed = listing_bytes(read_file_bytes("FALDOVA.tmp"));
  EXPECT_EQ(listed.kasa.size(), static_cast<size_t>(captured));
  EXPECT_EQ(listed.komp.size(), 3000u);

  PtyPair again = pty_pair_open();
  char name_again[64];
  std::snprintf(name_again, sizeof name_again, "%s", again.path.c_str());
  ASSERT_EQ(open(Port1, name_again), 0);
  EXPECT_EQ(Port1.lost.load(), 0);
  feed(again, 1, 100, nullptr);
  EXPECT_TRUE(wait_until([&] { return capture_view().count == captured + 3100; }));
  channel_close(Port1);
  pty_pair_close(again);
}

TEST_F(SerialTest, SameNameOnBothChannelsLeavesPort2Closed) {
  ASSERT_EQ(open(Port1, name_a_), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(open(Port2, name_a_), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Nie otwarto portu: " + a_.path + "\a\n");
  EXPECT_EQ(Port2.handle.load(), kSerialInvalid);
  EXPECT_EQ(line_text(2), "Nie otwarto:" + a_.path);
  EXPECT_EQ(line_colour(2), kColourKomp);
  EXPECT_EQ(screen.current_line, 3);
  channel_close(Port2);  // a closed channel: nothing happens, nothing is written
  EXPECT_EQ(screen.current_line, 3);
}

TEST_F(SerialTest, PortHeldByAnotherProgramIsRefused) {
  const int other = ::open(a_.path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(open(Port1, name_a_), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(line_text(0), "Nie otwarto:" + a_.path);
  EXPECT_EQ(line_colour(0), kColourKasa);
  close(other);
  EXPECT_EQ(open(Port1, name_a_), 0) << "free again once the other program lets go";
}

TEST_F(SerialTest, PathThatIsNoTerminalIsRefusedUntouched) {
  write_file_bytes("notaline", "abc");
  const auto before = std::filesystem::last_write_time("notaline");
  char name[] = "./notaline";
  testing::internal::CaptureStdout();
  EXPECT_EQ(open(Port1, name), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Nie otwarto portu: ./notaline\a\n");
  EXPECT_EQ(read_file_bytes("notaline"), "abc");
  EXPECT_EQ(std::filesystem::last_write_time("notaline"), before);
  EXPECT_EQ(line_text(0), "Nie otwarto:./notaline");
}

TEST_F(SerialTest, LineFormats) {
  struct Case {
    uint32_t baud;
    int32_t data_bits;
    char parity;
    int32_t stop_bits;
    int32_t result;
  };
  const Case cases[] = {
      {9600, 8, 'N', 1, 0},   {115200, 7, 'E', 2, 0}, {1200, 5, 'O', 1, 0}, {19200, 6, 'M', 1, 0},
      {300, 8, 'S', 2, 0},    {12345, 8, 'e', 1, 0},  {12000000, 8, 'N', 1, 0},
      {0, 8, 'N', 1, 1},      {9600, 4, 'N', 1, 1},   {9600, 9, 'N', 1, 1}, {9600, 8, 'X', 1, 1},
      {9600, 8, 'N', 0, 1},   {9600, 8, 'N', 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.baud << " " << c.data_bits << c.parity << c.stop_bits);
    screen_init();
    testing::internal::CaptureStdout();
    EXPECT_EQ(channel_open(Port1, name_a_, c.baud, c.data_bits, c.parity, c.stop_bits), c.result);
    testing::internal::GetCapturedStdout();
    if (c.result == 0) {
      char expected[128];
      std::snprintf(expected, sizeof expected, "%s baud=%u data=%i parity=%c stop=%i", name_a_, c.baud,
                    c.data_bits, c.parity, c.stop_bits);
      EXPECT_EQ(line_text(0), expected);
    } else {
      EXPECT_EQ(line_text(0), "Nie otwarto:" + a_.path);
    }
    channel_close(Port1);
  }
}

TEST_F(SerialTest, SentBytesReachTheFarEndOnlyWhenSwitchedOn) {
  ASSERT_EQ(open(Port1, name_a_), 0);
  settings.keys_to_port1 = 0;
  channel_send_byte(Port1, 'X');
  settings.keys_to_port1 = 1;
  channel_send_byte(Port1, 0x1A5);  // the low 8 bits are the byte
  channel_send_byte(Port1, 'Z');
  EXPECT_EQ(pty_read_byte(a_, std::chrono::seconds(10)), 0xA5);
  EXPECT_EQ(pty_read_byte(a_, std::chrono::seconds(10)), 'Z');
}

TEST_F(SerialTest, SendToAClosedChannelReturnsAtOnce) {
  char empty[] = "";
  EXPECT_EQ(open(Port2, empty), 0);
  channel_send_byte(Port2, 'X');
  EXPECT_EQ(Port2.handle.load(), kSerialInvalid);
}

TEST_F(SerialTest, RtsAndDtrOnLinesWithoutThem) {
  ASSERT_EQ(open(Port1, name_a_), 0);
  ASSERT_EQ(open(Port2, name_b_), 0);
  const int32_t below = screen.current_line;  // 4: the RTS line lands one below it and stays current
  channel_toggle_rts(Port1);
  channel_toggle_rts(Port2);
  screen_put_rts_line();
  EXPECT_EQ(screen.current_line, below + 1);
  EXPECT_EQ(line_text(below + 1), "RTS OFF OFF");
  EXPECT_EQ(line_colour(below + 1), kColourControl);
  channel_toggle_rts(Port1);
  channel_toggle_rts(Port2);
  screen_put_rts_line();
  EXPECT_EQ(line_text(below + 2), "RTS ON ON");

  // With Port2 closed both stored states flip all the same.
  channel_close(Port2);
  channel_toggle_dtr(Port1);
  channel_toggle_dtr(Port2);
  screen_put_dtr_line();
  EXPECT_EQ(line_text(screen.current_line), "DTR OFF OFF");
  EXPECT_EQ(line_colour(screen.current_line), kColourControl);
}

TEST_F(SerialTest, ControlLineWrittenAtLineZeroStaysThere) {
  screen_put_rts_line();
  EXPECT_EQ(screen.current_line, 0);
  EXPECT_EQ(line_text(0), "RTS ON ON");
}

TEST_F(SerialTest, PortNameIsUpperCasedButAPathIsKept) {
  std::filesystem::create_symlink(a_.path, "LINEA");
  std::filesystem::create_symlink(b_.path, "lineb");
  char name[20] = "linea";
  EXPECT_EQ(open(Port1, name), 0);
  EXPECT_STREQ(name, "LINEA");
  EXPECT_EQ(line_text(0), "LINEA baud=9600 data=8 parity=N stop=1");
  char path[20] = "./lineb";
  EXPECT_EQ(open(Port2, path), 0);
  EXPECT_STREQ(path, "./lineb");
}

TEST_F(SerialTest, EmptyNameOpensNothingAndWritesNothing) {
  char empty[] = "";
  EXPECT_EQ(open(Port1, empty), 0);
  EXPECT_EQ(Port1.handle.load(), kSerialInvalid);
  EXPECT_FALSE(Port1.reader.joinable());
  channel_close(Port1);
  EXPECT_EQ(screen.current_line, 0);
  EXPECT_EQ(line_text(0), "");
}

}  // namespace
