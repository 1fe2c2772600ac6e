// The modem watcher and the control lines on a fake device, which has the modem lines a pty lacks.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "capture/capture.h"
#include "config/settings.h"
#include "fakes/fake_serial.h"
#include "platform/priority.h"
#include "presentation/screen.h"
#include "serial/channel.h"
#include "support/pty_pair.h"
#include "support/recording_ui.h"

namespace {

class ModemWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recording_ui_install();
    capture_init();
    screen_init();
    clock_elapsed_us(true);
    settings_defaults(settings);
    settings.modem_time_mode = 1;
    settings.priority_level = 3;
    settings.base_priority_level = 1;
    Port1.rts_on = 1;
    Port1.dtr_on = 1;
    Port2.rts_on = 1;
    Port2.dtr_on = 1;
    fake_serial_set_readable(true);
    fake_serial_set_status(0);
    ASSERT_TRUE(screen_renderer_start());
  }
  void TearDown() override {
    channel_close(Port1);
    screen_renderer_stop();
    fake_serial_set_readable(true);
  }
  // Opens Port1 on the fake device and waits until its watcher waits for a change.
  void open_port1() {
    ASSERT_EQ(channel_open(Port1, name_, 9600, 8, 'N', 1), 0);
    ASSERT_TRUE(wait_until([] { return fake_serial_waiting(); }));
  }
  char name_[8] = "FAKE";
};

TEST_F(ModemWatcherTest, ChangeIsOneRecordAndAPulseNone) {
  open_port1();
  const int waits = fake_serial_waits_begun();
  fake_serial_pulse();
  // The pulse has been handled once the watcher waits again.
  ASSERT_TRUE(wait_until([&] { return fake_serial_waits_begun() > waits && fake_serial_waiting(); }));
  EXPECT_EQ(capture_store.count, 0);

  fake_serial_set_status(kModemCts | kModemCd);
  ASSERT_TRUE(wait_until([] { return capture_view().count == 1; }));
  const CaptureRecord r = capture_store.records[0];
  EXPECT_EQ(r.kind, KasaModem);
  EXPECT_EQ(r.modem_status, kModemCts | kModemCd);
  EXPECT_EQ(r.value, 0);
  ASSERT_TRUE(wait_until([] {
    std::lock_guard<SpinLock> hold(screen_lock);
    return screen.next_record == 1;
  })) << "the watcher's record is rendered";
}

// The watcher never waits for rendering: while the screen is held (a paint, say), so that nothing is rendered,
// a line that changes twice is recorded twice.
TEST_F(ModemWatcherTest, ChangesAreRecordedWhileNothingCanBeRendered) {
  open_port1();
  {
    std::lock_guard<SpinLock> painting(screen_lock);
    fake_serial_set_status(kModemCts);
    ASSERT_TRUE(wait_until([] { return capture_view().count == 1; }, std::chrono::seconds(10)));
    fake_serial_set_status(kModemCts | kModemDsr);
    ASSERT_TRUE(wait_until([] { return capture_view().count == 2; }, std::chrono::seconds(10)))
        << "the second change waited for the first one's rendering";
  }
  EXPECT_EQ(capture_store.records[1].kind, KasaModem);
  EXPECT_EQ(capture_store.records[1].modem_status, kModemCts | kModemDsr);
}

TEST_F(ModemWatcherTest, CloseStopsAWaitingWatcher) {
  open_port1();
  EXPECT_EQ(screen_line(1).text, "Priority: 0 0 Base priority: " + std::to_string(priority_process_class()));
  channel_close(Port1);
  EXPECT_FALSE(Port1.watcher.joinable());
  EXPECT_FALSE(fake_serial_waiting());
  EXPECT_EQ(screen_line(3).text, std::string("Port zamkniety"));
}

TEST_F(ModemWatcherTest, StatusThatCannotBeReadEndsTheWatcherSilently) {
  open_port1();
  fake_serial_set_readable(false);
  ASSERT_TRUE(wait_until([] { return !fake_serial_waiting(); }));
  fake_serial_set_readable(true);
  fake_serial_set_status(kModemDsr);
  channel_close(Port1);
  EXPECT_EQ(capture_store.count, 0) << "an ended watcher records nothing more";
}

