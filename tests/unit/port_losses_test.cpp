// The driver's counts of what it lost or damaged on receive, through a fake device (a pty counts none): a
// count that grows is one line in the port's colour with each kind's growth, the channel keeps the counts
// since it opened for the status strip, what the driver counted before the opening is not the channel's,
// and a driver that counts nothing is asked once.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "config/settings.h"
#include "fakes/fake_serial.h"
#include "presentation/screen.h"
#include "serial/channel.h"
#include "support/capture_records.h"
#include "support/pty_pair.h"
#include "support/recording_ui.h"

namespace {

struct Line {
  std::string text;
  uint32_t colour;
  bool operator==(const Line&) const = default;
};

// The screen's lines of losses up to the current one.
std::vector<Line> loss_lines() {
  std::lock_guard<SpinLock> hold(screen_lock);
  std::vector<Line> lines;
  for (int32_t i = 0; i <= screen.current_line; ++i) {
    const std::string text = screen.lines[i].text;
    if (text.rfind("Bledy odbioru:", 0) == 0) lines.push_back({text, screen.lines[i].colour});
  }
  return lines;
}

std::vector<uint32_t> channel_losses(const PortChannel& channel) {
  std::vector<uint32_t> counts;
  for (const auto& count : channel.losses) counts.push_back(count.load());
  return counts;
}

class PortLossesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recording_ui_install();
    capture_init();
    screen_init();
    clock_elapsed_us(true);
    settings_defaults(settings);
    settings.priority_level = 3;
    settings.base_priority_level = 1;
  }
  void TearDown() override {
    channel_close(Port1);
    channel_close(Port2);
    fake_serial_set_losses(nullptr);
  }
  // Bytes through the port, and a wait until the reader has captured them.
  static void receive(const char* bytes, const std::string& captured) {
    fake_serial_receive(bytes);
    ASSERT_TRUE(wait_until([&] { return records_of(KasaByte) == captured; }));
  }
  // A wait until the channel holds `counts` and the screen `lines` lines of losses.
  static bool losses_become(const std::vector<uint32_t>& counts, size_t lines) {
    return wait_until([&] { return channel_losses(Port1) == counts && loss_lines().size() == lines; });
  }
  char name_[8] = "FAKE";
};

TEST_F(PortLossesTest, GrowthIsALineInThePortsColourAndTheChannelKeepsTheCounts) {
  SerialLosses driver = {{5, 0, 7, 0}};  // counted before the port opened
  fake_serial_set_losses(&driver);
  ASSERT_EQ(channel_open(Port1, name_, 9600, 8, 'N', 1), 0);
  receive("ab", "ab");  // nothing grew

  driver = {{8, 120, 7, 0}};
  fake_serial_set_losses(&driver);
  receive("c", "abc");
  EXPECT_TRUE(losses_become({3, 120, 0, 0}, 1)) << "what the driver counted before the opening is not counted";
  driver = {{8, 120, 8, 2}};
  fake_serial_set_losses(&driver);
  receive("d", "abcd");
  EXPECT_TRUE(losses_become({3, 120, 1, 2}, 2));
  EXPECT_EQ(loss_lines(), (std::vector<Line>{{"Bledy odbioru:FAKE przepelnienie +3 bufor +120", kColourKasa},
                                              {"Bledy odbioru:FAKE ramka +1 parzystosc +2", kColourKasa}}));

  // Opened again: the counts start over from what the driver holds then.
  channel_close(Port1);
  const int looks = fake_serial_loss_reads();
  ASSERT_EQ(channel_open(Port1, name_, 9600, 8, 'N', 1), 0);
  EXPECT_EQ(channel_losses(Port1), (std::vector<uint32_t>{0, 0, 0, 0}));
  ASSERT_TRUE(wait_until([&] { return fake_serial_loss_reads() > looks; })) << "the reader takes the counts";
  driver = {{9, 120, 8, 2}};
  fake_serial_set_losses(&driver);
  receive("e", "abcde");
  EXPECT_TRUE(losses_become({1, 0, 0, 0}, 3));
}

TEST_F(PortLossesTest, DriverThatCountsNothingIsAskedOnceAndShowsNothing) {
  const int looks = fake_serial_loss_reads();
  ASSERT_EQ(channel_open(Port1, name_, 9600, 8, 'N', 1), 0);
  ASSERT_TRUE(wait_until([&] { return fake_serial_loss_reads() == looks + 1; })) << "asked as the reader starts";
  fake_serial_receive("xyz");
  ASSERT_TRUE(wait_until([] { return records_of(KasaByte) == "xyz"; }));
  fake_serial_receive("w");
  ASSERT_TRUE(wait_until([] { return records_of(KasaByte) == "xyzw"; }));
  EXPECT_EQ(fake_serial_loss_reads(), looks + 1) << "asked again after reads";
  EXPECT_EQ(loss_lines(), std::vector<Line>{});
  EXPECT_EQ(channel_losses(Port1), (std::vector<uint32_t>{0, 0, 0, 0}));
}

}  // namespace
