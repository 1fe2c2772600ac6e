// The built program without a window or a display (--headless), on two lines that linesim plays a script on:
// the screen's lines on standard output (coloured on a terminal only), the records as JSON lines read back
// to the bytes each line carried, and the listing written at SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/messages.h"
#include "support/listing_bytes.h"
#include "support/program_run.h"
#include "support/temp_folder.h"

namespace {

// No display, and no Qt platform plugin to be found: the window would refuse to start.
const std::vector<std::string> kNoDisplay = {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=",
                                             "QT_QPA_PLATFORM_PLUGIN_PATH=/nonexistent", "QT_PLUGIN_PATH=/nonexistent"};

class Headless : public TempFolderTest {
 protected:
  // linesim makes the two lines and plays `traffic` (its options) once the program has opened both.
  void start_lines(const std::vector<std::string>& traffic) {
    write_setup_dat("./kasa", "./komp");
    ASSERT_EQ(pipe2(said_fd_, O_CLOEXEC), 0);
    std::vector<std::string> args = {LINESIM_PROGRAM, "--link", "./kasa", "--link", "./komp", "--wait-open"};
    args.insert(args.end(), traffic.begin(), traffic.end());
    linesim_ = program_start(args, said_fd_[1]);
    close(said_fd_[1]);
    ASSERT_GT(linesim_, 0);
    ASSERT_TRUE(read_until_line(said_fd_[0], said_, "ready", std::chrono::seconds(30))) << said_;
    earlier_listings_ = listings_before();
    held_[0] = hold_device_end("./kasa");
    held_[1] = hold_device_end("./komp");
    ASSERT_GE(held_[0], 0);
    ASSERT_GE(held_[1], 0);
  }
  // Waits until linesim has played its traffic and the program has captured every byte the lines took.
  void wait_played(pid_t kasamon) {
    EXPECT_TRUE(read_until_line(said_fd_[0], said_, "played", std::chrono::seconds(120), kasamon)) << said_;
    uint64_t written[2] = {0, 0};
    EXPECT_TRUE(linesim_written(said_fd_[0], said_, written, std::chrono::seconds(60))) << said_;
    EXPECT_TRUE(wait_captured(written, earlier_listings_, std::chrono::seconds(120), kasamon))
        << written[0] << " and " << written[1];
  }
  // `kasamon --headless --jsonl` on the lines until linesim has played and the program has read it all,
  // then SIGTERM: the JSON lines in records.jsonl, standard error in stderr.txt.
  void run_jsonl() {
    const int out = open("records.jsonl", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t kasamon = program_start({KASAMON_PROGRAM, "--headless", "--jsonl"}, out, err, kNoDisplay);
    close(out);
    close(err);
    ASSERT_GT(kasamon, 0);
    wait_played(kasamon);
    kill(kasamon, SIGTERM);
    EXPECT_EQ(program_wait_exit(kasamon, std::chrono::seconds(120)), 0);
  }
  // Ends linesim, which the test needs no more: its stop signal ends it at once (with its result lines),
  // rather than its noticing that every end of the lines has closed.
  void stop_lines() {
    for (int& fd : held_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
    if (linesim_ > 0) {
      kill(linesim_, SIGTERM);
      EXPECT_EQ(program_wait_exit(linesim_, std::chrono::seconds(60)), 0);
    }
    linesim_ = -1;
    if (said_fd_[0] >= 0) close(said_fd_[0]);
    said_fd_[0] = -1;
    said_.clear();
  }
  void TearDown() override {
    stop_lines();
    TempFolderTest::TearDown();
  }
  int said_fd_[2] = {-1, -1};
  std::string said_;
  std::set<ino_t> earlier_listings_;  // the listings of the folder's earlier runs
  pid_t linesim_ = -1;
  int held_[2] = {-1, -1};
};

// Everything `fd` gives until `want` has come or the deadline passes.
std::string read_until(int fd, const std::string& want, std::chrono::seconds deadline) {
  std::string seen;
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (seen.find(want) == std::string::npos && std::chrono::steady_clock::now() < until) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      seen.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EAGAIN) {
      break;
    } else {
      usleep(2000);
    }
  }
  return seen;
}

// The bytes of each source ([0] Kasa, [1] Komputer) in the JSON lines of `path`, in order: every line is
// parsed as one JSON object, and the records' times never go back (a message's object, among them, has the
// time of its first byte).
bool json_line_bytes(const std::string& path, std::string got[2]) {
  const pid_t python = program_start({"/usr/bin/env", "python3", "-c",
                                      "import json, sys\n"
                                      "bytes_of = {'Kasa': bytearray(), 'Komputer': bytearray()}\n"
                                      "last = 0\n"
                                      "for line in open(sys.argv[1]):\n"
                                      "    r = json.loads(line)\n"
                                      "    if 'protocol' in r: continue\n"
                                      "    assert r['t_us'] >= last, line\n"
                                      "    last = r['t_us']\n"
                                      "    bytes_of[r['source']].append(r['byte'])\n"
                                      "open('kasa.bin', 'wb').write(bytes_of['Kasa'])\n"
                                      "open('komp.bin', 'wb').write(bytes_of['Komputer'])\n",
                                      path});
  if (python <= 0 || program_wait_exit(python, std::chrono::seconds(120)) != 0) return false;
  got[0] = read_file_bytes("kasa.bin");
  got[1] = read_file_bytes("komp.bin");
  return true;
}

// A terminal for the program's standard output: the test reads `*reader`, the program writes `*writer`
// (-1 each on a failure).
void open_terminal(int* reader, int* writer) {
  *reader = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  *writer = -1;
  ASSERT_GE(*reader, 0);
  ASSERT_EQ(grantpt(*reader), 0);
  ASSERT_EQ(unlockpt(*reader), 0);
  *writer = open(ptsname(*reader), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

// Whether `text` is UTF-8 with no control character but the line end (python3 decodes it strictly).
bool utf8_without_controls(const std::string& text) {
  write_file_bytes("shown.txt", text);
  const pid_t python = program_start({"/usr/bin/env", "python3", "-c",
                                      "import sys\n"
                                      "t = open(sys.argv[1], 'rb').read().decode('utf-8')\n"
                                      "sys.exit(any((ord(c) < 32 and c != '\\n') or 0x7F <= ord(c) < 0xA0 for c in t))\n",
                                      "shown.txt"});
  return python > 0 && program_wait_exit(python, std::chrono::seconds(120)) == 0;
}

TEST_F(Headless, ScreenLinesOnStandardOutputColouredOnATerminalOnly) {
  // Well after the ports' opening lines: the last line of bytes is printed once it has been quiet. The
  // register's bytes: a Thermal frame (ESC P ... ESC \, a terminal's control string), an SGR and a CSI
  // sequence, BEL, NUL, the CP1250 letters a-ogonek and s-acute, and 0x81, which the code page leaves
  // unassigned; the computer's: a CSI that would clear the screen, then OK.
  write_file_bytes("script.txt",
                   "300000 1 1B 50 31 23 65 38 38 1B 5C 1B 5B 33 31 6D 07 00 B9 9C 81 41 42 43\n"
                   "20000 2 1B 5B 32 4A 4F 4B\n");
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "a terminal" : "a pipe");
    start_lines({"--script", "script.txt"});
    if (HasFatalFailure()) return;
    int reader = -1, writer = -1;
    if (terminal) {
      open_terminal(&reader, &writer);
    } else {
      int ends[2];
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
      reader = ends[0];
      writer = ends[1];
    }
    ASSERT_GE(writer, 0);
    fcntl(reader, F_SETFL, O_NONBLOCK);
    const pid_t kasamon = program_start({KASAMON_PROGRAM, "--headless"}, writer, -1, kNoDisplay);
    close(writer);
    ASSERT_GT(kasamon, 0);
    wait_played(kasamon);
    // The ports' opening lines, then the lines of each side's bytes as the screen lays them out, each headed
    // by its side, its characters in UTF-8 and each control byte a '.'.
    const std::string seen = read_until(reader, ".[2JOK", std::chrono::seconds(60));
    EXPECT_NE(seen.find("./komp baud=9600 data=8 parity=N stop=1"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Kasa       1B 50 31 23 65 38 38 1B 5C 1B 5B 33 31 6D 07 00"), std::string::npos) << seen;
    EXPECT_NE(seen.find(".P1#e88.\\.[31m.."), std::string::npos) << seen;
    EXPECT_NE(seen.find("Kasa       B9 9C 81 41 42 43"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\u0105\u015B.ABC"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Komputer   1B 5B 32 4A 4F 4B"), std::string::npos) << seen;
    EXPECT_LT(seen.find("ABC"), seen.find(".[2JOK")) << seen;
    // No line of bytes without its side: none begins with a pair of hexadecimal digits.
    for (size_t at = 0; at < seen.size(); at = seen.find('\n', at) + 1) {
      const bool pair = at + 2 < seen.size() && std::isxdigit(static_cast<unsigned char>(seen[at])) &&
                        std::isxdigit(static_cast<unsigned char>(seen[at + 1])) && seen[at + 2] == ' ';
      EXPECT_FALSE(pair) << seen.substr(at, seen.find('\n', at) - at);
      if (seen.find('\n', at) == std::string::npos) break;
    }
    // Plain text is UTF-8 with no control character; the terminal gets Kasa's yellow on the page's dark
    // cyan as well.
    if (!terminal) {
      EXPECT_TRUE(utf8_without_controls(seen)) << seen;
    }
    EXPECT_EQ(seen.find("\x1b[48;2;0;158;158m\x1b[38;2;255;255;0m") != std::string::npos, terminal) << seen;
    kill(kasamon, SIGTERM);
    const std::string rest = read_until(reader, "Port zamkniety", std::chrono::seconds(60));
    EXPECT_EQ(program_wait_exit(kasamon, std::chrono::seconds(60)), 0);
    EXPECT_NE(rest.find("Port zamkniety"), std::string::npos) << rest;
    close(reader);
    stop_lines();
  }
  // The first run's listing moved to LOGS/ at the second run's close; both hold the bytes.
  for (const char* listing : {"LOGS/FALDOVA.000", "FALDOVA.log"}) {
    SCOPED_TRACE(listing);
    const ListingBytes got = listing_bytes(read_file_bytes(listing));
    EXPECT_EQ(got.kasa, "\x1bP1#e88\x1b\\\x1b[31m\a" + std::string(1, '\0') + "\xB9\x9C\x81" "ABC");
    EXPECT_EQ(got.komp, "\x1b[2JOK");
  }
}

TEST_F(Headless, JsonLinesReadBackToTheBytesOfEachLine) {
  std::string sent[2];
  write_traffic_script("script.txt", 300, 11, sent);
  start_lines({"--script", "script.txt"});
  if (HasFatalFailure()) return;
  run_jsonl();
  if (HasFatalFailure()) return;

  std::string got[2];
  ASSERT_TRUE(json_line_bytes("records.jsonl", got));
  EXPECT_TRUE(got[0] == sent[0]) << got[0].size() << " Kasa bytes of " << sent[0].size();
  EXPECT_TRUE(got[1] == sent[1]) << got[1].size() << " Komputer bytes of " << sent[1].size();
  const ListingBytes listed = listing_bytes(read_file_bytes("FALDOVA.log"));
  EXPECT_EQ(listed.kasa, sent[0]);
  EXPECT_EQ(listed.komp, sent[1]);
}

// More than a store's worth at a brisk rate, the follower a few milliseconds behind when the store fills:
// the full store is read while its array is still whole (the journal holds it, then keeps it until the store
// next goes on in it), so the JSON lines carry every record the listings hold, in order, and standard error
// reports none missed. 1.6 million bytes offered: one start-over (a second could find the journal's writer,
// starved on a busy machine, still holding the first, and discard the store for the listings too), and a
// full store even when a slow build on a busy machine leaves a third of them refused by the ptys.
TEST_F(Headless, JsonLinesCarryEveryRecordAcrossAFullStore) {
  start_lines({"--rate", "400000", "--bytes", "800000"});
  if (HasFatalFailure()) return;
  run_jsonl();
  if (HasFatalFailure()) return;

  // A byte the pty refused while the program was busy is in neither; the listings are the measure.
  std::string listed[2];
  int odd_lines = 0;
  listed_bytes(listed, &odd_lines);
  EXPECT_GT(listed[0].size() + listed[1].size(), 1000000u) << "the store filled";
  std::string got[2];
  ASSERT_TRUE(json_line_bytes("records.jsonl", got));
  EXPECT_TRUE(got[0] == listed[0]) << got[0].size() << " Kasa bytes of " << listed[0].size();
  EXPECT_TRUE(got[1] == listed[1]) << got[1].size() << " Komputer bytes of " << listed[1].size();
  const std::string said = read_file_bytes("stderr.txt");
  EXPECT_NE(said.find("Przekroczono maksymalna liczbe zapisanych bajtow"), std::string::npos) << said;
  EXPECT_EQ(said.find("not printed here"), std::string::npos) << said;
}

// A reader that holds standard output open and takes nothing (a pipe of one page, so that the screen's lines
// fill it too): capture goes on, and a stop signal closes the program after the output's bounded wait, with
// the listing whole.
TEST_F(Headless, AnOutputNobodyReadsHoldsBackNeitherTheCaptureNorTheClose) {
  for (const bool jsonl : {false, true}) {
    SCOPED_TRACE(jsonl ? "JSON lines" : "screen lines");
    std::string sent[2];
    write_traffic_script("script.txt", 600, 12, sent);
    start_lines({"--script", "script.txt"});
    if (HasFatalFailure()) return;
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
    const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::string> args = {KASAMON_PROGRAM, "--headless"};
    if (jsonl) args.push_back("--jsonl");
    const pid_t kasamon = program_start(args, ends[1], err, kNoDisplay);
    close(ends[1]);
    close(err);
    ASSERT_GT(kasamon, 0);
    wait_played(kasamon);
    kill(kasamon, SIGTERM);
    EXPECT_EQ(program_wait_exit(kasamon, std::chrono::seconds(60)), 0);
    close(ends[0]);
    const ListingBytes listed = listing_bytes(read_file_bytes("FALDOVA.log"));
    EXPECT_TRUE(listed.kasa == sent[0]) << listed.kasa.size() << " Kasa bytes of " << sent[0].size();
    EXPECT_TRUE(listed.komp == sent[1]) << listed.komp.size() << " Komputer bytes of " << sent[1].size();
    const std::string said = read_file_bytes("stderr.txt");
    EXPECT_NE(said.find("standard output takes nothing"), std::string::npos) << said;
    stop_lines();
  }
}

// [SECTION] messages

// Frames of every family, good and damaged, in the ways a line carries them: one split over two writes, two
// in one write, an ACK directly before a frame, an XML frame inside a POSNET field, a status answer.
struct Played {
  int64_t delay_us;
  int line;  // 1 Kasa, 2 Komputer
  std::string bytes;
};
std::string zvt_frame(const std::string& apdu) {
  const std::string covered = apdu + "\x03";
  const uint16_t crc = message_crc16_kermit(0, reinterpret_cast<const uint8_t*>(covered.data()), covered.size());
  std::string frame = "\x10\x02";
  for (char c : apdu) frame += c == '\x10' ? std::string(2, c) : std::string(1, c);  // a DLE doubled
  return frame + "\x10\x03" + static_cast<char>(crc & 0xFF) + static_cast<char>(crc >> 8);
}
const std::string kPosnetWithXml = "\x02trline\tna<packet><dle/></packet>\t#" + [] {
  const std::string inner = "trline\tna<packet><dle/></packet>\t";
  char crc[8];
  std::snprintf(crc, sizeof crc, "%04X", message_crc16_xmodem(reinterpret_cast<const uint8_t*>(inner.data()), inner.size()));
  return std::string(crc);
}() + "\x03";
const std::vector<Played> kPlayed = {
    {300000, 2, "\x1bP1#e88\x1b\\"},
    {30000, 1, "\x06<packet crc=\"4259D34E\"><dle/></packet>"},
    {30000, 2, "\x02" "ERR\t?5"},
    {50000, 2, "\t#7F84\x03"},
    {30000, 1, "\x02" "ERR\t?5\t#7F85\x03"},
    {30000, 2, std::string("\x1bP1#e88\x1b\\\x02" "ABC\x03" "C")},
    {30000, 1, "\x15"},
    {30000, 2, zvt_frame(std::string("\x06\x01\x03\x10\x05", 5))},
    {30000, 1, "\x1bP1#e87\x1b\\"},
    {30000, 2, "\x05"},
    {30000, 1, "\x6d"},
    {30000, 2, kPosnetWithXml},
    {30000, 1, "\x02" "ABC\x03" "D"},
    {30000, 2, "hello"},
};
// What the reader makes of them: "source protocol command checksum expected".
const std::vector<std::string> kRead = {
    "Komputer thermal #e ok -",     "Kasa control ACK none -",    "Kasa xml dle ok -",
    "Komputer posnet ERR ok -",     "Kasa posnet ERR bad 7F84",   "Komputer thermal #e ok -",
    "Komputer lrc - ok -",          "Kasa control NAK none -",    "Komputer zvt 06 01 ok -",
    "Kasa thermal #e bad 88",       "Komputer control ENQ none -", "Kasa thermal ENQ none -",
    "Komputer posnet trline ok -",  "Kasa lrc - bad 43",          "Komputer none - none -",
};

void write_played_script(const char* path) {
  std::string script;
  for (const Played& p : kPlayed) {
    script += std::to_string(p.delay_us) + " " + std::to_string(p.line);
    for (char c : p.bytes) {
      char pair[4];
      std::snprintf(pair, sizeof pair, " %02X", static_cast<uint8_t>(c));
      script += pair;
    }
    script += "\n";
  }
  write_file_bytes(path, script);
}

// The messages among the JSON lines of `path` as kRead gives them.
std::vector<std::string> json_messages(const std::string& path) {
  const int out = open("messages.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t python = program_start({"/usr/bin/env", "python3", "-c",
                                      "import json, sys\n"
                                      "for line in open(sys.argv[1]):\n"
                                      "    r = json.loads(line)\n"
                                      "    if 'protocol' not in r: continue\n"
                                      "    print(r['source'], r['protocol'], r['command'] or '-', r['checksum'],\n"
                                      "          r.get('expected', '-'))\n",
                                      path}, out);
  close(out);
  if (python <= 0 || program_wait_exit(python, std::chrono::seconds(120)) != 0) return {};
  std::vector<std::string> lines;
  std::string all = read_file_bytes("messages.txt"), line;
  for (char c : all) {
    if (c != '\n') {
      line += c;
    } else {
      lines.push_back(line);
      line.clear();
    }
  }
  return lines;
}

// Runs a program to its end with its standard output in `path`; its exit status.
int run_to_file(const std::vector<std::string>& args, const char* path) {
  const int out = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = program_start(args, out);
  close(out);
  return pid > 0 ? program_wait_exit(pid, std::chrono::seconds(120)) : -1;
}

// The exchange through the real program: its messages as they end among the JSON lines, then from its listing
// with --messages, then in its pcapng export as tshark reads it with the dissector.
TEST_F(Headless, MessagesLiveFromTheListingAndInWireshark) {
  write_played_script("script.txt");
  start_lines({"--script", "script.txt"});
  if (HasFatalFailure()) return;
  run_jsonl();
  if (HasFatalFailure()) return;
  EXPECT_EQ(json_messages("records.jsonl"), kRead);

  ASSERT_EQ(run_to_file({KASAMON_PROGRAM, "--messages", "FALDOVA.log", "--jsonl"}, "listed.jsonl"), 0);
  EXPECT_EQ(json_messages("listed.jsonl"), kRead);
  ASSERT_EQ(run_to_file({KASAMON_PROGRAM, "--messages", "FALDOVA.log"}, "listed.txt"), 0);
  const std::string listed = read_file_bytes("listed.txt");
  EXPECT_NE(listed.find("Bad checksums: 3\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("NAKs: 1\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("  posnet ERR: 2\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("FSK=1 CMD=1 PAR=0 TRF=1"), std::string::npos) << listed;
  // The computer's requests answered by the register, per command.
  ASSERT_EQ(run_to_file({KASAMON_PROGRAM, "--times", "FALDOVA.log"}, "times.txt"), 0);
  const std::string times = read_file_bytes("times.txt");
  const size_t per_command = times.find("Per command (Komputer -> Kasa):\n");
  EXPECT_NE(per_command, std::string::npos) << times;
  for (const char* command : {"  control ENQ: n=1 ", "  lrc: n=1 ", "  posnet ERR: n=1 ", "  posnet trline: n=1 ",
                              "  thermal #e: n=2 ", "  zvt 06 01: n=1 "}) {
    EXPECT_NE(times.find(command, per_command), std::string::npos) << command << times;
  }

  ASSERT_EQ(run_to_file({KASAMON_PROGRAM, "--export", "FALDOVA.log", "messages.pcapng"}, "export.txt"), 0);
  ASSERT_EQ(run_to_file({"/bin/sh", "-c",
                         "tshark -X lua_script:" KASAMON_SOURCE_DIR "/tools/wireshark/kasamon.lua -r messages.pcapng "
                         "-T fields -E separator=, -e frame.interface_name -e kasamon.protocol -e kasamon.command "
                         "-e kasamon.checksum -e kasamon.expected -e frame.packet_flags_crc_error 2>tshark.err"},
                        "tshark.txt"),
            0)
      << read_file_bytes("tshark.err");
  std::vector<std::string> frames;
  std::string line;
  for (char c : read_file_bytes("tshark.txt")) {
    if (c != '\n') {
      line += c;
      continue;
    }
    // "Kasa,posnet,ERR,bad,7F84,1" as "Kasa posnet ERR bad 7F84", the CRC-error flag set on a bad one only.
    std::vector<std::string> f;
    size_t from = 0;
    for (size_t at; (at = line.find(',', from)) != std::string::npos; from = at + 1) f.push_back(line.substr(from, at - from));
    f.push_back(line.substr(from));
    line.clear();
    ASSERT_EQ(f.size(), 6u) << read_file_bytes("tshark.txt");
    EXPECT_EQ(f[5], f[3] == "bad" ? "1" : "0") << f[0] << " " << f[1];
    frames.push_back(f[0] + " " + f[1] + " " + (f[2].empty() ? "-" : f[2]) + " " + f[3] + " " +
                     (f[4].empty() ? "-" : f[4]));
  }
  EXPECT_EQ(frames, kRead);
}

// The status lines of a bad check value and of a NAK on the headless output, in the port's colour.
TEST_F(Headless, StatusLinesOfBadCheckValuesAndNaks) {
  write_played_script("script.txt");
  start_lines({"--script", "script.txt"});
  if (HasFatalFailure()) return;
  int reader = -1, writer = -1;
  open_terminal(&reader, &writer);
  ASSERT_GE(writer, 0);
  fcntl(reader, F_SETFL, O_NONBLOCK);
  const pid_t kasamon = program_start({KASAMON_PROGRAM, "--headless"}, writer, -1, kNoDisplay);
  close(writer);
  ASSERT_GT(kasamon, 0);
  wait_played(kasamon);
  const std::string seen = read_until(reader, "Kasa: Bledna suma kontrolna (lrc): jest 44, powinna byc 43",
                                      std::chrono::seconds(60));
  kill(kasamon, SIGTERM);
  read_until(reader, "Port zamkniety", std::chrono::seconds(60));
  EXPECT_EQ(program_wait_exit(kasamon, std::chrono::seconds(60)), 0);
  close(reader);
  // Kasa's yellow on the page's dark cyan.
  const std::string kasa = "\x1b[48;2;0;158;158m\x1b[38;2;255;255;0m";
  for (const char* told : {"Kasa: Bledna suma kontrolna (posnet ERR): jest 7F85, powinna byc 7F84",
                           "Kasa: NAK - komunikat odrzucony", "Kasa: Bledna suma kontrolna (thermal #e): jest 87, powinna byc 88",
                           "Kasa: Bledna suma kontrolna (lrc): jest 44, powinna byc 43"}) {
    SCOPED_TRACE(told);
    const size_t at = seen.find(kasa + told);
    EXPECT_NE(at, std::string::npos) << seen;
  }
  // The computer's good frames tell nothing.
  EXPECT_EQ(seen.find("Komputer: Bledna"), std::string::npos) << seen;
}

// Standard error a pipe that is full from the start and that nobody reads, and a store that fills (its
// warning is a box on standard error): the capture goes on (no capturing thread writes there), every byte
// the lines carried is listed, and SIGTERM closes the program after the output's bounded wait.
TEST_F(Headless, AStandardErrorNobodyReadsHoldsBackNeitherTheCaptureNorTheClose) {
  start_lines({"--rate", "200000", "--bytes", "560000"});
  if (HasFatalFailure()) return;
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  ASSERT_EQ(fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
  const std::string page(4096, 'x');
  while (write(ends[1], page.data(), page.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  const int flags = fcntl(ends[1], F_GETFL);
  ASSERT_EQ(fcntl(ends[1], F_SETFL, flags & ~O_NONBLOCK), 0);  // the program's writes would wait
  const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t kasamon = program_start({KASAMON_PROGRAM, "--headless"}, out, ends[1], kNoDisplay);
  close(out);
  close(ends[1]);
  ASSERT_GT(kasamon, 0);
  wait_played(kasamon);
  kill(kasamon, SIGTERM);
  EXPECT_EQ(program_wait_exit(kasamon, std::chrono::seconds(120)), 0);
  close(ends[0]);
  // What each line took, as linesim said once it had played: the listings hold every byte of it.
  uint64_t written[2] = {0, 0};
  ASSERT_TRUE(linesim_written(said_fd_[0], said_, written, std::chrono::seconds(1))) << said_;
  std::string listed[2];
  int odd_lines = 0;
  listed_bytes(listed, &odd_lines);
  EXPECT_GT(listed[0].size() + listed[1].size(), 1000000u) << "the store filled";
  EXPECT_EQ(listed[0].size(), written[0]);
  EXPECT_EQ(listed[1].size(), written[1]);
}

}  // namespace