// The UDP server asks a channel for its modem lines from its own thread. A closer holds the control lock
// while it withdraws and closes the handle: a status read waits for it, so it never asks a closed (or reused)
// descriptor.
TEST_F(ModemWatcherTest, StatusIsReadUnderTheControlLock) {
  settings.modem_time_mode = 0;  // no watcher: nothing else reads the status
  ASSERT_EQ(channel_open(Port1, name_, 9600, 8, 'N', 1), 0);
  fake_serial_set_status(kModemDsr);
  std::atomic<uint32_t> read{0};
  std::thread reading;
  int reads_before;
  {
    std::lock_guard<std::mutex> closing(Port1.control_lock);
    reads_before = fake_serial_status_reads();
    reading = std::thread([&] { read = channel_read_modem_status(Port1) | 1u; });
    EXPECT_FALSE(wait_until([&] { return fake_serial_status_reads() != reads_before; }, std::chrono::seconds(1)))
        << "the port was asked while its control lock was held";
  }
  reading.join();
  EXPECT_EQ(read.load(), kModemDsr | 1u);
  EXPECT_EQ(fake_serial_status_reads(), reads_before + 1);
  EXPECT_EQ(channel_modem_status(Port1), kModemDsr) << "what was read is published";
}

// The status strip's lamps come from the published status, and the toggles take a lock of their own: a
// sender holding the handle lock for its write keeps the window from nothing. The status is published at the
// open, by the watcher with each change and by the reader with each read, and is dark once the port is closed.
TEST_F(ModemWatcherTest, WindowNeverWaitsForASender) {
  fake_serial_set_status(kModemCts);
  open_port1();
  EXPECT_EQ(channel_modem_status(Port1), kModemCts);
  fake_serial_set_status(kModemCts | kModemCd);
  ASSERT_TRUE(wait_until([] { return capture_view().count == 1; }));
  std::atomic<uint32_t> shown{0};
  {
    std::unique_lock<std::mutex> sending(Port1.handle_lock);
    std::thread painting([&] {
      channels_toggle_rts();
      shown = channel_modem_status(Port1) | 1u;
    });
    EXPECT_TRUE(wait_until([&] { return shown.load() != 0; }, std::chrono::seconds(10)))
        << "the window waited for the sender";
    sending.unlock();
    painting.join();
  }
  EXPECT_EQ(shown.load(), kModemCts | kModemCd | 1u);
  EXPECT_FALSE(fake_serial_rts());
  fake_serial_set_status(kModemRing);  // recorded by the watcher; a read then publishes what the device says
  fake_serial_receive("x");
  ASSERT_TRUE(wait_until([] { return capture_view().count == 3; }));
  EXPECT_EQ(channel_modem_status(Port1), kModemRing);
  channel_close(Port1);
  EXPECT_EQ(channel_modem_status(Port1), 0u);
}

// What RTS and DTR show is what the lines are: a toggle moves an open port's line, and a closed channel's
// stored state, which the next open applies (a settings OK's close and open keeps a line that was lowered
// low); a change the device refuses leaves the line and the state as they were, and says so.
TEST_F(ModemWatcherTest, RtsAndDtrShownAreTheLines) {
  open_port1();
  EXPECT_TRUE(fake_serial_rts());
  EXPECT_TRUE(fake_serial_dtr());
  channels_toggle_dtr();  // Port2 is closed: its stored state flips
  EXPECT_EQ(screen_line(screen.current_line).text, std::string("DTR OFF OFF"));
  EXPECT_FALSE(fake_serial_dtr());
  EXPECT_TRUE(fake_serial_rts());
  EXPECT_EQ(Port2.dtr_on.load(), 0);

  channel_close(Port1);  // the settings' OK
  open_port1();
  EXPECT_FALSE(fake_serial_dtr()) << "the open raised a line shown as OFF";
  EXPECT_TRUE(fake_serial_rts());

  fake_serial_refuse_lines(true);
  channels_toggle_dtr();
  fake_serial_refuse_lines(false);
  EXPECT_FALSE(fake_serial_dtr());
  EXPECT_EQ(Port1.dtr_on.load(), 0) << "a refused toggle flipped the stored state";
  EXPECT_EQ(Port2.dtr_on.load(), 1);
  EXPECT_EQ(screen_line(screen.current_line).text, std::string("DTR OFF ON (odrzucone: Port1)"));
  channels_set_rts(false);
  EXPECT_FALSE(fake_serial_rts());
  EXPECT_EQ(screen_line(screen.current_line).text, std::string("RTS OFF OFF"));
}

}  // namespace
