// The serial channels on real pty pairs.
#include <asm/termbits.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "listing/listing.h"
#include "config/settings.h"
#include "platform/priority.h"
#include "presentation/screen.h"
#include "serial/channel.h"
#include "support/store_listing.h"
#include "support/listing_bytes.h"
#include "support/program_run.h"
#include "support/pty_pair.h"
#include "support/recording_ui.h"
#include "support/screen_drain.h"
#include "support/temp_folder.h"
#include "support/thread_state.h"
#include "support/two_lines.h"

namespace {

// The byte pattern a line carries: distinct for the two ports, and no period that divides the counts.
uint8_t pattern_byte(int port, uint32_t index) { return static_cast<uint8_t>((index * (port == 1 ? 7 : 13) + port) % 251); }

// Writes `count` bytes of the port's pattern from its byte `from` (or until `stop`) to the master, waiting
// while the line is full.
void feed(const PtyPair& pair, int port, uint32_t count, const std::atomic<bool>* stop, uint32_t from = 0) {
  std::vector<uint8_t> chunk(1024);
  uint32_t sent = 0;
  while (sent < count && !(stop != nullptr && stop->load())) {
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(chunk.size()), count - sent);
    for (uint32_t i = 0; i < n; ++i) chunk[i] = pattern_byte(port, from + sent + i);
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

// Whether a screen line up to the current one shows `text` in `colour`.
bool screen_shows(const std::string& text, uint32_t colour) {
  std::lock_guard<SpinLock> hold(screen_lock);
  for (int32_t line = 0; line <= screen.current_line; ++line) {
    const ScreenLine& shown = screen_line(line);
    if (shown.text == text && shown.colour == colour) return true;
  }
  return false;
}

// Whether a descriptor of this process is open on the character device `device`.
bool process_holds(dev_t device) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat open_file;
    if (stat(entry.path().c_str(), &open_file) == 0 && S_ISCHR(open_file.st_mode) && open_file.st_rdev == device) {
      return true;
    }
  }
  return false;
}

