// kasamon.exe under Wine, on an X server of its own (Xvfb), in a temporary folder with a setup.dat naming COM1
// and COM2: Wine's prefix, made in the folder before any Wine program starts, maps them to the links linesim
// makes to its lines. linesim plays a script, ESC typed into the window (xdotool) closes it, and the listing
// holds exactly the bytes each line carried, and a paced exchange line by line with its gaps; a second run, in
// the modem-line time mode (whose modem waits Wine refuses on a pty), rotates the first listing into LOGS. A
// UDP peer tests the ports and sends bytes out on both lines, and the settings dialog reopens the ports with
// what is typed into it; a file chosen in the open-file dialog goes out on both lines. A port whose line goes
// is opened again once a line is back under its name.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "support/listing_bytes.h"
#include "support/program_run.h"
#include "support/pty_pair.h"
#include "support/journal_files.h"
#include "support/temp_folder.h"
#include "support/udp_client.h"

namespace {

namespace fs = std::filesystem;

// Wine's and the X server's output goes to files in the test's folder, never to a pipe the test reads: the
// wineserver inherits what its first client has and would hold the pipe open.
int output_file(const char* name) { return open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }

// Everything a program printed on a pipe until it closed it.
std::string read_all(int fd) {
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
  return said;
}

// A short program's exit status and standard output (a few lines, which the pipe holds); one that does not
// end within 30 s is killed.
int run_for_output(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                   std::string* said) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  const pid_t pid = program_start(args, out[1], -1, environment);
  close(out[1]);
  const int status = pid < 0 ? -1 : program_wait_exit(pid, std::chrono::seconds(30));
  *said = read_all(out[0]);
  close(out[0]);
  return status;
}

// The bytes linesim received on `line`, from its "received N HEX..." lines in `said`.
std::string received_on(const std::string& said, int line) {
  std::istringstream lines(said);
  std::string bytes;
  for (std::string text; std::getline(lines, text);) {
    std::istringstream words(text);
    std::string word;
    int n = 0;
    if (!(words >> word) || word != "received" || !(words >> n) || n != line) continue;
    while (words >> word) bytes.push_back(static_cast<char>(std::strtol(word.c_str(), nullptr, 16)));
  }
  return bytes;
}

// The tests share one Wine prefix and one X server, made once in a folder of their own (the prefix takes
// some seconds); each test runs the program in its own temporary folder.
class KasamonUnderWine : public TempFolderTest {
 protected:
  static void SetUpTestSuite() {
    std::random_device seed;
    const fs::path folder = fs::temp_directory_path() / ("kasamon-wine-" + std::to_string(seed() % 1000000000));
    ASSERT_TRUE(fs::create_directory(folder)) << folder;
    shared_ = folder;
    ASSERT_NO_FATAL_FAILURE(start_x_server());
    const std::string prefix = (shared_ / "prefix").string();
    const int made = program_wait_exit(
        program_start({WINE_PREFIX_SCRIPT, prefix, line_path(0), line_path(1)},
                      output_file((shared_ / "wine-prefix.out").c_str()),
                      output_file((shared_ / "wine-prefix.err").c_str())),
        std::chrono::seconds(120));
    ASSERT_EQ(made, 0) << read_file_bytes(shared_ / "wine-prefix.err");
    prefix_ = prefix;
  }

  static void TearDownTestSuite() {
    end_wine();
    if (x_server_ > 0) {
      kill(x_server_, SIGTERM);
      program_wait_exit(x_server_, std::chrono::seconds(30));
      x_server_ = -1;
    }
    std::error_code ignored;
    if (!shared_.empty()) fs::remove_all(shared_, ignored);
    shared_.clear();
    prefix_.clear();
  }

  void SetUp() override {
    TempFolderTest::SetUp();
    ASSERT_FALSE(prefix_.empty()) << "no Wine prefix";
    fs::copy_file(KASAMON_WINDOWS_PROGRAM, "kasamon.exe");
  }