// Runs `body` in a child process as the user nobody, with no groups, and returns what it returned: we run as
// root, which neither a device's mode nor its exclusive flag keeps out, and a user without rights is refused
// by the system as the program's users are. The child leaves at once, by _exit.
std::string as_nobody(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    std::string out = "no user";
    if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0) out = body();
    [[maybe_unused]] ssize_t n = write(pipe_fds[1], out.data(), out.size());  // a line: the pipe holds it
    _exit(0);
  }
  close(pipe_fds[1]);
  // The child's end is waited for with a deadline (it is killed past it), and only then is its line read.
  const int status = child > 0 ? program_wait_exit(child, std::chrono::seconds(60)) : -1;
  std::string out;
  char buffer[512];
  for (ssize_t n; status == 0 && (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  return status == 0 ? out : "child did not end";
}

// The level a capture thread of this process is granted when it asks for `level`.
int32_t level_granted(int32_t level) {
  int32_t granted = 0;
  std::thread probe([&] {
    priority_set_capture_level(level);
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
    settings.priority_level = 2;  // below normal: a capture thread takes the normal level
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
  std::thread feed_a(feed, std::cref(a_), 1, kEach, nullptr, 0u);
  std::thread feed_b(feed, std::cref(b_), 2, kEach, nullptr, 0u);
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
  std::thread feeder(feed, std::cref(a_), 1, UINT32_MAX, &stop, 0u);
  ASSERT_TRUE(wait_until([] { return capture_received_byte_count() > 20000; }));
  channel_close(Port1);
  const int32_t captured = capture_store.count;
  stop = true;
  feeder.join();
  EXPECT_FALSE(Port1.reader.joinable());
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
  const std::string lost = "Utracono port:" + std::string(name_a_);
  ASSERT_TRUE(wait_until([&] { return screen_shows(lost, kColourKasa); })) << "a status line tells of the loss";
  const int32_t captured = capture_view().count;
  EXPECT_GT(captured, 0);
  EXPECT_EQ(channel_modem_status(Port1), 0u);

  feed(b_, 2, 3000, nullptr);
  ASSERT_TRUE(wait_until([&] { return capture_view().count == captured + 3000; }));
  channel_close(Port1);
  channel_close(Port2);
  EXPECT_EQ(Port1.handle.load(), kSerialInvalid);
  expect_pattern(KasaByte, 1, static_cast<uint32_t>(captured));
  expect_pattern(KompByte, 2, 3000);
  store_listing_write();
  const ListingBytes listed = listing_bytes(read_file_bytes("FALDOVA.tmp"));
  EXPECT_EQ(listed.kasa.size(), static_cast<size_t>(captured));
  EXPECT_EQ(listed.komp.size(), 3000u);

  PtyPair again = pty_pair_open();
  char name_again[64];
  std::snprintf(name_again, sizeof name_again, "%s", again.path.c_str());
  ASSERT_EQ(open(Port1, name_again), 0);
  feed(again, 1, 100, nullptr);
  EXPECT_TRUE(wait_until([&] { return capture_view().count == captured + 3100; }));
  channel_close(Port1);
  pty_pair_close(again);
}

// A line that goes and comes back under its name (a USB adapter pulled and plugged in again; here the far end
// of a pty closed and a new line linked as COM3): the channel opens it again with its settings and says so,
// and what came before the loss and after the return is in the capture and the listing, in order.
TEST_F(SerialTest, LostLineThatComesBackUnderItsNameIsOpenedAgain) {
  std::filesystem::create_symlink(a_.path, "COM3");
  char name[] = "COM3";
  ASSERT_EQ(channel_open(Port1, name, 19200, 7, 'E', 1), 0);
  struct stat lost_line;
  ASSERT_EQ(stat(a_.path.c_str(), &lost_line), 0);
  feed(a_, 1, 3000, nullptr);
  ASSERT_TRUE(wait_until([] { return capture_received_byte_count() == 3000; }));
  pty_pair_close(a_);
  ASSERT_TRUE(wait_until([] { return screen_shows("Utracono port:COM3", kColourKasa); }));
  // The name goes at once, before the channel first looks for it: another program's new pty may take the
  // number of the one that went.
  std::filesystem::remove("COM3");
  // The device that went is held no more (a USB adapter plugged in again gets its old name only then).
  EXPECT_TRUE(wait_until([&] { return !process_holds(lost_line.st_rdev); }, std::chrono::seconds(10)));

  PtyPair back = pty_pair_open();
  ASSERT_GE(back.master, 0);
  std::filesystem::create_symlink(back.path, "COM3");
  ASSERT_TRUE(wait_until([] { return screen_shows("Odzyskano port:COM3", kColourKasa); }));
  struct termios2 line;  // a pty keeps 8 data bits and no parity whatever it is given; the speed it keeps
  ASSERT_EQ(ioctl(back.master, TCGETS2, &line), 0);
  EXPECT_EQ(line.c_ospeed, 19200u);
  EXPECT_EQ(line.c_lflag & ICANON, 0u);
  feed(back, 1, 2000, nullptr, 3000);
  ASSERT_TRUE(wait_until([] { return capture_received_byte_count() == 5000; }));
  channel_close(Port1);
  EXPECT_TRUE(screen_shows("Port zamkniety", kColourKasa));
  expect_pattern(KasaByte, 1, 5000);
  store_listing_write();
  const ListingBytes listed = listing_bytes(read_file_bytes("FALDOVA.tmp"));
  ASSERT_EQ(listed.kasa.size(), 5000u);
  for (uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(static_cast<uint8_t>(listed.kasa[i]), pattern_byte(1, i)) << i;
  pty_pair_close(back);
}

// Another program's terminal: a child process that opens ptys until it has the one named `wanted` (the number
// of a pty that has closed, which the next pty is given), sets it to canonical mode with echo, and holds its
// master (and, with `hold_device`, its device end too) until the test writes to `release`. Its pid, or -1 when
// it could not have that number (another program took it first).
struct OtherTerminal {
  pid_t pid = -1;
  int release = -1;
};
OtherTerminal other_terminal(const std::string& wanted, bool hold_device) {
  int ready[2];
  int release[2];
  if (pipe(ready) != 0 || pipe(release) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    close(release[1]);
    char got = 'n';
    for (int tries = 0; tries < 20 && got == 'n'; ++tries) {
      const int master = posix_openpt(O_RDWR | O_NOCTTY);
      char name[64];
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        break;
      }
      if (wanted != name) continue;  // held open: the next try gets another number
      struct termios2 line;
      ioctl(master, TCGETS2, &line);
      line.c_lflag |= ICANON | ECHO;
      ioctl(master, TCSETS2, &line);
      if (hold_device && ::open(name, O_RDWR | O_NOCTTY) < 0) break;
      got = 'y';
    }
    [[maybe_unused]] ssize_t n = write(ready[1], &got, 1);
    char byte;
    n = read(release[0], &byte, 1);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char got = 'n';
  if (child < 0 || read(ready[0], &got, 1) != 1 || got != 'y') {
    close(ready[0]);
    close(release[1]);
    if (child > 0) program_wait_exit(child, std::chrono::seconds(60));
    return {};
  }
  close(ready[0]);
  return {child, release[1]};
}
void other_terminal_end(OtherTerminal& other) {
  if (other.pid <= 0) return;
  close(other.release);
  program_wait_exit(other.pid, std::chrono::seconds(60));
  other.pid = -1;
}

// A line lost under a COMn link is taken back only as the device that went, or the one the link is made
// to again. A new pty under the lost one's number is another program's terminal: it is left alone (its
// settings as that program made them) and the screen says so once; a link made again to a line another
// program holds open is not taken either, until that program lets go; then it is, and its bytes are listed
// after the ones before the loss.
TEST_F(SerialTest, LostLineIsTakenBackOnlyAsItsOwnDeviceOrWhereTheLinkIsMadeAgain) {
  std::filesystem::create_symlink(a_.path, "COM3");
  char name[] = "COM3";
  ASSERT_EQ(open(Port1, name), 0);
  struct stat lost_line;
  ASSERT_EQ(stat(a_.path.c_str(), &lost_line), 0);
  feed(a_, 1, 1000, nullptr);
  ASSERT_TRUE(wait_until([] { return capture_received_byte_count() == 1000; }));
  const std::string lost_path = a_.path;
  pty_pair_close(a_);
  ASSERT_TRUE(wait_until([] { return screen_shows("Utracono port:COM3", kColourKasa); }));
  ASSERT_TRUE(wait_until([&] { return !process_holds(lost_line.st_rdev); }));

  OtherTerminal terminal = other_terminal(lost_path, false);
  if (terminal.pid < 0) GTEST_SKIP() << "another program took the lost pty's number first";
  const std::string another = "Inne urzadzenie pod nazwa:COM3, czekam na utracone";
  EXPECT_TRUE(wait_until([&] { return screen_shows(another, kColourKasa); }));
  struct termios2 line;
  const int look = ::open(lost_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(look, 0);
  ASSERT_EQ(ioctl(look, TCGETS2, &line), 0);
  close(look);
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO)) << "its settings were changed";
  EXPECT_FALSE(process_holds(lost_line.st_rdev)) << "the other program's terminal was taken";
  other_terminal_end(terminal);

  // The link made again, to a line another program holds open: not taken until it lets go.
  PtyPair back = pty_pair_open();
  ASSERT_GE(back.master, 0);
  OtherTerminal holder;
  {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    holder.pid = fork();
    if (holder.pid == 0) {
      close(ready[0]);
      const int held = ::open(back.path.c_str(), O_RDWR | O_NOCTTY);
      [[maybe_unused]] ssize_t n = write(ready[1], held >= 0 ? "y" : "n", 1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char got = 'n';
    ASSERT_EQ(read(ready[0], &got, 1), 1);
    close(ready[0]);
    ASSERT_EQ(got, 'y');
  }
  std::filesystem::remove("COM3");
  std::filesystem::create_symlink(back.path, "COM3");
  EXPECT_TRUE(wait_until([] { return screen_shows("Port:COM3 otwarty przez inny program, czekam", kColourKasa); }));
  EXPECT_FALSE(screen_shows("Odzyskano port:COM3", kColourKasa));
  kill(holder.pid, SIGKILL);
  program_wait_exit(holder.pid, std::chrono::seconds(60));

  ASSERT_TRUE(wait_until([] { return screen_shows("Odzyskano port:COM3", kColourKasa); }));
  feed(back, 1, 500, nullptr, 1000);
  ASSERT_TRUE(wait_until([] { return capture_received_byte_count() == 1500; }));
  channel_close(Port1);
  // Each of the two lines once, however many looks met its case.
  int32_t said = 0;
  for (int32_t i = 0; i <= screen.current_line; ++i) said += line_text(i) == another ? 1 : 0;
  EXPECT_EQ(said, 1);
  store_listing_write();
  const ListingBytes listed = listing_bytes(read_file_bytes("FALDOVA.tmp"));
  ASSERT_EQ(listed.kasa.size(), 1500u);
  for (uint32_t i = 0; i < 1500; ++i) ASSERT_EQ(static_cast<uint8_t>(listed.kasa[i]), pattern_byte(1, i)) << i;
  pty_pair_close(back);
}

// One device is opened once, whatever names it goes by: the same name twice, or a link and its target.
TEST_F(SerialTest, DeviceTheOtherChannelHoldsIsRefused) {
  std::filesystem::create_symlink(a_.path, "COM7");
  for (const char* second : {static_cast<const char*>(name_a_), "COM7"}) {
    SCOPED_TRACE(second);
    screen_init();
    ASSERT_EQ(open(Port1, name_a_), 0);
    char name[64];
    std::snprintf(name, sizeof name, "%s", second);
    EXPECT_EQ(open(Port2, name), 1);
    const std::string reason = "Powod: to urzadzenie jest juz otwarte jako Port1";
    EXPECT_EQ(recorded_output(),
              "Nie otwarto portu: " + std::string(second) + "\a\n" + reason + "\n");
    EXPECT_EQ(Port2.handle.load(), kSerialInvalid);
    EXPECT_EQ(line_text(2), "Nie otwarto:" + std::string(second));
    EXPECT_EQ(line_text(3), reason);
    EXPECT_EQ(line_colour(2), kColourKomp);
    EXPECT_EQ(line_colour(3), kColourKomp);
    EXPECT_EQ(screen.current_line, 4);
    channel_close(Port2);  // a closed channel: nothing happens, nothing is written
    EXPECT_EQ(screen.current_line, 4);
    channel_close(Port1);
  }
}

TEST_F(SerialTest, PortHeldByAnotherProgramIsRefused) {
  const int other = ::open(a_.path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(open(Port1, name_a_), 1);
  const std::string reason = "Powod: port zajety przez inny program (Device or resource busy)";
  EXPECT_EQ(recorded_output(), "Nie otwarto portu: " + a_.path + "\a\n" + reason + "\n");
  EXPECT_EQ(line_text(0), "Nie otwarto:" + a_.path);
  EXPECT_EQ(line_text(1), reason);
  EXPECT_EQ(line_colour(0), kColourKasa);
  EXPECT_EQ(line_colour(1), kColourKasa);
  close(other);
  EXPECT_EQ(open(Port1, name_a_), 0) << "free again once the other program lets go";
}

// A name that is no character device is refused without being opened (a pipe's open would wait for its
// writer, a file's would change its times); one that is a character device but no terminal, once opened.
TEST_F(SerialTest, NameThatIsNoSerialLineIsRefusedUnopened) {
  write_file_bytes("file", "abc");
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  std::filesystem::create_directory("folder");
  struct Case {
    const char* name;
    const char* reason;
  };
  const Case cases[] = {
      {"./file", "Powod: to nie jest port szeregowy"},
      {"./pipe", "Powod: to nie jest port szeregowy"},
      {"./folder", "Powod: to nie jest port szeregowy"},
      {"./missing", "Powod: nie ma takiego urzadzenia (No such file or directory)"},
      {"/dev/null", "Powod: to nie jest port szeregowy (Inappropriate ioctl for device)"},
  };
  const int opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(opens, 0);
  for (const char* watched : {"file", "pipe", "folder"}) ASSERT_GE(inotify_add_watch(opens, watched, IN_OPEN), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen_init();
    char name[64];
    std::snprintf(name, sizeof name, "%s", c.name);
    EXPECT_EQ(open(Port1, name), 1);
    EXPECT_EQ(recorded_output(),
              "Nie otwarto portu: " + std::string(c.name) + "\a\n" + c.reason + "\n");
    EXPECT_EQ(line_text(0), "Nie otwarto:" + std::string(c.name));
    EXPECT_EQ(line_text(1), c.reason);
  }
  char events[4096];
  EXPECT_LT(read(opens, events, sizeof events), 0) << "a name that is no device was opened";
  close(opens);
  EXPECT_EQ(read_file_bytes("file"), "abc");
}

// The refusals a user without rights meets, each with its reason: a device whose group the user is not in
// (with the hint to join it), a port another program holds exclusively; and the same port once we have let
// it go while that program still has it open, which the user then opens.
TEST_F(SerialTest, RefusalsOfAUserWithoutRights) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const struct group* dialout = getgrnam("dialout");
  const gid_t group = dialout != nullptr ? dialout->gr_gid : 20;
  const std::string group_name = dialout != nullptr ? "dialout" : "20";
  ASSERT_EQ(chown(b_.path.c_str(), 0, group), 0);
  ASSERT_EQ(chmod(b_.path.c_str(), 0660), 0);
  ASSERT_EQ(chmod(a_.path.c_str(), 0666), 0);
  const auto reason_of = [](PortChannel& channel, char* name) {
    const int32_t result = channel_open(channel, name, 9600, 8, 'N', 1);
    return std::to_string(result) + " " + line_text(screen.current_line - 1);
  };
  EXPECT_EQ(as_nobody([&] { return reason_of(Port2, name_b_); }),
            "1 Powod: brak uprawnien (Permission denied); dolacz do grupy " + group_name + ": sudo usermod -aG " +
                group_name + " $USER, potem zaloguj sie ponownie");
  // A group that may not read and write the device would not let its members in either.
  for (const mode_t mode : {0600, 0640}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(b_.path.c_str(), mode), 0);
    EXPECT_EQ(as_nobody([&] { return reason_of(Port2, name_b_); }),
              "1 Powod: brak uprawnien (Permission denied); otworzyc go moze tylko root: dostep da regula udev z "
              "GROUP=\"dialout\", MODE=\"0660\"");
  }

  const int other = ::open(a_.path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
  EXPECT_EQ(as_nobody([&] { return reason_of(Port1, name_a_); }),
            "1 Powod: port zajety przez inny program (Device or resource busy)");
  ASSERT_EQ(ioctl(other, TIOCNXCL), 0);
  ASSERT_EQ(open(Port1, name_a_), 0);
  channel_close(Port1);
  EXPECT_EQ(as_nobody([&] { return reason_of(Port1, name_a_); }).substr(0, 2), "0 ")
      << "the exclusive flag outlived our close";
  close(other);
}

// A port whose reader cannot start (the user may start no more threads) is not reported open: the channel
// stays closed, the line is let go, and the screen says why below the port's line.
TEST_F(SerialTest, PortWhoseReaderCannotStartIsNotOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(chmod(a_.path.c_str(), 0666), 0);
  const std::string seen = as_nobody([&] {
    const struct rlimit one = {1, 1};  // this process alone: no thread more
    if (setrlimit(RLIMIT_NPROC, &one) != 0) return std::string("no limit");
    const int32_t result = open(Port1, name_a_);
    std::string out = std::to_string(result) + " " + std::to_string(Port1.handle.load() == kSerialInvalid);
    for (int32_t line = 0; line < screen.current_line; ++line) out += "|" + line_text(line);
    return out;
  });
  EXPECT_EQ(seen, "1 1|" + a_.path + " baud=9600 data=8 parity=N stop=1|Nie otwarto:" + a_.path +
                      "|Powod: system nie uruchomil watku portu");
  ASSERT_EQ(open(Port1, name_a_), 0) << "the line was let go";
}

// A descriptor that had the line before us finds it as it was once we close it: its settings, and no
// exclusive flag.
TEST_F(SerialTest, ClosedLineIsGivenBackAsFound) {
  const int other = ::open(a_.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0);
  struct termios2 before;
  ASSERT_EQ(ioctl(other, TCGETS2, &before), 0);
  before.c_lflag |= ICANON | ECHO;
  before.c_cflag = (before.c_cflag & ~(CBAUD | CSIZE)) | B19200 | CS7 | CLOCAL;
  ASSERT_EQ(ioctl(other, TCSETS2, &before), 0);
  ASSERT_EQ(ioctl(other, TCGETS2, &before), 0);

  ASSERT_EQ(open(Port1, name_a_), 0);
  struct termios2 during;
  int exclusive = 0;
  ASSERT_EQ(ioctl(other, TCGETS2, &during), 0);
  ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(during.c_lflag & ICANON, 0u);
  EXPECT_EQ(exclusive, 1);

  channel_close(Port1);
  struct termios2 after;
  ASSERT_EQ(ioctl(other, TCGETS2, &after), 0);
  ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_ospeed, before.c_ospeed);
  EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
  close(other);
}

// A read waits, without returning, until bytes come or the port is interrupted; from the interrupt on every
// read says the port was stopped, bytes waiting or not.
TEST_F(SerialTest, ReadWaitsForBytesOrTheInterrupt) {
  SerialOpenFailure failure;
  const SerialHandle port = port_open(name_a_, 9600, 8, 'N', 1, false, &failure);
  ASSERT_NE(port, kSerialInvalid);
  std::vector<int32_t> results;
  std::atomic<int32_t> bytes{0};
  std::atomic<pid_t> reader_tid{0};
  std::thread reader([&] {
    reader_tid = thread_id();
    uint8_t buffer[64];
    for (int32_t r; (r = serial_read(port, buffer, sizeof buffer)) != kSerialReadStopped;) {
      results.push_back(r);
      if (r > 0) bytes += r;
    }
  });
  ASSERT_EQ(write(a_.master, "xyz", 3), 3);
  ASSERT_TRUE(wait_until([&] { return bytes.load() == 3; }));
  // The line is silent: the reader sleeps in its read until the interrupt.
  EXPECT_TRUE(wait_until([&] { return thread_state(reader_tid) == 'S'; }, std::chrono::seconds(10)))
      << "the reader keeps its processor (state " << thread_state(reader_tid) << ")";
  serial_interrupt(port);
  reader.join();
  for (const int32_t r : results) EXPECT_GT(r, 0) << "a read returned without bytes";
  ASSERT_EQ(write(a_.master, "w", 1), 1);
  uint8_t buffer[8];
  EXPECT_EQ(serial_read(port, buffer, sizeof buffer), kSerialReadStopped);
  port_close(port);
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
    EXPECT_EQ(channel_open(Port1, name_a_, c.baud, c.data_bits, c.parity, c.stop_bits), c.result);
    recorded_output();
    if (c.result == 0) {
      char expected[128];
      std::snprintf(expected, sizeof expected, "%s baud=%u data=%i parity=%c stop=%i", name_a_, c.baud,
                    c.data_bits, c.parity, c.stop_bits);
      EXPECT_EQ(line_text(0), expected);
    } else {
      EXPECT_EQ(line_text(0), "Nie otwarto:" + a_.path);
      EXPECT_EQ(line_text(1), "Powod: port nie przyjmuje tych parametrow linii");
    }
    channel_close(Port1);
  }
}

// A byte sent to each channel, under each state of the channels and of the two "Klawisze na Port" switches:
// it reaches a line, as the low 8 bits of the value, only when its channel is open and its own switch is on;
// otherwise the send is refused.
TEST_F(SerialTest, SentBytesReachALineOnlyWhenItsChannelIsOpenAndItsSwitchOn) {
  enum State { Open, ClosedAfterOpen, NeverOpened };
  const struct Case {
    State port1, port2;
    int32_t keys1, keys2;
  } cases[] = {
      {Open, Open, 1, 1}, {Open, Open, 1, 0}, {Open, Open, 0, 1}, {Open, Open, 0, 0},
      {ClosedAfterOpen, Open, 1, 1}, {Open, NeverOpened, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "states " << c.port1 << c.port2 << ", switches " << c.keys1 << c.keys2);
    const struct {
      PortChannel& channel;
      State state;
      int32_t keys;
      const PtyPair& far_end;
      char* name;
    } sides[] = {{Port1, c.port1, c.keys1, a_, name_a_}, {Port2, c.port2, c.keys2, b_, name_b_}};
    settings.keys_to_port1 = c.keys1;
    settings.keys_to_port2 = c.keys2;
    for (const auto& side : sides) {
      char empty[] = "";
      ASSERT_EQ(open(side.channel, side.state == NeverOpened ? empty : side.name), 0);
      if (side.state == ClosedAfterOpen) channel_close(side.channel);
    }
    const int32_t values[] = {0x1A5, 'Z'};  // one apart from its low 8 bits, sent to Port1 and to Port2
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(channel_send_byte(sides[i].channel, values[i]), sides[i].state == Open && sides[i].keys != 0)
          << "Port" << i + 1;
    }
    // A last byte with both switches on shows that everything sent before it has arrived.
    settings.keys_to_port1 = settings.keys_to_port2 = 1;
    for (size_t i = 0; i < 2; ++i) {
      const auto& side = sides[i];
      if (side.state != Open) {
        EXPECT_FALSE(channel_send_byte(side.channel, '.')) << "Port" << i + 1;
        continue;
      }
      ASSERT_TRUE(channel_send_byte(side.channel, '.'));
      const std::string arrived = side.keys != 0 ? std::string(1, static_cast<char>(values[i] & 0xFF)) + "." : ".";
      EXPECT_EQ(read_at_far_end(side.far_end, arrived.size()), arrived) << "Port" << i + 1;
    }
    channel_close(Port1);
    channel_close(Port2);
  }
}

// A pty has no RTS or DTR: a toggle is refused, the states stay as the lines are, and the line says so.
TEST_F(SerialTest, RtsAndDtrOnLinesWithoutThem) {
  ASSERT_EQ(open(Port1, name_a_), 0);
  ASSERT_EQ(open(Port2, name_b_), 0);
  const int32_t below = screen.current_line;  // 4: the RTS line lands one below it and stays current
  channels_toggle_rts();
  EXPECT_EQ(screen.current_line, below + 1);
  EXPECT_EQ(line_text(below + 1), "RTS ON ON (odrzucone: Port1, Port2)");
  EXPECT_EQ(line_colour(below + 1), kColourControl);
  EXPECT_EQ(Port1.rts_on.load(), 1);

  // With Port2 closed its stored state flips all the same, for its next open.
  channel_close(Port2);
  channels_toggle_dtr();
  EXPECT_EQ(line_text(screen.current_line), "DTR ON OFF (odrzucone: Port1)");
  EXPECT_EQ(line_colour(screen.current_line), kColourControl);
}

TEST_F(SerialTest, ControlLineWrittenAtLineZeroStaysThere) {
  channels_set_rts(true);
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

// With both lines busy, a port's opening lines come together, its open line and then its "Priority" line:
// neither the other port's bytes, which the renderer draws as they come, nor its own, which its reader
// takes at once, are drawn between them.
TEST_F(SerialTest, OpeningLinesAreNotPartedByBytesOfEitherLine) {
  ASSERT_TRUE(screen_renderer_start());
  ASSERT_EQ(open(Port1, name_a_), 0);
  std::atomic<bool> stop{false};
  // A byte at a time on each line, as a register and its computer talk: each is drawn as soon as it comes.
  const auto talk = [&](const PtyPair& pair) {
    for (uint8_t byte = 0; !stop.load(); ++byte) {
      [[maybe_unused]] const ssize_t n = write(pair.master, &byte, 1);  // refused while Port2 is closed
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  };
  std::thread register_side(talk, std::cref(a_));
  std::thread computer_side(talk, std::cref(b_));
  constexpr int kOpenings = 1000;
  for (int i = 0; i < kOpenings; ++i) {
    ASSERT_EQ(open(Port2, name_b_), 0);
    channel_close(Port2);
  }
  stop.store(true);
  register_side.join();
  computer_side.join();
  screen_renderer_stop();
  const std::string open_line = b_.path + " baud=9600 data=8 parity=N stop=1";
  int openings = 0;
  int parted = 0;
  std::string first_parting;
  for (int32_t line = 0; line < screen.current_line; ++line) {
    if (line_text(line) != open_line) continue;
    ++openings;
    if (line_text(line + 1).rfind("Priority: ", 0) == 0) continue;
    if (parted++ == 0) first_parting = line_text(line + 1);
  }
  EXPECT_EQ(openings, kOpenings);
  EXPECT_EQ(parted, 0) << "the first line between: " << first_parting;
}

}  // namespace