  // What a failed run leaves is ended here: Wine's programs (kasamon.exe among them) and linesim.
  void TearDown() override {
    if (kasamon_ > 0) {
      end_wine();
      program_wait_exit(kasamon_, std::chrono::seconds(30));
    }
    release_device_ends();
    if (lines_ >= 0) close(lines_);
    if (linesim_ > 0) {
      kill(linesim_, SIGTERM);
      program_wait_exit(linesim_, std::chrono::seconds(30));
    }
    TempFolderTest::TearDown();
  }

  // Every program of the prefix, and its wineserver.
  static void end_wine() {
    if (prefix_.empty()) return;
    program_wait_exit(program_start({WINESERVER_PROGRAM, "-k"}, -1, -1, {"WINEPREFIX=" + prefix_}),
                      std::chrono::seconds(30));
  }

  // Where the prefix's COM1 (0) and COM2 (1) point: the links linesim makes.
  static std::string line_path(int line) { return (shared_ / (line == 0 ? "kasa" : "komp")).string(); }

  // Xvfb on the first free display, which it reports on its standard output.
  static void start_x_server() {
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    x_server_ = program_start({XVFB_PROGRAM, "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                              out[1], output_file((shared_ / "xvfb.err").c_str()));
    close(out[1]);
    ASSERT_GT(x_server_, 0);
    std::string said;
    for (char c; said.find('\n') == std::string::npos && read(out[0], &c, 1) == 1;) said.push_back(c);
    close(out[0]);
    ASSERT_NE(said.find('\n'), std::string::npos) << read_file_bytes(shared_ / "xvfb.err");
    display_ = ":" + said.substr(0, said.find('\n'));
  }

  // linesim's two lines, linked where the prefix's COM1 and COM2 point, with `options`; its output on lines_.
  // `raised`: linesim at nice -20, so that it plays on time on a busy machine.
  void start_lines(const std::vector<std::string>& options, bool raised = false) {
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    std::vector<std::string> args = {LINESIM_PROGRAM, "--link", line_path(0), "--link", line_path(1)};
    args.insert(args.end(), options.begin(), options.end());
    linesim_ = (raised ? program_start_raised : program_start)(args, out[1], -1, {});
    close(out[1]);
    lines_ = out[0];
    said_.clear();
    ASSERT_GT(linesim_, 0);
    ASSERT_TRUE(read_until_line(lines_, said_, "ready", std::chrono::seconds(30))) << said_;
  }

  // The program under Wine; `raised`: at nice -20 with a wineserver of its own that inherits it (Wine does
  // not carry the program's own priorities over to Linux), so that its timing holds on a busy machine.
  void start_monitor(bool raised = false) {
    const std::vector<std::string> args = {WINE_RUN_SCRIPT, prefix_, "kasamon.exe"};
    if (raised) end_wine();
    kasamon_ = (raised ? program_start_raised : program_start)(args, output_file("kasamon.out"),
                                                               output_file("kasamon.err"), {"DISPLAY=" + display_});
    ASSERT_GT(kasamon_, 0);
  }

  // Keys typed (or a text, with `type`) into the window named `name` (a pattern), once it shows.
  void type_into(const char* name, const std::vector<std::string>& keys, bool type = false) {
    const std::vector<std::string> x = {"DISPLAY=" + display_};
    std::string window;
    ASSERT_EQ(run_for_output({XDOTOOL_PROGRAM, "search", "--sync", "--onlyvisible", "--name", name}, x, &window), 0)
        << name;
    window = window.substr(0, window.find('\n'));
    ASSERT_FALSE(window.empty());
    std::string ignored;
    EXPECT_EQ(run_for_output({XDOTOOL_PROGRAM, "windowfocus", "--sync", window}, x, &ignored), 0);
    std::vector<std::string> args = {XDOTOOL_PROGRAM, type ? "type" : "key"};
    args.insert(args.end(), keys.begin(), keys.end());
    EXPECT_EQ(run_for_output(args, x, &ignored), 0);
  }

  // ESC typed into the window (named by its title, the ports' names first): the window procedure closes it,
  // the close sequence runs, the program ends.
  void close_monitor(const char* title = "^COM1 COM2 ") {
    ASSERT_NO_FATAL_FAILURE(type_into(title, {"Escape"}));
    EXPECT_EQ(program_wait_exit(kasamon_, std::chrono::seconds(30)), 0) << read_file_bytes("kasamon.err");
    kasamon_ = -1;
  }

  // linesim's end (asked for with SIGTERM where it holds its lines) and what it said.
  void end_lines(bool ask) {
    release_device_ends();
    if (ask) kill(linesim_, SIGTERM);
    EXPECT_EQ(program_wait_exit(linesim_, std::chrono::seconds(30)), 0);
    linesim_ = -1;
    said_ += read_all(lines_);
    close(lines_);
    lines_ = -1;
  }

  // One run of the monitor while linesim plays `script`, ended with ESC once every byte is read. linesim
  // plays once every device end is open: the test's holds of both lines are open from before the program
  // starts, so that the first bytes wait in the lines for the ports' opening. `gate_port`, when given, is the
  // program's UDP port: linesim has a third line, whose device end the test opens once the server answers
  // TEST with both ports open, so that every byte comes while the readers read; linesim and the program run
  // raised.
  void run_monitor(const char* script, uint16_t gate_port = 0) {
    std::vector<std::string> options = {"--script", script, "--wait-open"};
    if (gate_port != 0) options.insert(options.begin(), {"--link", "gate"});
    ASSERT_NO_FATAL_FAILURE(start_lines(options, gate_port != 0));
    // Held from before the program opens the lines, so that the test can see them drained.
    held_[0] = hold_device_end(line_path(0));
    held_[1] = hold_device_end(line_path(1));
    ASSERT_GE(held_[0], 0) << std::strerror(errno);
    ASSERT_GE(held_[1], 0) << std::strerror(errno);
    ASSERT_NO_FATAL_FAILURE(start_monitor(gate_port != 0));
    if (gate_port != 0) {
      UdpClient peer = udp_client_open();
      ASSERT_GE(peer.fd, 0);
      const int answer = test_answer(peer, gate_port);
      udp_client_close(peer);
      ASSERT_EQ(answer, 1);
      held_[2] = hold_device_end("gate");
      ASSERT_GE(held_[2], 0) << std::strerror(errno);
    }
    // Each wait is bounded so that a run that goes wrong ends well within the test's time.
    ASSERT_TRUE(read_until_line(lines_, said_, "played", std::chrono::seconds(60), kasamon_))
        << said_ << read_file_bytes("kasamon.err");
    EXPECT_TRUE(wait_drained(held_[0], std::chrono::seconds(10)));
    EXPECT_TRUE(wait_drained(held_[1], std::chrono::seconds(10)));
    ASSERT_NO_FATAL_FAILURE(close_monitor());
    end_lines(false);
    EXPECT_NE(said_.find("refused=0"), std::string::npos) << said_;
  }

  // The server's answer to TEST (1 both ports open, 0 not), sent until it answers at all or, with `want`,
  // until it answers that; the last answer after 300 tries (-1 for none).
  static int test_answer(const UdpClient& peer, uint16_t port, int want = -1) {
    int answer = -1;
    for (int tries = 0; (want < 0 ? answer < 0 : answer != want) && tries < 300; ++tries) {
      udp_client_send(peer, port, "\x1bTEST\r");
      answer = udp_client_reply(peer, std::chrono::milliseconds(200));
    }
    return answer;
  }

  // linesim ends once both device ends are closed, the test's holds among them.
  void release_device_ends() {
    for (int& fd : held_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }

  static fs::path shared_;  // the folder of the prefix, the lines' links and the X server's output
  static std::string prefix_;
  static std::string display_;
  static pid_t x_server_;
  int held_[3] = {-1, -1, -1};  // the two lines' device ends, and a gate's
  pid_t linesim_ = -1;
  pid_t kasamon_ = -1;
  int lines_ = -1;      // linesim's standard output
  std::string said_;    // what linesim has said
};

fs::path KasamonUnderWine::shared_;
std::string KasamonUnderWine::prefix_;
std::string KasamonUnderWine::display_;
pid_t KasamonUnderWine::x_server_ = -1;

// The settings of a run: the defaults on COM1 and COM2, changed by `change`.
void write_settings(void (*change)(Settings&)) {
  Settings stored;
  settings_defaults(stored);
  change(stored);
  write_setup_dat(stored);
}

TEST_F(KasamonUnderWine, ListingHoldsEveryByteOfBothLinesAndTheNextRunRotatesIt) {
  write_settings([](Settings&) {});
  std::string sent[2];
  write_traffic_script("first.txt", 400, 5, sent);
  ASSERT_NO_FATAL_FAILURE(run_monitor("first.txt"));
  const std::string first = read_file_bytes("FALDOVA.log");
  const ListingBytes got = listing_bytes(first);
  EXPECT_EQ(got.kasa, sent[0]);
  EXPECT_EQ(got.komp, sent[1]);
  EXPECT_EQ(got.odd_lines, 0);
  EXPECT_TRUE(got.crlf);
  EXPECT_EQ(read_file_bytes("setup.dat").size(), kSettingsFileSize);

  // The modem watchers' waits fail at once on Wine's ptys: they end, and reading and closing go on as before.
  write_settings([](Settings& s) { s.modem_time_mode = 1; });
  std::string next_sent[2];
  write_traffic_script("second.txt", 20, 6, next_sent);
  ASSERT_NO_FATAL_FAILURE(run_monitor("second.txt"));
  const ListingBytes next_got = listing_bytes(read_file_bytes("FALDOVA.log"));
  EXPECT_EQ(next_got.kasa, next_sent[0]);
  EXPECT_EQ(next_got.komp, next_sent[1]);
  EXPECT_EQ(next_got.odd_lines, 0);
  EXPECT_TRUE(next_got.crlf);
  EXPECT_EQ(read_file_bytes("LOGS/FALDOVA.000"), first);
  EXPECT_FALSE(fs::exists("FALDOVA.tmp"));
  EXPECT_TRUE(journal_files().empty()) << "each close removed its journal once the listing was in place";
}

// Each byte is read as it arrives: a paced exchange on both lines is listed line by line as it was played,
// in its order across the two lines, each burst's first byte timed with its gap.
TEST_F(KasamonUnderWine, ListingFollowsAPacedExchangeLineByLineWithItsGaps) {
  static uint16_t port;
  port = udp_free_port();
  // The port threads at the highest level in the real-time class, as on a busy machine.
  write_settings([](Settings& s) {
    s.udp_server_on = 1;
    s.udp_port = port;
    s.priority_level = 6;
    s.base_priority_level = 3;
  });
  const std::vector<PacedBurst> played = write_paced_script("paced.txt", 60, 7);
  ASSERT_NO_FATAL_FAILURE(run_monitor("paced.txt", port));
  EXPECT_EQ(paced_listing_mismatch(read_file_bytes("FALDOVA.log"), played, 5.0, 25.0), "");
}

TEST_F(KasamonUnderWine, UdpPeerTestsThePortsAndSendsBytesOutOnBothLinesAndTheSettingsDialogReopensThem) {
  static uint16_t port;
  port = udp_free_port();
  write_settings([](Settings& s) {
    s.udp_server_on = 1;
    s.udp_port = port;
    s.keys_to_port1 = 1;
    s.keys_to_port2 = 1;
  });
  UdpClient peer = udp_client_open();
  ASSERT_GE(peer.fd, 0);
  ASSERT_NO_FATAL_FAILURE(start_lines({"--hold", "--print-received"}));
  ASSERT_NO_FATAL_FAILURE(start_monitor());
  // The server starts after both ports are open: its first answer to TEST is 1.
  EXPECT_EQ(test_answer(peer, port), 1);
  udp_client_send(peer, port, "hi");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((received_on(said_, 1) != "hi" || received_on(said_, 2) != "hi") &&
         std::chrono::steady_clock::now() < until) {
    pollfd p{lines_, POLLIN, 0};
    char buffer[512];
    ssize_t n = 0;
    if (poll(&p, 1, 50) > 0 && (n = read(lines_, buffer, sizeof buffer)) > 0) {
      said_.append(buffer, static_cast<size_t>(n));
    }
  }
  EXPECT_EQ(received_on(said_, 1), "hi") << said_;
  EXPECT_EQ(received_on(said_, 2), "hi") << said_;

  // The settings dialog (Alt+U), built from its table: Port1's name, the field that has the focus with its
  // text selected, typed over with a port that is not there, and Enter for OK. The server and both ports are
  // closed and opened again with it, and TEST finds Port1 closed; the new name is saved at the close.
  ASSERT_NO_FATAL_FAILURE(type_into("^COM1 COM2 ", {"alt+u"}));
  ASSERT_NO_FATAL_FAILURE(type_into("^Ustawienia$", {"COM9"}, true));
  ASSERT_NO_FATAL_FAILURE(type_into("^Ustawienia$", {"Return"}));
  EXPECT_EQ(test_answer(peer, port, 0), 0);
  ASSERT_NO_FATAL_FAILURE(close_monitor("^COM9 COM2 "));
  Settings saved;
  const std::string image = read_file_bytes("setup.dat");
  ASSERT_EQ(image.size(), kSettingsFileSize);
  uint8_t bytes[kSettingsFileSize];
  std::memcpy(bytes, image.data(), sizeof bytes);
  settings_from_image(bytes, saved);
  EXPECT_STREQ(saved.port1_name, "COM9");
  end_lines(true);
  udp_client_close(peer);
}

TEST_F(KasamonUnderWine, SendsAFileChosenInTheOpenFileDialogOutOnBothLines) {
  write_settings([](Settings& s) {
    s.keys_to_port1 = 1;
    s.keys_to_port2 = 1;
  });
  const std::string bytes("\x00\x1a\r\nhi\xff", 7);
  write_file_bytes("send.bin", bytes);
  ASSERT_NO_FATAL_FAILURE(start_lines({"--hold", "--capture-out", "1=out1.bin", "--capture-out", "2=out2.bin"}));
  ASSERT_NO_FATAL_FAILURE(start_monitor());
  // Alt+W is the menu bar's "&Wyslanie pliku"; the file is named as Wine names the test's folder.
  ASSERT_NO_FATAL_FAILURE(type_into("^COM1 COM2 ", {"alt+w"}));
  std::string windows_path = "Z:" + (folder_ / "send.bin").string();
  std::replace(windows_path.begin(), windows_path.end(), '/', '\\');
  ASSERT_NO_FATAL_FAILURE(type_into("^Open$", {windows_path}, true));
  ASSERT_NO_FATAL_FAILURE(type_into("^Open$", {"Return"}));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((read_file_bytes("out1.bin") != bytes || read_file_bytes("out2.bin") != bytes) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(read_file_bytes("out1.bin"), bytes);
  EXPECT_EQ(read_file_bytes("out2.bin"), bytes);
  // The box that says how many bytes went, waited for by the sending thread, is dismissed; then the close.
  ASSERT_NO_FATAL_FAILURE(type_into("^Uwaga$", {"Return"}));
  ASSERT_NO_FATAL_FAILURE(close_monitor());
  end_lines(true);
}

// Wine lets one device be opened exclusively twice: COM1 for both ports opens it for Port1 alone, and Port2
// says why it stays closed.
TEST_F(KasamonUnderWine, OneDeviceForBothPortsOpensItOnce) {
  write_settings([](Settings& s) { std::snprintf(s.port2_name, sizeof s.port2_name, "COM1"); });
  ASSERT_NO_FATAL_FAILURE(start_lines({"--hold"}));
  ASSERT_NO_FATAL_FAILURE(start_monitor());
  // The ports are opened before the window shows; what the program printed (with the line ends of Windows's
  // text mode) is there once it has ended.
  ASSERT_NO_FATAL_FAILURE(close_monitor("^COM1 COM1 "));
  EXPECT_EQ(read_file_bytes("kasamon.out"),
            "Nie otwarto portu: COM1\a\r\nPowod: to urzadzenie jest juz otwarte jako Port1\r\n");
  end_lines(true);
}

// The title, like every text of the window, is Windows-1250 whatever the system's code page (Wine's here is
// another): a port named in Polish letters shows them.
TEST_F(KasamonUnderWine, TitleShowsPolishLettersOfTheCodePage) {
  write_settings([](Settings& s) { std::snprintf(s.port2_name, sizeof s.port2_name, "\xa3\xd3" "D\x8f"); });
  ASSERT_NO_FATAL_FAILURE(start_lines({"--hold"}));
  ASSERT_NO_FATAL_FAILURE(start_monitor());
  ASSERT_NO_FATAL_FAILURE(close_monitor("^COM1 \u0141\u00d3D\u0179 9600 8N1$"));
  end_lines(true);
}

// A frame from a damaged setup.dat that no screen can show (larger than the screen, or out of every screen's
// reach) is brought onto the screen at its place, and saved so.
TEST_F(KasamonUnderWine, FrameNoScreenCanShowIsBroughtOntoTheScreen) {
  struct Frame {
    const char* what;
    int32_t x, y, width, height;
  };
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  for (const Frame frame : {Frame{"30000 x 30000", 30, 40, 30000, 30000}, Frame{"window_y 2147483647", 30, kMax, 520, 410},
                            Frame{"far left and above", -kMax, -2000000000, 520, 410}}) {
    SCOPED_TRACE(frame.what);
    static Frame asked;
    asked = frame;
    write_settings([](Settings& s) {
      s.window_x = asked.x;
      s.window_y = asked.y;
      s.window_width = asked.width;
      s.window_height = asked.height;
    });
    ASSERT_NO_FATAL_FAILURE(start_lines({"--hold"}));
    ASSERT_NO_FATAL_FAILURE(start_monitor());
    ASSERT_NO_FATAL_FAILURE(close_monitor());
    end_lines(true);
    const std::string image = read_file_bytes("setup.dat");
    ASSERT_EQ(image.size(), kSettingsFileSize);
    uint8_t bytes[kSettingsFileSize];
    std::memcpy(bytes, image.data(), sizeof bytes);
    Settings saved;
    settings_from_image(bytes, saved);
    // The X server's screen is 1024 x 768.
    EXPECT_GE(saved.window_x, 0);
    EXPECT_GE(saved.window_y, 0);
    EXPECT_LE(int64_t{saved.window_x} + saved.window_width, 1024);
    EXPECT_LE(int64_t{saved.window_y} + saved.window_height, 768);
  }
}

// A new line whose device end has been opened and closed once: its master reports a hang-up until the
// program opens it (a line never opened reports none).
PtyPair new_line() {
  PtyPair line = pty_pair_open();
  const int device_end = line.master >= 0 ? hold_device_end(line.path) : -1;
  if (device_end < 0) pty_pair_close(line);
  else close(device_end);
  return line;
}

// The device end of `line` is open (by the program: its master no longer reports a hang-up) and its line set
// (no longer in a terminal's line mode, which would echo the bytes written before and take CR for LF).
bool device_end_set(const PtyPair& line) {
  pollfd p{line.master, 0, 0};
  termios set{};
  return poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0 && tcgetattr(line.master, &set) == 0 &&
         (set.c_lflag & ICANON) == 0;
}

// All of `bytes` written on the master of `line`, waiting for room as the program reads; false when the
// line takes none for 10 s.
bool write_line(const PtyPair& line, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(line.master, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    pollfd p{line.master, POLLOUT, 0};
    if (n < 0 && errno != EAGAIN) return false;
    if (poll(&p, 1, 10000) <= 0) return false;
  }
  return true;
}

// `link` made to name `target` in one step, replacing what it named, as a USB adapter plugged in again takes
// its old name.
void point_link(const fs::path& link, const std::string& target) {
  const fs::path next = link.string() + ".next";
  fs::remove(next);
  fs::create_symlink(target, next);
  fs::rename(next, link);
}

// COM1 lost (the far end of its pty closed) and back under its name (the prefix's COM1 re-pointed at a new
// pty): the program opens it again, the listing holds what came before the loss and after the return, in
// order, and bytes a UDP peer sends go out on the line that came back. COM2 stays as it was throughout.
TEST_F(KasamonUnderWine, LostPortThatComesBackUnderItsNameIsOpenedAgain) {
  static uint16_t port;
  port = udp_free_port();
  write_settings([](Settings& s) {
    s.udp_server_on = 1;
    s.udp_port = port;
    s.keys_to_port1 = 1;
  });
  PtyPair first = new_line();
  PtyPair komp = new_line();
  ASSERT_GE(first.master, 0);
  ASSERT_GE(komp.master, 0);
  point_link(line_path(0), first.path);
  point_link(line_path(1), komp.path);
  std::string before, after;
  for (int i = 0; i < 3000; ++i) before.push_back(static_cast<char>(i * 7));
  for (int i = 0; i < 2000; ++i) after.push_back(static_cast<char>(i * 13 + 5));

  ASSERT_NO_FATAL_FAILURE(start_monitor());
  ASSERT_TRUE(wait_until([&] { return device_end_set(first); }, std::chrono::seconds(60)))
      << read_file_bytes("kasamon.err");
  ASSERT_TRUE(write_line(first, before));
  held_[0] = hold_device_end(first.path);
  ASSERT_GE(held_[0], 0) << std::strerror(errno);
  EXPECT_TRUE(wait_drained(held_[0], std::chrono::seconds(20)));
  release_device_ends();
  pty_pair_close(first);
  fs::remove(line_path(0));

  // The port is looked for once a second; the new line is opened only by the port's return.
  PtyPair back = new_line();
  ASSERT_GE(back.master, 0);
  point_link(line_path(0), back.path);
  ASSERT_TRUE(wait_until([&] { return device_end_set(back); }, std::chrono::seconds(30)))
      << "COM1 is not opened again";
  ASSERT_TRUE(write_line(back, after));
  held_[0] = hold_device_end(back.path);
  ASSERT_GE(held_[0], 0) << std::strerror(errno);
  EXPECT_TRUE(wait_drained(held_[0], std::chrono::seconds(20)));
  UdpClient peer = udp_client_open();
  ASSERT_GE(peer.fd, 0);
  EXPECT_EQ(test_answer(peer, port), 1) << "the server answers, with Port1 open";
  udp_client_send(peer, port, "hi");
  udp_client_close(peer);
  std::string sent;
  for (int byte; sent.size() < 2 && (byte = pty_read_byte(back, std::chrono::milliseconds(10000))) >= 0;) {
    sent.push_back(static_cast<char>(byte));
  }
  EXPECT_EQ(sent, "hi");
  ASSERT_NO_FATAL_FAILURE(close_monitor());
  const ListingBytes got = listing_bytes(read_file_bytes("FALDOVA.log"));
  EXPECT_EQ(got.kasa.size(), before.size() + after.size());
  EXPECT_TRUE(got.kasa == before + after) << "the bytes before the loss and after the return, in order";
  EXPECT_TRUE(got.komp.empty());
  pty_pair_close(back);
  pty_pair_close(komp);
}

}  // namespace
